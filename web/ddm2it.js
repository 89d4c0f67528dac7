// The ddm2it conversion as an ES module: song and waveset bytes in, the
// module, the MIDI file and the wave exports out, with the command line's
// per-track lines, messages and exit statuses. The work is done by
// ddm2it-core.wasm, beside this file; nothing leaves the machine.
//
//   import { loadConverter } from './ddm2it.js';
//   const ddm2it = await loadConverter();
//   const made = ddm2it.convert(songBytes, wavesetBytes, { songPath: 'tune.mus' });
//   if (made.ok) save(made.name, made.module); else show(made.message);
import createCore from './ddm2it-core.js';

const inNode = typeof process === 'object' && typeof process.versions?.node === 'string' &&
    typeof window === 'undefined';

// The outbox's texts, as the core numbers them.
const MESSAGE = 0;
const LINES = 1;
const SUMMARY = 2;

class Converter {
    constructor(core) {
        this.core = core;
    }

    // Copies `bytes` into the core's memory for the length of `use`.
    withBytes(bytes, use) {
        const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
        const at = this.core._malloc(Math.max(data.length, 1));
        if (at === 0) throw new RangeError('ddm2it: not enough memory for the input');
        try {
            this.core.HEAPU8.set(data, at);
            return use(at, data.length);
        } finally {
            this.core._free(at);
        }
    }

    withText(text, use) {
        const size = this.core.lengthBytesUTF8(text) + 1;
        const at = this.core._malloc(size);
        try {
            this.core.stringToUTF8(text, at, size);
            return use(at);
        } finally {
            this.core._free(at);
        }
    }

    text(which) {
        const core = this.core;
        const at = core._ddm2it_text(which);
        const size = core._ddm2it_text_size(which);
        return new TextDecoder().decode(core.HEAPU8.subarray(at, at + size));
    }

    files() {
        const core = this.core;
        const files = [];
        for (let i = 0, n = core._ddm2it_file_count(); i < n; ++i) {
            const at = core._ddm2it_file_data(i);
            files.push({
                name: core.UTF8ToString(core._ddm2it_file_name(i)),
                bytes: core.HEAPU8.slice(at, at + core._ddm2it_file_size(i)),
            });
        }
        return files;
    }

    // What every call gives: its status, and the message of a failure.
    outcome(status) {
        const made = { ok: status === 0, status };
        if (status !== 0) made.message = this.text(MESSAGE);
        return made;
    }

    finish(made) {
        this.core._ddm2it_clear();
        return made;
    }

    // Converts a song, as `ddm2it -w WAVESET -r ROWS SONG` does. `songPath`
    // and `wavesetPath` are the names the messages use (the module's title is
    // the song's name after its last '/'); `rows` is -r (0: chosen from the
    // song's length). Gives { ok, status, name, module, lines, summary,
    // patterns, channels, samples, instruments, rowsPlayed, speed }, or
    // { ok: false, status, message } with the command line's message.
    convert(song, waveset, { songPath = 'song.mus', wavesetPath = 'waves.wst', rows = 0 } = {}) {
        if (!Number.isInteger(rows)) {
            return { ok: false, status: -1, message: `Error: invalid rows per pattern: ${rows}` };
        }
        const status = this.withBytes(song, (songAt, songSize) =>
            this.withBytes(waveset, (wavesAt, wavesSize) =>
                this.withText(songPath, (songName) =>
                    this.withText(wavesetPath, (wavesName) =>
                        this.core._ddm2it_convert(songAt, songSize, wavesAt, wavesSize, songName, wavesName,
                                                  rows)))));
        const made = this.outcome(status);
        if (made.ok) {
            const [file] = this.files();
            made.name = file.name;
            made.module = file.bytes;
            const lines = this.text(LINES);
            made.lines = lines === '' ? [] : lines.replace(/\n$/, '').split('\n');
            made.summary = this.text(SUMMARY);
            const fact = (i) => this.core._ddm2it_fact(i);
            Object.assign(made, {
                patterns: fact(0), channels: fact(1), samples: fact(2), instruments: fact(3),
                rowsPlayed: fact(4), speed: fact(5),
            });
        }
        return this.finish(made);
    }

    // The song's events as `ddm2it -s SONG` lists them: { ok, status, text }.
    listEvents(song, { songPath = 'song.mus' } = {}) {
        const status = this.withBytes(song, (at, size) =>
            this.withText(songPath, (name) => this.core._ddm2it_list(at, size, name)));
        const made = this.outcome(status);
        if (made.ok) made.text = this.text(LINES);
        return this.finish(made);
    }

    // The song as a MIDI file, as -m writes it: { ok, status, name, bytes }.
    midi(song, waveset, { songPath = 'song.mus', wavesetPath = 'waves.wst' } = {}) {
        const status = this.withBytes(song, (songAt, songSize) =>
            this.withBytes(waveset, (wavesAt, wavesSize) =>
                this.withText(songPath, (songName) =>
                    this.withText(wavesetPath, (wavesName) =>
                        this.core._ddm2it_midi(songAt, songSize, wavesAt, wavesSize, songName, wavesName)))));
        const made = this.outcome(status);
        if (made.ok) Object.assign(made, this.files()[0]);
        return this.finish(made);
    }

    // The waves as -e exports them: { ok, status, files: [{ name, bytes }] },
    // one WAV file per wave ("00-NAME.wav") and then the SoundFont bank
    // ("waves.sf2").
    exportWaves(waveset, { wavesetPath = 'waves.wst' } = {}) {
        const status = this.withBytes(waveset, (at, size) =>
            this.withText(wavesetPath, (name) => this.core._ddm2it_export_waves(at, size, name)));
        const made = this.outcome(status);
        if (made.ok) made.files = this.files();
        return this.finish(made);
    }
}

// Loads the WebAssembly core. In a browser it is fetched from beside this
// file; in Node it is read from there (pass `wasmBinary` to give the bytes).
export async function loadConverter({ wasmBinary } = {}) {
    const settings = {};
    if (wasmBinary) {
        settings.wasmBinary = wasmBinary;
    } else if (inNode) {
        const { readFile } = await import('node:fs/promises');
        settings.wasmBinary = await readFile(new URL('./ddm2it-core.wasm', import.meta.url));
    }
    return new Converter(await createCore(settings));
}
