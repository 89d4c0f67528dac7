// Which waveset each song of a batch uses, as `ddm2it -b` decides: the one
// waveset given when there is exactly one, else waves.wst in the song's own
// folder. Paths are relative, with '/' between folders ("games/one/tune.mus").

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

// The songs in the order given, each with the path of its waveset; the
// waveset may be missing from `paths` (the song then fails as the command
// line's does, naming it).
export function planBatch(paths) {
    const wavesets = paths.filter(isWaveset);
    const songs = paths.filter((path) => !isWaveset(path));
    return songs.map((song) => ({
        song,
        waveset: wavesets.length === 1 ? wavesets[0] : `${folderOf(song)}waves.wst`,
    }));
}
