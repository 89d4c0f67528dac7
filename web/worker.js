// The page's conversions, off its main thread: reads the files of a batch,
// converts each song, exports each waveset and makes the zip archive,
// posting each result as it is made, so that the page answers throughout.
//
// The page posts { batch, files: [File], plan, rows } (plan from planBatch)
// and gets, tagged with the same `batch`:
//   { type: 'song', at, path }          before each song
//   { type: 'song-done', at, made }     the song's result
//   { type: 'waveset-done', at, made }  a waveset's exports
//   { type: 'done', zip }               the end; zip: { blob, count } or null
//   { type: 'failed', message }         something went wrong beyond a song
// and for { notes: File, path, speed } (a song played) the notes to draw:
//   { type: 'notes', path, song }       song: songNotes' record, or null
import { loadConverter } from './ddm2it.js';
import { withExtension } from './batch.js';
import { songNotes } from './notes.js';
import { zipSync } from './vendor/fflate/browser.js';

const converterReady = loadConverter();
converterReady.then(() => self.postMessage({ type: 'ready' }),
                    (error) => self.postMessage({ type: 'failed', message: `${error.message ?? error}` }));

const blobOf = (bytes, type) => new Blob([bytes], { type });

// The zip's folder for a waveset's exports: its path without the extension;
// a second waveset of the same path (picked from two folders) gets a number.
function exportFolder(path, taken) {
    const stem = withExtension(path, '');
    let folder = `${stem}/`;
    for (let n = 2; taken.has(folder); ++n) folder = `${stem} (${n})/`;
    taken.add(folder);
    return folder;
}

async function runBatch({ batch, files, plan, rows }) {
    const ddm2it = await converterReady;
    const post = (message) => self.postMessage({ batch, ...message });
    const readings = new Map();  // index in files -> Promise<Uint8Array>
    const bytesAt = (index) => {
        if (!readings.has(index)) readings.set(index, files[index].arrayBuffer().then((b) => new Uint8Array(b)));
        return readings.get(index);
    };
    const archive = {};
    let converted = 0;
    for (const [at, entry] of plan.songs.entries()) {
        post({ type: 'song', at, path: entry.song });
        if (entry.problem) {
            post({ type: 'song-done', at, made: { ok: false, status: 11, problem: entry.problem } });
            continue;
        }
        const song = await bytesAt(entry.index);
        const waves = await bytesAt(entry.wavesetIndex);
        const paths = { songPath: entry.song, wavesetPath: entry.waveset };
        const started = performance.now();
        let made = ddm2it.convert(song, waves, { ...paths, rows });
        const milliseconds = performance.now() - started;
        if (made.ok) {
            const midi = ddm2it.midi(song, waves, paths);
            if (!midi.ok) {
                made = midi;
            } else {
                ++converted;
                archive[withExtension(entry.song, '.it')] = made.module;
                archive[withExtension(entry.song, '.mid')] = midi.bytes;
                made.module = blobOf(made.module, 'audio/x-it');
                made.midi = { name: midi.name, blob: blobOf(midi.bytes, 'audio/midi') };
            }
        }
        post({ type: 'song-done', at, made: { ...made, milliseconds } });
    }

    const folders = new Set();
    for (const [at, { index, path }] of plan.wavesets.entries()) {
        const exported = ddm2it.exportWaves(await bytesAt(index), { wavesetPath: path });
        if (exported.ok) {
            const folder = exportFolder(path, folders);
            for (const file of exported.files) archive[folder + file.name] = file.bytes;
            exported.files = exported.files.map(({ name, bytes }) => ({
                name, blob: blobOf(bytes, name.endsWith('.sf2') ? 'audio/x-soundfont' : 'audio/wav'),
            }));
        }
        post({ type: 'waveset-done', at, made: exported });
    }

    let zip = null;
    if (converted > 1) {
        // Stored, not compressed: modules are small, waves are rather noise.
        zip = { blob: blobOf(zipSync(archive, { level: 0 }), 'application/zip'), count: Object.keys(archive).length };
    }
    post({ type: 'done', zip });
}

// Made only for a song that is played, so that converting costs nothing more.
async function notesOf({ notes, path, speed }) {
    const song = songNotes(new Uint8Array(await notes.arrayBuffer()), speed);
    self.postMessage({ type: 'notes', path, song }, song ? [song.notes.buffer] : []);
}

self.addEventListener('message', ({ data }) => {
    (data.notes ? notesOf(data) : runBatch(data)).catch((error) => self.postMessage({ batch: data.batch, type: 'failed', message: `${error.message ?? error}` }));
});
