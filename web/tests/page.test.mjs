// The page in headless Chromium, served on loopback: picks files through its
// input, downloads what it offers and compares every byte with the native
// program's output for the same files; plays a module; fits a phone.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { unzipSync } from 'fflate';

import {
    downloadOf, launchBrowser, openPage, pickFiles, read, runNative, saveScreenshot, scratch, serveSite, source,
    write,
} from './harness.mjs';
import { randomSong, testWaveset } from './songs.mjs';

const exampleSong = join(source, 'examples/demo.mus');
const exampleWaves = join(source, 'examples/waves.wst');

let server;
let chromium;
let work;
let exampleCopy;  // the example's files in a folder of the test's own, where the native program writes
before(async () => {
    server = await serveSite();
    chromium = await launchBrowser();
    work = scratch('page');
    exampleCopy = join(work.dir, 'example');
    write(join(exampleCopy, 'demo.mus'), read(exampleSong));
    write(join(exampleCopy, 'waves.wst'), read(exampleWaves));
});
after(async () => {
    await chromium?.close();
    await server?.close();
    work?.remove();
});

// What the native program writes for the song at `song` (relative to `cwd`):
// its module, MIDI file and stdout, or its message and status.
function native(cwd, song, waveset, rows = 0) {
    const options = rows === 0 ? [] : ['-r', String(rows)];
    const run = runNative(['-w', waveset, ...options, '-m', 'native.mid', song, 'native.it'], cwd);
    if (run.status !== 0) return run;
    return { ...run, module: read(join(cwd, 'native.it')), midi: read(join(cwd, 'native.mid')) };
}

const itemOf = (path) => `article.song[data-path="${path}"]`;

async function songView(page, path) {
    return page.$eval(itemOf(path), (item) => ({
        status: Number(item.dataset.status),
        error: item.querySelector('.error')?.textContent ?? null,
        summary: item.querySelector('.summary')?.textContent ?? null,
        lines: item.querySelector('pre')?.textContent ?? null,
        links: [...item.querySelectorAll('a[download]')].map((a) => a.download),
    }));
}

async function assertSongAsNative(page, path, expected) {
    const view = await songView(page, path);
    if (expected.status !== 0) {
        assert.equal(view.status, expected.status, path);
        assert.equal(`${view.error}\n`, expected.stdout, `${path}: the command line's message`);
        assert.deepEqual(view.links, [], `${path}: no download`);
        return;
    }
    assert.equal(view.status, 0, `${path}: ${view.error}`);
    assert.equal(`${view.lines}\n`, expected.stdout, `${path}: per-track lines`);
    const stem = path.split('/').pop().replace(/\.[^.]*$/, '');
    assert.deepEqual(await downloadOf(page, itemOf(path), `${stem}.it`), expected.module, `${path}: module`);
    assert.deepEqual(await downloadOf(page, itemOf(path), `${stem}.mid`), expected.midi, `${path}: MIDI file`);
}

test('the example: module, MIDI file, waves and SoundFont equal the command line\'s; the player plays it', async () => {
    const { page, problems } = await openPage(chromium.browser, server.url);
    await pickFiles(page, [exampleSong, exampleWaves]);
    await assertSongAsNative(page, 'demo.mus', native(exampleCopy, 'demo.mus', 'waves.wst'));
    assert.equal((await songView(page, 'demo.mus')).summary,
                 '3 patterns, 8 channels, 6 samples, 10 instruments, 0:24');

    const exported = join(work.dir, 'example-waves');
    const run = runNative(['-q', '-w', exampleWaves, '-e', exported, '-s', exampleSong], work.dir);
    assert.equal(run.status, 0);
    const names = readdirSync(exported);
    assert.ok(names.includes('waves.sf2') && names.length === 7, names.join(' '));
    for (const name of names) {
        assert.deepEqual(await downloadOf(page, 'article.waveset', name), read(join(exported, name)), name);
    }

    await page.click(`${itemOf('demo.mus')} button.play`);
    await page.waitForFunction(() => Number(document.getElementById('player').dataset.duration) > 0,
                               { timeout: 20000 });
    const duration = await page.$eval('#player', (player) => Number(player.dataset.duration));
    assert.ok(Math.abs(duration - 24) < 0.5, `duration ${duration}`);
    assert.equal(await page.$eval('#duration', (shown) => shown.textContent), '0:24');
    await page.waitForFunction(() => Number(document.getElementById('player').dataset.position) > 0.5,
                               { timeout: 20000 });
    const first = await page.$eval('#player', (player) => Number(player.dataset.position));
    await new Promise((resolve) => setTimeout(resolve, 700));
    const later = await page.$eval('#player', (player) => Number(player.dataset.position));
    assert.ok(later > first, `position ${first} then ${later}`);
    assert.match(await page.$eval('#pattern-row', (shown) => shown.textContent), /^pattern \d+, row \d+$/);
    // Seeking to 0:12 moves the position there, into the second pattern.
    await page.$eval('#seek', (seek) => {
        seek.value = '12';
        seek.dispatchEvent(new Event('change'));
    });
    await page.waitForFunction(() => Number(document.getElementById('player').dataset.position) >= 12,
                               { timeout: 10000 });
    assert.match(await page.$eval('#time', (shown) => shown.textContent), /^0:1[2-4]$/);
    // Pausing stops the position.
    await page.click('#play-pause');
    await new Promise((resolve) => setTimeout(resolve, 300));
    const paused = await page.$eval('#player', (player) => Number(player.dataset.position));
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(await page.$eval('#player', (player) => Number(player.dataset.position)), paused);
    assert.equal(await page.$eval('#play-pause', (button) => button.textContent), 'Play');

    await page.screenshot({ path: saveScreenshot('page-desktop.png'), fullPage: true });
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
    await page.screenshot({ path: saveScreenshot('page-desktop-dark.png'), fullPage: true });
    assert.deepEqual(problems, []);
    await page.close();
});

