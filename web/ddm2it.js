// The ddm2it conversion as an ES module: song and waveset bytes in, the
// module, the MIDI file and the wave exports out, with the command line's
// per-track lines, messages and exit statuses. The work is done by libddm2it
// compiled to WebAssembly (ddm2it-core.wasm, beside this file), whose C calls
// this module wraps; nothing leaves the machine.
//
//   import { loadConverter } from './ddm2it.js';
//   const ddm2it = await loadConverter();
//   const made = ddm2it.convert(songBytes, wavesetBytes, { songPath: 'tune.mus' });
//   if (made.ok) save(made.name, made.module); else show(made.message);
import createCore from './ddm2it-core.js';

const inNode = typeof process === 'object' && typeof process.versions?.node === 'string' &&
    typeof window === 'undefined';

// The library's figures of a converted module (DDM2IT_FIGURE_ in its header),
// by the names a conversion's result gives them.
const FIGURES = ['patterns', 'channels', 'samples', 'instruments', 'rowsPlayed', 'speed'];

const decoder = new TextDecoder();

class Converter {
    #core;

    constructor(core) {
        this.#core = core;
    }

    // "1.0.0": the library's version.
    get version() {
        return this.#string(this.#core._ddm2it_version_string());
    }

    // Converts a song, as `ddm2it -w WAVESET -r ROWS SONG` does. `songPath`
    // and `wavesetPath` are the names the messages use (the module's title is
    // the song's name after its last '/'); `rows` is -r (0: chosen from the
    // song's length). Gives { ok, status, name, module, lines, summary,
    // patterns, channels, samples, instruments, rowsPlayed, speed }, or
    // { ok: false, status, message } with the command line's message.
    convert(song, waveset, { songPath = 'song.mus', wavesetPath = 'waves.wst', rows = 0 } = {}) {
        // A C int carries the rest to the library, which refuses what -r refuses.
        if (!Number.isInteger(rows) || rows < -(2 ** 31) || rows >= 2 ** 31) {
            return { ok: false, status: -1, message: `Error: invalid rows per pattern: ${rows}` };
        }
        return this.#withBoth(song, songPath, waveset, wavesetPath, (songAt, wavesAt) =>
            this.#take(this.#core._ddm2it_convert(songAt, wavesAt, rows), (made, output) => {
                const [file] = made.files;
                delete made.files;
                made.name = file.name;
                made.module = file.bytes;
                made.lines = made.text === '' ? [] : made.text.replace(/\n$/, '').split('\n');
                delete made.text;
                made.summary = this.#string(this.#core._ddm2it_output_summary(output));
                for (const [which, name] of FIGURES.entries()) {
                    made[name] = this.#core._ddm2it_output_figure(output, which);
                }
            }));
    }

    // The song's events as `ddm2it -s SONG` lists them: { ok, status, text }.
    listEvents(song, { songPath = 'song.mus' } = {}) {
        return this.#withRead('song', song, songPath, (songAt) =>
            this.#take(this.#core._ddm2it_list(songAt), (made) => delete made.files));
    }

    // The song as a MIDI file, as -m writes it: { ok, status, name, bytes }.
    midi(song, waveset, { songPath = 'song.mus', wavesetPath = 'waves.wst' } = {}) {
        return this.#withBoth(song, songPath, waveset, wavesetPath, (songAt, wavesAt) =>
            this.#take(this.#core._ddm2it_midi(songAt, wavesAt), (made) => {
                Object.assign(made, made.files[0]);
                delete made.files;
                delete made.text;
            }));
    }

    // The waves as -e exports them: { ok, status, files: [{ name, bytes }] },
    // one WAV file per wave ("00-NAME.wav") and then the SoundFont bank
    // ("waves.sf2").
    exportWaves(waveset, { wavesetPath = 'waves.wst' } = {}) {
        return this.#withRead('waveset', waveset, wavesetPath, (wavesAt) =>
            this.#take(this.#core._ddm2it_export_waves(wavesAt), (made) => delete made.text));
    }

    // The NUL-ended string at `at` in the core's memory, as UTF-8.
    #string(at) {
        const heap = this.#core.HEAPU8;
        return decoder.decode(heap.subarray(at, heap.indexOf(0, at)));
    }

    // `size` bytes of the core's memory for the length of `use(at)`.
    #withMemory(size, use) {
        const at = this.#core._malloc(Math.max(size, 1));
        if (at === 0) throw new RangeError('ddm2it: not enough memory');
        try {
            return use(at);
        } finally {
            this.#core._free(at);
        }
    }

    // Reads `bytes` as the song or the waveset (`kind`) at `path` and gives
    // `use(handle)`, freeing the handle after; a read that fails gives
    // { ok: false, status, message } instead. The bytes are copied into the
    // core's memory for the read alone: the handle keeps what it needs.
    #withRead(kind, bytes, path, use) {
        const core = this.#core;
        const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
        const pathSize = core.lengthBytesUTF8(path) + 1;
        // The bytes, the path, and room for the status and the message's address.
        const read = this.#withMemory(data.length + pathSize + 12, (at) => {
            const pathAt = at + data.length;
            const statusAt = (pathAt + pathSize + 3) & ~3;
            const messageAt = statusAt + 4;
            core.HEAPU8.set(data, at);
            core.stringToUTF8(path, pathAt, pathSize);
            const handle = core[`_ddm2it_${kind}_read`](at, data.length, pathAt, statusAt, messageAt);
            if (handle !== 0) return { handle };
            const status = core.HEAP32[statusAt >> 2];
            const message = core.HEAPU32[messageAt >> 2];
            const failed = { ok: false, status, message: message === 0 ? '' : this.#string(message) };
            core._ddm2it_free_message(message);
            return { failed };
        });
        if (read.failed) return read.failed;
        try {
            return use(read.handle);
        } finally {
            core[`_ddm2it_${kind}_free`](read.handle);
        }
    }

    // The waveset, then the song, read as the command line reads them.
    #withBoth(song, songPath, waveset, wavesetPath, use) {
        return this.#withRead('waveset', waveset, wavesetPath, (wavesAt) =>
            this.#withRead('song', song, songPath, (songAt) => use(songAt, wavesAt)));
    }

    // What the library's output at `output` holds, then freed: { ok, status }
    // with the message of a failure, or on success the text and the files,
    // which `finish(made, output)` makes into the call's result.
    #take(output, finish) {
        const core = this.#core;
        if (output === 0) throw new RangeError('ddm2it: not enough memory');
        try {
            const status = core._ddm2it_output_status(output);
            const made = { ok: status === 0, status };
            if (status !== 0) {
                made.message = this.#string(core._ddm2it_output_message(output));
                return made;
            }
            made.text = this.#string(core._ddm2it_output_text(output));
            made.files = [];
            this.#withMemory(4, (sizeAt) => {
                for (let i = 0, n = core._ddm2it_output_file_count(output); i < n; ++i) {
                    const at = core._ddm2it_output_file_data(output, i, sizeAt);
                    made.files.push({
                        name: this.#string(core._ddm2it_output_file_name(output, i)),
                        bytes: core.HEAPU8.slice(at, at + core.HEAPU32[sizeAt >> 2]),
                    });
                }
            });
            finish(made, output);
            return made;
        } finally {
            core._ddm2it_output_free(output);
        }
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
