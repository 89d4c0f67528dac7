// ddm2it.js in Node: every file it makes, every message and status it gives,
// compared with the native program's for the same files and options.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { read, runNative, scratch, site, source, write } from './harness.mjs';
import { randomSong, songFile, testWaveset, wavesetFile } from './songs.mjs';

const { loadConverter } = await import(pathToFileURL(join(site, 'ddm2it.js')));
const { planBatch } = await import(pathToFileURL(join(site, 'batch.js')));

const exampleSong = read(join(source, 'examples/demo.mus'));
const exampleWaves = read(join(source, 'examples/waves.wst'));

let ddm2it;
let work;
before(async () => {
    ddm2it = await loadConverter();
    work = scratch('module');
});
after(() => work.remove());

// The song and waveset written under `work` at the paths given, converted by
// the native program there as `ddm2it -w WAVESET [-r ROWS] SONG out.it`.
function nativeConversion(songPath, song, wavesetPath, waves, rows = 0) {
    write(join(work.dir, songPath), song);
    write(join(work.dir, wavesetPath), waves);
    const options = rows === 0 ? [] : ['-r', String(rows)];
    const run = runNative(['-w', wavesetPath, ...options, songPath, 'out.it'], work.dir);
    const module = run.status === 0 ? read(join(work.dir, 'out.it')) : null;
    return { ...run, module };
}

function assertSameAsNative(made, native, what) {
    if (native.status === 0) {
        assert.equal(made.status, 0, `${what}: ${made.message}`);
        assert.deepEqual(made.module, native.module, `${what}: module bytes`);
        assert.equal(made.lines.map((line) => `${line}\n`).join(''), native.stdout, `${what}: per-track lines`);
    } else {
        assert.equal(made.ok, false, what);
        assert.equal((made.status + 256) % 256, native.status, `${what}: status`);
        assert.equal(`${made.message}\n`, native.stdout.split(/(?<=\n)/)[0], `${what}: message`);
    }
}

describe('conversion', () => {
    test('the example gives the module, lines and summary of the command line', () => {
        const made = ddm2it.convert(exampleSong, exampleWaves, { songPath: 'demo.mus', wavesetPath: 'waves.wst' });
        assertSameAsNative(made, nativeConversion('demo.mus', exampleSong, 'waves.wst', exampleWaves), 'example');
        assert.equal(made.name, 'demo.it');
        // The line README.md's batch example shows for this song.
        assert.equal(made.summary, '3 patterns, 8 channels, 6 samples, 10 instruments, 0:24');
        assert.deepEqual([made.patterns, made.channels, made.samples, made.instruments], [3, 8, 6, 10]);
        // 0:24 at tempo 160: rows x speed ticks of 1/64 s.
        assert.ok(Math.abs((made.rowsPlayed * made.speed) / 64 - 24) < 0.5);
    });

    test('generated songs, with and without -r, match the command line byte for byte', () => {
        const waves = testWaveset();
        let refused = 0;
        for (let seed = 1; seed <= 40; ++seed) {
            const song = randomSong(seed);
            const rows = [0, 0, 1, 37, 64, 200][seed % 6];
            const made = ddm2it.convert(song, waves, { songPath: `set/song${seed}.mus`, wavesetPath: 'w.wst', rows });
            const native = nativeConversion(`set/song${seed}.mus`, song, 'w.wst', waves, rows);
            assertSameAsNative(made, native, `seed ${seed}, rows ${rows}`);
            if (!made.ok) ++refused;
        }
        // Most convert; the few refused show the refusal matches too.
        assert.ok(refused > 0 && refused < 20, `${refused} refused`);
    });

    test('damaged and refused files give the message and status of the command line', () => {
        const cases = [
            ['a truncated song', exampleSong.subarray(0, 30), exampleWaves, 1],
            ['an empty song', new Uint8Array(0), exampleWaves, 1],
            ['a truncated waveset', exampleSong, exampleWaves.subarray(0, 50), 11],
            ['an empty waveset', exampleSong, new Uint8Array(0), 11],
            ['a song whose wave is missing', songFile([{ wave: 3, quant: 4, left: 64, right: 64 }],
                                                      [{ time: 0, track: 0, note: 25, on: 1 }]),
             wavesetFile([{ name: 'one', data: [128, 200] }]), 2],
        ];
        for (const [what, song, waves, status] of cases) {
            const made = ddm2it.convert(song, waves, { songPath: 'bad/tune.mus', wavesetPath: 'bad/waves.wst' });
            assert.equal(made.status, status, what);
            assert.match(made.message, /^Could not (open|convert) bad\/(tune\.mus|waves\.wst): ./, what);
            assertSameAsNative(made, nativeConversion('bad/tune.mus', song, 'bad/waves.wst', waves), what);
        }
    });

    test('rows outside 1 to 200 are refused as the command line refuses them', () => {
        for (const rows of [201, -1]) {
            const made = ddm2it.convert(exampleSong, exampleWaves, { rows });
            assert.equal(made.status, -1);
            assert.equal(made.message, `Error: invalid rows per pattern: ${rows}`);
            const native = runNative(['-w', join(source, 'examples/waves.wst'), '-r', String(rows),
                                      join(source, 'examples/demo.mus'), join(work.dir, 'x.it')], work.dir);
            assert.equal(native.status, 255);
            assert.equal(native.stdout.split('\n')[0], made.message);
        }
    });

    test('the module\'s title is the song\'s name after its folders', () => {
        const made = ddm2it.convert(exampleSong, exampleWaves, { songPath: 'games/one/a-long-song-name-here.mus' });
        // The title field follows the IMPM tag: 26 bytes, cut to 25 characters.
        const title = new TextDecoder().decode(made.module.subarray(4, 30)).replace(/\0+$/, '');
        assert.equal(title, 'a-long-song-name-here.mus');
        assert.equal(made.name, 'a-long-song-name-here.it');
    });
});