test('a batch of generated songs with a damaged one: each download equals the command line\'s', async () => {
    const folder = join(work.dir, 'batch');
    write(join(folder, 'waves.wst'), testWaveset());
    const songs = [];
    for (let seed = 100; seed < 130; ++seed) {
        const name = `song${seed}.mus`;
        write(join(folder, name), randomSong(seed));
        songs.push(name);
        if (seed === 110) {
            // A damaged song in the middle: the next one still converts.
            write(join(folder, 'damaged.mus'), randomSong(seed).subarray(0, 40));
            songs.push('damaged.mus');
        }
    }
    const { page, problems } = await openPage(chromium.browser, server.url);
    await page.type('#rows', '48');
    await pickFiles(page, [...songs, 'waves.wst'].map((name) => join(folder, name)));
    const archive = unzipSync(await downloadOf(page, '#all-link', 'ddm2it.zip'));
    let converted = 0;
    for (const name of songs) {
        const expected = native(folder, name, 'waves.wst', 48);
        await assertSongAsNative(page, name, expected);
        if (expected.status === 0) {
            ++converted;
            assert.deepEqual(archive[name.replace('.mus', '.it')], expected.module, `${name} in the zip`);
        } else {
            assert.equal(archive[name.replace('.mus', '.it')], undefined);
        }
    }
    const damaged = await songView(page, 'damaged.mus');
    assert.equal(damaged.error, 'Could not open damaged.mus: file is truncated');
    assert.equal((await songView(page, 'song111.mus')).status, 0);
    assert.ok(converted >= 20, `${converted} converted`);
    assert.ok(archive['waves/waves.sf2'], 'the waves in the zip');
    assert.deepEqual(problems, []);
    await page.close();
});

