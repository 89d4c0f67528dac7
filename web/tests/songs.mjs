// Song and waveset files written from fields, in the format README.md's
// "The input files" describes, and songs of random events from a seed.

// Little-endian bytes of a file laid out piece by piece.
class Bytes {
    constructor() {
        this.parts = [];
    }
    u32(value) {
        const piece = new Uint8Array(4);
        new DataView(piece.buffer).setUint32(0, value >>> 0, true);
        this.parts.push(piece);
        return this;
    }
    i32(value) {
        const piece = new Uint8Array(4);
        new DataView(piece.buffer).setInt32(0, value, true);
        this.parts.push(piece);
        return this;
    }
    bytes(values) {
        this.parts.push(Uint8Array.from(values));
        return this;
    }
    text(value, width) {
        const field = new Uint8Array(width);
        field.set(new TextEncoder().encode(value).subarray(0, width));
        this.parts.push(field);
        return this;
    }
    done() {
        const size = this.parts.reduce((sum, part) => sum + part.length, 0);
        const all = new Uint8Array(size);
        let at = 0;
        for (const part of this.parts) {
            all.set(part, at);
            at += part.length;
        }
        return all;
    }
}

// waves: [{ name, data: number[] | Uint8Array, loopStart, loopLength, tuning }]
export function wavesetFile(waves) {
    const file = new Bytes().u32(0).u32(waves.length);
    for (const w of waves) {
        file.text(w.name, 16).u32(w.data.length).u32(w.loopStart ?? 0).u32(w.loopLength ?? 0).i32(w.tuning ?? 0);
    }
    for (const w of waves) file.bytes(w.data);
    return file.done();
}

// tracks: [{ wave, quant, left, right }]; events: [{ time, track, note, on,
// auxA, pitch, volume, auxB }], stored field by field.
export function songFile(tracks, events) {
    const file = new Bytes().u32(0).u32(events.length).u32(tracks.length);
    for (const key of ['wave', 'quant', 'left', 'right']) file.bytes(tracks.map((t) => t[key]));
    for (const e of events) file.u32(e.time);
    for (const key of ['track', 'note', 'on', 'auxA', 'pitch', 'volume', 'auxB']) {
        file.bytes(events.map((e) => e[key] ?? 0));
    }
    return file.done();
}

// A small pseudo-random generator (mulberry32): the same songs every run.
export function randomFrom(seed) {
    let state = seed >>> 0;
    const next = () => {
        state = (state + 0x6d2b79f5) >>> 0;
        let t = state;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    return { next, below: (n) => Math.floor(next() * n), pick: (list) => list[Math.floor(next() * list.length)] };
}

export function testWaveset() {
    const wave = (name, length, shape, loop = true, tuning = 0) => ({
        name,
        data: Array.from({ length }, (_, i) => shape(i, length) & 255),
        loopStart: loop ? 0 : 0,
        loopLength: loop ? length : 0,
        tuning,
    });
    return wavesetFile([
        wave('sine', 64, (i, n) => Math.round(128 + 100 * Math.sin((2 * Math.PI * i) / n))),
        wave('square', 32, (i, n) => (i < n / 2 ? 40 : 216), true, 120),
        wave('saw', 48, (i, n) => Math.round((255 * i) / n), true, -300),
        wave('noise', 400, (i) => (i * 1103515245 + 12345) >>> 16, false),
    ]);
}

// A song of random tracks and notes; now and then one the conversion
// refuses (a wave the waveset lacks, more channels than a module has).
export function randomSong(seed, { events: eventCount = 40 + (seed % 7) * 60, waves = 4 } = {}) {
    const random = randomFrom(seed);
    const trackCount = 1 + random.below(8);
    const tracks = Array.from({ length: trackCount }, () => ({
        wave: random.below(waves + (random.next() < 0.05 ? 3 : 0)),
        quant: random.pick([1, 2, 4, 8, 16, 32]),
        left: random.below(256),
        right: random.below(256),
    }));
    const events = [];
    let time = 0;
    const drums = tracks.map(() => random.next() < 0.25);
    while (events.length < eventCount) {
        time += random.pick([0, 0, 4, 8, 15, 30]);
        const track = random.below(trackCount);
        const note = random.below(72);
        const effects = { pitch: random.pick([0, 0, 0, 1, 2, 3, 8]), volume: random.pick([0, 0, 1, 5, 6, 7, 8]) };
        events.push({ time, track, note, on: 1, ...effects, auxA: random.below(4), auxB: random.below(4) });
        if (!drums[track]) events.push({ time: time + 1 + random.below(60), track, note, on: 0 });
    }
    // Stored in any order: the reader sorts them.
    for (let i = events.length - 1; i > 0; --i) {
        const j = random.below(i + 1);
        [events[i], events[j]] = [events[j], events[i]];
    }
    return songFile(tracks, events);
}
