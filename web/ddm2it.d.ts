// The declarations of ddm2it.js: the conversion of Dorvel's Digital Music
// songs and their wavesets into Impulse Tracker modules, MIDI files and wave
// exports, in WebAssembly.

/** A call that failed: the command line's exit status and message. */
export interface Failure {
    ok: false;
    /** 1 (the song), 2 (not converted), 3 (a file not made), 11 (the waveset), -1 (rows refused). */
    status: number;
    /** As the command line prints it: "Could not open tune.mus: file is truncated". */
    message: string;
}

/** A file made, as the command line would write it. */
export interface MadeFile {
    /** "tune.mid", "00-sine.wav", "waves.sf2". */
    name: string;
    bytes: Uint8Array;
}

/** A song converted into a module. */
export interface Conversion {
    ok: true;
    status: 0;
    /** The module's file name: "tune.it" for "games/tune.mus". */
    name: string;
    /** The module's bytes. */
    module: Uint8Array;
    /** The per-track lines the command line prints, without their newlines. */
    lines: string[];
    /** "3 patterns, 8 channels, 6 samples, 10 instruments, 0:24". */
    summary: string;
    patterns: number;
    channels: number;
    samples: number;
    instruments: number;
    /** The rows the module plays, up to its end. */
    rowsPlayed: number;
    /** Ticks (of 1/64 s) per row at the start: rowsPlayed * speed / 64 is the length in seconds. */
    speed: number;
}

/** A song's events, as `ddm2it -s` lists them. */
export interface Listing {
    ok: true;
    status: 0;
    text: string;
}

/** A song as a MIDI file, as `-m` writes it. */
export interface Midi extends MadeFile {
    ok: true;
    status: 0;
}

/** A waveset's waves, as `-e` exports them. */
export interface WaveExport {
    ok: true;
    status: 0;
    /** A WAV file for each wave ("00-NAME.wav"), then the SoundFont bank "waves.sf2". */
    files: MadeFile[];
}

/** The bytes of a file: what `fs.readFile` or `File.arrayBuffer()` gives. */
export type Bytes = Uint8Array | ArrayBuffer | ArrayLike<number>;

export interface SongPath {
    /** The song's name in messages, the module's title and the files' names; "song.mus" if left out. */
    songPath?: string;
}

export interface WavesetPath {
    /** The waveset's name in messages and the SoundFont bank; "waves.wst" if left out. */
    wavesetPath?: string;
}

export interface ConvertOptions extends SongPath, WavesetPath {
    /** The rows of every pattern, 1 to 200, as -r; 0 (the default) chooses them from the song's length. */
    rows?: number;
}

export interface Converter {
    /** The library's version, "1.0.0". */
    readonly version: string;
    /** The song as a module, as `ddm2it -w WAVESET [-r ROWS] SONG` makes it. */
    convert(song: Bytes, waveset: Bytes, options?: ConvertOptions): Conversion | Failure;
    /** The song's events, as `ddm2it -s SONG` lists them. */
    listEvents(song: Bytes, options?: SongPath): Listing | Failure;
    /** The song as a Standard MIDI File, as `-m` writes it. */
    midi(song: Bytes, waveset: Bytes, options?: SongPath & WavesetPath): Midi | Failure;
    /** The waves as WAV files and a SoundFont bank, as `-e` writes them. */
    exportWaves(waveset: Bytes, options?: WavesetPath): WaveExport | Failure;
}

export interface LoadOptions {
    /** The bytes of ddm2it-core.wasm, where they do not come from beside ddm2it.js. */
    wasmBinary?: ArrayBuffer | Uint8Array;
}

/**
 * Loads the WebAssembly core: in a browser it is fetched from beside ddm2it.js,
 * in Node read from there.
 */
export function loadConverter(options?: LoadOptions): Promise<Converter>;
