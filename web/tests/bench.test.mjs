// The page's speed: a song of 100,000 events converts in the page in at most
// three times the native program's time, both measured here in one run (the
// median of five runs each). The native time is a whole run of the program:
// starting, reading both files, converting and writing the module; the page's
// is its conversion of the bytes it read to the module's bytes.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { downloadOf, launchBrowser, nativeProgram, openPage, pickFiles, read, runNative, scratch, serveSite, write } from './harness.mjs';
import { songFile, testWaveset } from './songs.mjs';

const eventCount = 100000;
const runs = 5;

// Eight tracks, each playing one note at a time: a note every 16 time units
// (1/120 s), held for 8.
function largeSong() {
    const tracks = Array.from({ length: 8 }, (_, i) => ({ wave: i % 4, quant: 16, left: 100, right: 140 }));
    const events = [];
    for (let step = 0; events.length < eventCount; ++step) {
        for (let track = 0; track < tracks.length && events.length < eventCount; ++track) {
            const note = 10 + ((step * 7 + track * 5) % 50);
            events.push({ time: step * 16, track, note, on: 1, pitch: step % 9, volume: (step + track) % 9 });
            events.push({ time: step * 16 + 8, track, note, on: 0 });
        }
    }
    return songFile(tracks, events);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

let server;
let chromium;
let work;
before(async () => {
    nativeProgram();  // built first, if it must be, outside the times
    server = await serveSite();
    chromium = await launchBrowser();
    work = scratch('bench');
});
after(async () => {
    await chromium?.close();
    await server?.close();
    work?.remove();
});

test(`a ${eventCount}-event song converts in the page in at most 3x the native program's time`, async () => {
    write(join(work.dir, 'large.mus'), largeSong());
    write(join(work.dir, 'waves.wst'), testWaveset());
    const nativeTimes = [];
    for (let i = 0; i < runs; ++i) {
        const started = process.hrtime.bigint();
        const run = runNative(['-q', '-w', 'waves.wst', 'large.mus', 'large.it'], work.dir);
        nativeTimes.push(Number(process.hrtime.bigint() - started) / 1e6);
        assert.equal(run.status, 0, run.stdout);
    }
    const nativeModule = read(join(work.dir, 'large.it'));

    const { page } = await openPage(chromium.browser, server.url);
    await pickFiles(page, [join(work.dir, 'large.mus'), join(work.dir, 'waves.wst')]);
    assert.deepEqual(await downloadOf(page, 'article.song', 'large.it'), nativeModule, 'the page\'s module');
    const pageTimes = await page.evaluate(async (count) => {
        const ddm2it = await window.ddm2it.converterReady;
        const [song, waves] = await Promise.all([...document.getElementById('files').files]
            .map(async (file) => new Uint8Array(await file.arrayBuffer())));
        const times = [];
        for (let i = 0; i < count; ++i) {
            const started = performance.now();
            const made = ddm2it.convert(song, waves, { songPath: 'large.mus', wavesetPath: 'waves.wst' });
            times.push(performance.now() - started);
            if (!made.ok) throw new Error(made.message);
        }
        return times;
    }, runs);
    await page.close();

    const ratio = median(pageTimes) / median(nativeTimes);
    console.log(`${eventCount} events, ${nativeModule.length} bytes of module: native ${median(nativeTimes).toFixed(1)} ms, ` +
                `page ${median(pageTimes).toFixed(1)} ms (median of ${runs}), ratio ${ratio.toFixed(2)}`);
    assert.ok(ratio <= 3, `the page takes ${ratio.toFixed(2)} times the native program's time`);
});