test('folders dropped keep their songs apart, each with its own folder\'s waveset', async () => {
    const { page, problems } = await openPage(chromium.browser, server.url);
    const files = [['one/tune.mus', randomSong(3)], ['one/waves.wst', testWaveset()],
                   ['two/tune.mus', read(exampleSong)], ['two/waves.wst', read(exampleWaves)],
                   ['three/lost.mus', randomSong(4)]];
    // A drop of three folders, as Chromium gives it: an item per folder, whose
    // file system entry lists its files (a page cannot make real entries, so
    // they are made here).
    await page.evaluate(async (given) => {
        const folders = new Map();
        for (const [path, bytes] of given) {
            const [folder, name] = path.split('/');
            const file = new File([new Uint8Array(bytes)], name);
            const entry = { isFile: true, isDirectory: false, name, fullPath: `/${path}`, file: (done) => done(file) };
            if (!folders.has(folder)) folders.set(folder, []);
            folders.get(folder).push(entry);
        }
        const entries = [...folders].map(([name, children]) => ({
            isFile: false, isDirectory: true, name, fullPath: `/${name}`,
            createReader: () => {
                // One entry a call, then none: as readEntries gives a long folder in pieces.
                const left = [...children];
                return { readEntries: (done) => setTimeout(() => done(left.splice(0, 1)), 0) };
            },
        }));
        const transfer = new DataTransfer();
        for (const { name } of entries) transfer.items.add(new File([], name));
        let next = 0;
        DataTransferItem.prototype.webkitGetAsEntry = () => entries[next++];
        const drop = document.getElementById('drop');
        drop.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
        await new Promise((resolve) => {
            const check = () => (document.body.dataset.done ? resolve() : setTimeout(check, 20));
            check();
        });
    }, files.map(([path, bytes]) => [path, [...bytes]]));
    for (const [path, waves] of [['one/tune.mus', 'one/waves.wst'], ['two/tune.mus', 'two/waves.wst']]) {
        write(join(work.dir, 'drop', path), files.find(([p]) => p === path)[1]);
        write(join(work.dir, 'drop', waves), files.find(([p]) => p === waves)[1]);
        await assertSongAsNative(page, path, native(join(work.dir, 'drop'), path, waves));
    }
    write(join(work.dir, 'drop/three/lost.mus'), randomSong(4));
    const lost = runNative(['-b', 'three/lost.mus'], join(work.dir, 'drop'));
    assert.equal((await songView(page, 'three/lost.mus')).error, lost.stdout.trim());
    const archive = unzipSync(await downloadOf(page, '#all-link', 'ddm2it.zip'));
    assert.ok(archive['one/tune.it'] && archive['two/tune.it'] && archive['two/waves/waves.sf2'],
              Object.keys(archive).join(' '));
    assert.deepEqual(problems, []);
    await page.close();
});

test('at 390 px wide nothing runs off the side and a module still comes out', async () => {
    const { page, problems } = await openPage(chromium.browser, server.url, { width: 390, height: 844, isMobile: true });
    await pickFiles(page, [exampleSong, exampleWaves]);
    await page.click(`${itemOf('demo.mus')} details summary`);
    await page.click(`${itemOf('demo.mus')} button.play`);
    await page.waitForFunction(() => Number(document.getElementById('player').dataset.duration) > 0);
    const widths = await page.evaluate(() => ({
        page: document.documentElement.scrollWidth,
        body: document.body.scrollWidth,
        widest: Math.max(...[...document.querySelectorAll('body *')].map((e) => e.getBoundingClientRect().right)),
    }));
    assert.ok(widths.page <= 390 && widths.body <= 390 && widths.widest <= 390, JSON.stringify(widths));
    assert.deepEqual(await downloadOf(page, itemOf('demo.mus'), 'demo.it'),
                     native(exampleCopy, 'demo.mus', 'waves.wst').module);
    await page.screenshot({ path: saveScreenshot('page-phone.png'), fullPage: true });
    assert.deepEqual(problems, []);
    await page.close();
});

test('the keyboard alone reaches the inputs, the options and the links', async () => {
    const { page } = await openPage(chromium.browser, server.url);
    await pickFiles(page, [exampleSong, exampleWaves]);
    const reached = [];
    for (let i = 0; i < 14; ++i) {
        await page.keyboard.press('Tab');
        reached.push(await page.evaluate(() => {
            const at = document.activeElement;
            return at.id || at.getAttribute('download') || at.textContent.trim();
        }));
    }
    for (const expected of ['files', 'folder', 'rows', 'demo.it', 'demo.mid', 'Play', 'waves.sf2']) {
        assert.ok(reached.includes(expected), `${expected} not in ${reached.join(', ')}`);
    }
    // Every input has a label.
    const unlabelled = await page.$$eval('input', (inputs) => inputs.filter((input) => !input.labels?.length).map((i) => i.id));
    assert.deepEqual(unlabelled, []);
    await page.close();
});

test('rows outside 1 to 200 are refused with the command line\'s words, and nothing is converted', async () => {
    const { page } = await openPage(chromium.browser, server.url);
    await page.type('#rows', '201');
    await (await page.$('#files')).uploadFile(exampleSong, exampleWaves);
    await page.waitForFunction(() => document.getElementById('status').textContent !== '');
    assert.equal(await page.$eval('#status', (shown) => shown.textContent), 'Error: invalid rows per pattern: 201');
    assert.equal(await page.$('article.song'), null);
    await page.close();
});

test('once loaded the page works offline', async () => {
    const { page } = await openPage(chromium.browser, server.url);
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.setOfflineMode(true);
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('body[data-ready="true"]');
    await pickFiles(page, [exampleSong, exampleWaves]);
    assert.equal((await songView(page, 'demo.mus')).status, 0);
    await page.setOfflineMode(false);
    await page.close();
});
