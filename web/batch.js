// What a batch of picked or dropped files holds, decided as `ddm2it -b`
// decides it: which files are songs, which waveset each song uses, and
// whether two songs would make modules of one name. Paths are relative, with
// '/' between folders ("games/one/tune.mus"); a path without '/' is a file
// picked or dropped on its own, without its folder.

const WAVESET_NAME = 'waves.wst';

// Wavesets are told from songs by their extension.
export function isWaveset(path) {
    return /\.wst$/i.test(path);
}

export function folderOf(path) {
    const slash = path.lastIndexOf('/');
    return slash < 0 ? '' : path.slice(0, slash + 1);
}

export function nameOf(path) {
    return path.slice(path.lastIndexOf('/') + 1);
}

// The name with its extension replaced ("tune.mus", ".it" gives "tune.it").
export function withExtension(path, extension) {
    const name = nameOf(path);
    const dot = name.lastIndexOf('.');
    return folderOf(path) + (dot < 0 ? name : name.slice(0, dot)) + extension;
}

// Only the ASCII letters are compared without their case, as the command
// line compares "WAVES.WST" with "waves.wst".
function foldAscii(text) {
    return text.replace(/[A-Z]/g, (letter) => letter.toLowerCase());
}

// The order of the bytes of two names (UTF-16 code units order them alike
// for every name a folder of songs holds).
function byteOrder(a, b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

// Paths in the order batch mode walks a folder: each folder's entries by
// their names, a subfolder's files at its name's place.
export function pathOrder(a, b) {
    const left = a.split('/');
    const right = b.split('/');
    for (let i = 0; i < Math.min(left.length, right.length); ++i) {
        if (left[i] !== right[i]) return byteOrder(left[i], right[i]);
    }
    return left.length - right.length;
}

// The waveset batch mode takes in `folder`: waves.wst itself, else the
// first by byte order of the names equal to it but for case.
function wavesetIn(folder, wavesets) {
    const here = wavesets.filter(({ path }) => folderOf(path) === folder);
    const exact = here.find(({ path }) => nameOf(path) === WAVESET_NAME);
    if (exact) return exact;
    const others = here.filter(({ path }) => foldAscii(nameOf(path)) === WAVESET_NAME);
    others.sort((a, b) => byteOrder(nameOf(a.path), nameOf(b.path)));
    return others[0] ?? null;
}

// The plan of a batch, for `paths` in the order given:
//   songs:      [{ index, song, waveset, wavesetIndex, problem }], in that order;
//               `waveset` is the path of the song's waveset, `wavesetIndex`
//               its place in `paths` (-1 when it was not given); `problem` is
//               null, 'missing' (no waves.wst in the song's folder) or
//               'several' (songs picked without their folders among more
//               than one waveset: which one is meant cannot be told)
//   wavesets:   [{ index, path }]
//   passedOver: the paths that are neither (in folders, only *.mus are
//               songs; "._NAME" files that other systems leave are no files
//               of the user's)
//   clash:      batch mode's message for two songs whose modules would be
//               one file, or null
export function planBatch(paths) {
    const wavesets = [];
    const songs = [];
    const passedOver = [];
    paths.forEach((path, index) => {
        const name = nameOf(path);
        if (name.startsWith('._')) passedOver.push(path);
        else if (isWaveset(path)) wavesets.push({ index, path });
        else if (folderOf(path) === '' || /\.mus$/i.test(name)) songs.push({ index, song: path });
        else passedOver.push(path);
    });
    const loose = wavesets.filter(({ path }) => folderOf(path) === '');
    // One waveset given by itself is every song's, as -w gives it.
    const given = wavesets.length === 1 && loose.length === 1 ? loose[0] : null;
    for (const entry of songs) {
        const folder = folderOf(entry.song);
        const found = given ?? (folder === '' && loose.length > 1 ? null : wavesetIn(folder, wavesets));
        entry.waveset = found ? found.path : folder + WAVESET_NAME;
        entry.wavesetIndex = found ? found.index : -1;
        entry.problem = found ? null : folder === '' && loose.length > 1 ? 'several' : 'missing';
    }
    return { songs, wavesets, passedOver, clash: clashOf(songs) };
}

// Batch mode's words for the first two songs whose modules would be one file.
function clashOf(songs) {
    const seen = new Map();
    for (const { song } of songs) {
        const output = withExtension(song, '.it');
        if (seen.has(output)) return `Error: ${seen.get(output)} and ${song} would both be written to ${output}`;
        seen.set(output, song);
    }
    return null;
}