describe('listing and exports', () => {
    test('listEvents prints what -s prints', () => {
        for (const [name, song] of [['demo.mus', exampleSong], ['r.mus', randomSong(7)]]) {
            write(join(work.dir, name), song);
            const native = runNative(['-s', '-w', join(source, 'examples/waves.wst'), name], work.dir);
            assert.equal(native.status, 0);
            const made = ddm2it.listEvents(song, { songPath: name });
            assert.equal(made.text, native.stdout);
        }
        const bad = ddm2it.listEvents(exampleSong.subarray(0, 9), { songPath: 'x.mus' });
        assert.deepEqual([bad.status, bad.message], [1, 'Could not open x.mus: file is truncated']);
    });

    test('the MIDI file is the one -m writes', () => {
        for (const [name, song, waves] of [['demo.mus', exampleSong, exampleWaves],
                                           ['r.mus', randomSong(11), testWaveset()]]) {
            write(join(work.dir, name), song);
            write(join(work.dir, 'm.wst'), waves);
            const native = runNative(['-q', '-w', 'm.wst', '-m', 'out.mid', name, 'out.it'], work.dir);
            assert.equal(native.status, 0, native.stdout);
            const made = ddm2it.midi(song, waves, { songPath: `x/${name}`, wavesetPath: 'm.wst' });
            assert.equal(made.name, name.replace('.mus', '.mid'));
            assert.deepEqual(made.bytes, read(join(work.dir, 'out.mid')));
        }
    });

    test('the wave export is the one -e writes: the same files, names and bytes', () => {
        for (const [i, waves] of [exampleWaves, testWaveset()].entries()) {
            const folder = `export${i}`;
            write(join(work.dir, 'e.wst'), waves);
            const native = runNative(['-q', '-w', 'e.wst', '-e', folder, '-s', join(source, 'examples/demo.mus')],
                                     work.dir);
            assert.equal(native.status, 0, native.stdout);
            const made = ddm2it.exportWaves(waves, { wavesetPath: 'e.wst' });
            assert.ok(made.ok);
            const names = readdirSync(join(work.dir, folder)).sort();
            assert.deepEqual(made.files.map((file) => file.name).sort(), names);
            assert.equal(made.files.at(-1).name, 'waves.sf2');
            for (const file of made.files) assert.deepEqual(file.bytes, read(join(work.dir, folder, file.name)), file.name);
        }
        const bad = ddm2it.exportWaves(new Uint8Array(3), { wavesetPath: 'w/x.wst' });
        assert.deepEqual([bad.status, bad.message], [11, 'Could not open w/x.wst: file is truncated']);
    });
});

