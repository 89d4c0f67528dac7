// The notes of a song, for drawing it: each note-on with the time it starts
// and ends, placed on the rows the module plays it on, in seconds.
//
//   const { notes, count, tracks, low, high } = songNotes(bytes, speed);
//   // notes: Float32Array of count x [start, end, note, track]
//
// `speed` is the module's ticks per row (the conversion's `speed`); the
// module plays 64 ticks a second and a song's time counts 1/120 second.

const TICKS_PER_SECOND = 64;
const TIME_UNITS_PER_SECOND = 120;
const PRUNED = 0xffffffff;
const RINGING_SECONDS = 0.25;  // how long a note of a track without note-offs is drawn

// The events of the song file's planar layout, checked against its length:
// { times, tracks, notes, ons, trackCount } or null when the file is short.
function readEvents(bytes) {
    if (bytes.length < 12) return null;
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const count = view.getUint32(4, true);
    const trackCount = view.getUint32(8, true);
    const timesAt = 12 + 4 * trackCount;
    const fieldsAt = timesAt + 4 * count;
    if (fieldsAt + 3 * count > bytes.length) return null;
    const times = new Uint32Array(count);
    for (let i = 0; i < count; ++i) times[i] = view.getUint32(timesAt + 4 * i, true);
    return {
        times,
        tracks: bytes.subarray(fieldsAt, fieldsAt + count),
        notes: bytes.subarray(fieldsAt + count, fieldsAt + 2 * count),
        ons: bytes.subarray(fieldsAt + 2 * count, fieldsAt + 3 * count),
        trackCount,
    };
}

export function songNotes(bytes, speed) {
    const events = readEvents(bytes);
    if (!events || !(speed >= 1)) return null;
    const { times, tracks, notes, ons } = events;
    // A note that ends as it starts is no note: a note-off at the time of the
    // latest note-on before it in the file, of its track and note, takes both away.
    const latest = new Map();
    for (let i = 0; i < times.length; ++i) {
        const key = tracks[i] * 256 + notes[i];
        if (ons[i]) {
            latest.set(key, i);
        } else if (latest.has(key)) {
            const on = latest.get(key);
            if (times[on] === times[i]) times[on] = times[i] = PRUNED;
            latest.delete(key);
        }
    }
    // Playing order: by time, note-offs before note-ons at one time.
    const order = [...times.keys()].filter((i) => times[i] !== PRUNED);
    order.sort((a, b) => times[a] - times[b] || ons[a] - ons[b]);
    const first = order.length > 0 ? times[order[0]] : 0;
    const secondsOf = (time) => {
        const ticks = Math.floor(((time - first) * TICKS_PER_SECOND) / TIME_UNITS_PER_SECOND);
        return (Math.floor(ticks / speed) * speed) / TICKS_PER_SECOND;
    };
    const rowSeconds = speed / TICKS_PER_SECOND;
    const hasOffs = new Set(order.filter((i) => !ons[i]).map((i) => tracks[i]));

    const starts = [];
    const open = new Map();  // track * 256 + note -> index in starts of the note sounding
    const close = (key, end) => {
        const at = open.get(key);
        if (at === undefined) return;
        starts[at].end = Math.max(end, starts[at].start + rowSeconds);
        open.delete(key);
    };
    for (const i of order) {
        const key = tracks[i] * 256 + notes[i];
        const at = secondsOf(times[i]);
        if (!ons[i]) {
            close(key, at);
            continue;
        }
        close(key, at);  // a note played again ends the one before
        const ringing = !hasOffs.has(tracks[i]);
        starts.push({ start: at, end: at + (ringing ? RINGING_SECONDS : rowSeconds), note: notes[i], track: tracks[i] });
        if (!ringing) open.set(key, starts.length - 1);
    }
    const packed = new Float32Array(4 * starts.length);
    let low = 127;
    let high = 0;
    starts.forEach(({ start, end, note, track }, n) => {
        packed.set([start, end, note, track], 4 * n);
        low = Math.min(low, note);
        high = Math.max(high, note);
    });
    return { notes: packed, count: starts.length, tracks: events.trackCount, low: Math.min(low, high), high };
}