test('a batch: songs, the waveset each uses and the files passed over, as batch mode decides', () => {
    // [paths, [[song, waveset or a problem]], passed over]
    const cases = [
        // Picked on their own: the one waveset, whatever its name, is every song's.
        [['a.mus', 'b.mus', 'waves.wst'], [['a.mus', 'waves.wst'], ['b.mus', 'waves.wst']], []],
        [['tune', 'set.WST'], [['tune', 'set.WST']], []],
        [['x/a.mus', 'other.wst'], [['x/a.mus', 'other.wst']], []],
        // Several picked without their folders: no guess.
        [['TITLE.MUS', 'waves.wst', 'Ending.mus', 'waves.wst'], [['TITLE.MUS', 'several'], ['Ending.mus', 'several']], []],
        [['lonely.mus'], [['lonely.mus', 'missing']], []],
        // In folders: only *.mus are songs, each with its own folder's waves.wst in any case.
        [['one/a.mus', 'one/waves.wst', 'two/b.MUS', 'two/waves.wst', 'two/c', 'two/notes.txt'],
         [['one/a.mus', 'one/waves.wst'], ['two/b.MUS', 'two/waves.wst']], ['two/c', 'two/notes.txt']],
        [['g/alpha/t.mus', 'g/alpha/waves.wst', 'g/delta/orphan.mus'],
         [['g/alpha/t.mus', 'g/alpha/waves.wst'], ['g/delta/orphan.mus', 'missing']], []],
        [['g/BETA/Boss.MUS', 'g/BETA/WAVES.WST', 'g/one/a.mus', 'g/one/waves.wst'],
         [['g/BETA/Boss.MUS', 'g/BETA/WAVES.WST'], ['g/one/a.mus', 'g/one/waves.wst']], []],
        // The exact name first, then the first in byte order.
        [['g/s.mus', 'g/Waves.wst', 'g/WAVES.WST', 'g/waves.wst'], [['g/s.mus', 'g/waves.wst']], []],
        [['g/s.mus', 'g/Waves.wst', 'g/WAVES.WST'], [['g/s.mus', 'g/WAVES.WST']], []],
        [['g/s.mus', 'g/extra.wst', 'h/waves.wst'], [['g/s.mus', 'missing']], []],
        // Files other systems leave beside the user's.
        [['g/._s.mus', 'g/s.mus', 'g/._waves.wst', 'g/waves.wst'], [['g/s.mus', 'g/waves.wst']],
         ['g/._s.mus', 'g/._waves.wst']],
    ];
    for (const [paths, expected, passedOver] of cases) {
        const plan = planBatch(paths);
        assert.deepEqual(plan.songs.map(({ song, waveset, problem }) => [song, problem ?? waveset]), expected,
                         paths.join(' '));
        assert.deepEqual(plan.passedOver, passedOver, paths.join(' '));
        for (const { waveset, wavesetIndex, problem } of plan.songs) {
            if (!problem) assert.equal(paths[wavesetIndex], waveset);
        }
        assert.equal(plan.clash, null);
    }
});

test('two songs whose modules would be one file are refused with batch mode\'s words', () => {
    assert.equal(planBatch(['g/Boss.MUS', 'g/Boss.mus', 'g/waves.wst']).clash,
                 'Error: g/Boss.MUS and g/Boss.mus would both be written to g/Boss.it');
    // Picked from two folders, one name.
    assert.equal(planBatch(['TITLE.MUS', 'TITLE.MUS', 'waves.wst']).clash,
                 'Error: TITLE.MUS and TITLE.MUS would both be written to TITLE.it');
    assert.equal(planBatch(['a/Boss.mus', 'b/Boss.mus', 'a/boss.mus']).clash, null);
});

test('the notes drawn for a song are its note-ons as the listing gives them, on the rows they play on', async () => {
    const { songNotes } = await import(pathToFileURL(join(site, 'notes.js')));
    const cases = [
        ['example', exampleSong, 8],
        ['random', randomSong(21), 4],
        // A note that ends as it starts is no note; one without an end rings.
        ['pruned', songFile([{ wave: 1, quant: 16, left: 0, right: 0 }, { wave: 2, quant: 16, left: 0, right: 0 }],
                            [{ time: 30, track: 0, note: 60, on: 1 }, { time: 30, track: 0, note: 60, on: 0 },
                             { time: 30, track: 1, note: 40, on: 1 }, { time: 90, track: 0, note: 62, on: 1 },
                             { time: 150, track: 0, note: 62, on: 0 }]), 4],
    ];
    for (const [what, bytes, speed] of cases) {
        write(join(work.dir, 'notes.mus'), bytes);
        const listing = runNative(['-s', 'notes.mus'], work.dir);
        assert.equal(listing.status, 0, what);
        // "%8d %4d %4d %4d ...": time, note, track, on.
        const ons = listing.stdout.trim().split('\n').map((line) => line.trim().split(/\s+/).map(Number))
            .filter(([, , , on]) => on !== 0);
        const song = songNotes(new Uint8Array(bytes), speed);
        assert.equal(song.count, ons.length, what);
        const first = Math.min(...ons.map(([time]) => time));
        const row = (time) => Math.floor(Math.floor(((time - first) * 64) / 120) / speed);
        const drawn = [];
        for (let n = 0; n < song.count; ++n) drawn.push([...song.notes.subarray(4 * n, 4 * n + 4)]);
        const key = ([start, , note, track]) => `${start.toFixed(4)} ${note} ${track}`;
        assert.deepEqual(drawn.map(key).sort(),
                         ons.map(([time, note, track]) => key([(row(time) * speed) / 64, 0, note, track])).sort(), what);
        assert.ok(drawn.every(([start, end]) => end > start), what);
    }
    const pruned = songNotes(new Uint8Array(cases[2][1]), 4);
    // The ringing note of track 1 (no note-offs), and 62 held from 1/2 s to 1 s.
    assert.deepEqual([...pruned.notes], [0, 0.25, 40, 1, 0.5, 1, 62, 0]);
    assert.equal(songNotes(cases[2][1].subarray(0, 40), 4), null, 'a file too short for its counts');
});
