// The page in headless Chromium, served on loopback: picks and drops files,
// downloads what it offers and compares every byte with the native program's
// output for the same files; pairs songs and wavesets and words failures as
// batch mode does; takes the rows as -r does; plays a module; fits a phone.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { unzipSync } from 'fflate';

import {
    downloadOf, dropTree, launchBrowser, openPage, pickFiles, read, runNative, saveScreenshot, scratch, serveSite, source,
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

test('a tree of games dropped outside the zone: each song with its own folder\'s waveset, as batch mode', async () => {
    const { page, problems } = await openPage(chromium.browser, server.url);
    const tree = join(work.dir, 'drop');
    const files = [
        ['games/alpha/TITLE.MUS', randomSong(3)], ['games/alpha/waves.wst', testWaveset()],
        ['games/alpha/notes.txt', new TextEncoder().encode('Alpha: title music\n')],
        ['games/alpha/._TITLE.MUS', new Uint8Array(4096)],
        ['games/BETA/Boss.MUS', read(exampleSong)], ['games/BETA/WAVES.WST', read(exampleWaves)],
        ['games/delta/orphan.mus', read(exampleSong)],
    ];
    for (const [path, bytes] of files) write(join(tree, path), bytes);
    // Dropped on the footer, outside the drop zone: the page takes it.
    const footer = await page.$eval('footer', (at) => {
        const box = at.getBoundingClientRect();
        return { x: box.left + 5, y: box.top + 5 };
    });
    assert.equal(await dropTree(page, files, { at: footer }), true, 'the browser kept from opening the files');
    for (const [path, waves] of [['games/alpha/TITLE.MUS', 'games/alpha/waves.wst'],
                                 ['games/BETA/Boss.MUS', 'games/BETA/WAVES.WST']]) {
        await assertSongAsNative(page, path, native(tree, path, waves));
    }
    // Batch mode's words for the song whose folder has no waveset.
    const batch = runNative(['-b', '-q', 'games'], tree);
    const orphanLine =
        'Could not convert games/delta/orphan.mus: could not open games/delta/waves.wst: No such file or directory';
    assert.ok(batch.stdout.includes(`${orphanLine}\n`), batch.stdout);
    const orphan = await songView(page, 'games/delta/orphan.mus');
    assert.equal(orphan.status, 11);
    assert.equal(orphan.error, orphanLine);
    assert.deepEqual(orphan.links, []);
    assert.match(await page.$eval(`${itemOf('games/delta/orphan.mus')} .advice`, (p) => p.textContent),
                 /games\/delta\/ has no waves\.wst: add .*waves\.wst/);
    // Only the songs are songs.
    assert.deepEqual(await page.$$eval('article.song', (items) => items.map((item) => item.dataset.path)),
                     ['games/BETA/Boss.MUS', 'games/alpha/TITLE.MUS', 'games/delta/orphan.mus']);
    assert.equal(await page.$eval('#status', (shown) => shown.textContent),
                 '2 of 3 songs converted, 1 failed. 2 other files (not songs) passed over.');
    const archive = unzipSync(await downloadOf(page, '#all-link', 'ddm2it.zip'));
    assert.deepEqual(archive['games/BETA/Boss.it'], native(tree, 'games/BETA/Boss.MUS', 'games/BETA/WAVES.WST').module);
    assert.ok(archive['games/alpha/TITLE.it'] && archive['games/BETA/WAVES/waves.sf2'] &&
              archive['games/alpha/waves/waves.sf2'], Object.keys(archive).join(' '));
    await page.screenshot({ path: saveScreenshot('page-games.png'), fullPage: true });
    assert.deepEqual(problems, []);
    await page.close();
});

test('wavesets picked without their folders, songs picked alone and files that are not songs say what to do', async () => {
    const { page, problems } = await openPage(chromium.browser, server.url);
    const folder = join(work.dir, 'picked');
    write(join(folder, 'Alpha/TITLE.MUS'), read(exampleSong));
    write(join(folder, 'Alpha/waves.wst'), read(exampleWaves));
    write(join(folder, 'gamma/Ending.mus'), randomSong(5));
    write(join(folder, 'gamma/waves.wst'), testWaveset());
    await pickFiles(page, ['Alpha/TITLE.MUS', 'Alpha/waves.wst', 'gamma/Ending.mus', 'gamma/waves.wst']
        .map((path) => join(folder, path)));
    for (const song of ['TITLE.MUS', 'Ending.mus']) {
        const view = await songView(page, song);
        assert.equal(view.status, 11);
        assert.deepEqual(view.links, [], `${song}: no guess`);
        assert.match(view.error, /^Several wavesets were picked .*\(waves\.wst, waves\.wst\).*Drop the games' folders.*pick one waveset/);
    }
    assert.equal(await page.$('#all-link a'), null);

    // A song alone is told to bring its waveset; a file that is not a song says so, then the command line's reason.
    write(join(folder, 'notes.txt'), new TextEncoder().encode('not music\n'));
    await pickFiles(page, [join(folder, 'Alpha/TITLE.MUS')]);
    assert.match((await songView(page, 'TITLE.MUS')).error, /^No waveset was picked with TITLE\.MUS: pick its waves\.wst/);
    await pickFiles(page, [join(folder, 'notes.txt'), join(folder, 'Alpha/waves.wst')]);
    const run = runNative(['-w', 'Alpha/waves.wst', 'notes.txt', 'out.it'], folder);
    const notes = await songView(page, 'notes.txt');
    assert.equal(notes.status, run.status);
    assert.equal(`${notes.error}\n`, run.stdout);
    assert.match(await page.$eval(`${itemOf('notes.txt')} .advice`, (p) => p.textContent),
                 /^notes\.txt is not a song that can be read/);
    assert.deepEqual(problems, []);
    await page.close();
});

test('two songs that would make one module are refused as batch mode refuses them, before anything is made', async () => {
    const { page, problems } = await openPage(chromium.browser, server.url);
    const files = [['g/Boss.MUS', read(exampleSong)], ['g/Boss.mus', randomSong(6)], ['g/waves.wst', read(exampleWaves)]];
    const tree = join(work.dir, 'clash');
    for (const [path, bytes] of files) write(join(tree, path), bytes);
    const batch = runNative(['-b', 'g'], tree);
    assert.equal(batch.status, 255);
    await dropTree(page, files);
    const status = await page.$eval('#status', (shown) => ({ text: shown.textContent, error: shown.classList.contains('error') }));
    assert.ok(status.text.startsWith(`${batch.stdout.split('\n')[0]}.`), `${status.text} / ${batch.stdout}`);
    assert.ok(status.error);
    assert.equal(await page.$('article.song'), null);
    assert.equal(await page.$('#results a[download]'), null);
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

test('rows: outside 1 to 200 refused in the command line\'s words; a change converts again what is loaded', async () => {
    const { page, problems } = await openPage(chromium.browser, server.url);
    const rowsError = () => page.$eval('#rows-error', (shown) => shown.textContent);
    await page.type('#rows', '0');
    await pickFiles(page, [exampleSong, exampleWaves]);
    const refused = runNative(['-r', '0', 'demo.mus'], exampleCopy);
    assert.equal(`${await rowsError()}\n`, refused.stdout.split(/(?<=\n)/)[0]);
    assert.equal(await page.$('article.song'), null);

    // A valid value converts what was picked, with no new pick.
    const setRows = async (value) => {
        const done = await page.evaluate(() => Number(document.body.dataset.done ?? 0));
        await page.$eval('#rows', (field, text) => {
            field.value = text;
            field.dispatchEvent(new Event('input'));
            field.dispatchEvent(new Event('change'));
        }, value);
        return done;
    };
    const waitDone = (before) => page.waitForFunction((n) => Number(document.body.dataset.done) > n, {}, before);
    await waitDone(await setRows('48'));
    await assertSongAsNative(page, 'demo.mus', native(exampleCopy, 'demo.mus', 'waves.wst', 48));
    for (const value of ['201', '12.5', '-3']) {
        await setRows(value);
        assert.equal(await rowsError(), `Error: invalid rows per pattern: ${value}`);
        assert.equal(await page.$eval('#rows-error', (shown) => shown.className), 'error');
        // The results of 48 rows no longer look current, nor can they be used.
        assert.deepEqual(await page.$eval('#results-panel', (panel) => [
            panel.classList.contains('stale'), document.getElementById('results').inert,
            !document.getElementById('stale-note').hidden]), [true, true, true]);
    }
    await waitDone(await setRows('64'));
    assert.equal(await rowsError(), '');
    assert.equal(await page.$eval('#results', (results) => results.inert), false);
    await assertSongAsNative(page, 'demo.mus', native(exampleCopy, 'demo.mus', 'waves.wst', 64));

    // Picking the same files again through the dialog converts them again.
    const before = await page.evaluate(() => Number(document.body.dataset.done));
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#files')]);
    await chooser.accept([exampleSong, exampleWaves]);
    await waitDone(before);
    assert.equal((await songView(page, 'demo.mus')).status, 0);
    assert.deepEqual(problems, []);
    await page.close();
});

test('opened as a file, the page says how to serve it', async () => {
    const page = await chromium.browser.newPage();
    await page.goto(`file://${join(server.root, 'index.html')}`, { waitUntil: 'load' });
    const note = await page.$eval('#not-served', (shown) => ({ hidden: shown.hidden, text: shown.textContent }));
    assert.equal(note.hidden, false);
    assert.match(note.text, /python3 -m http\.server -d build\/web/);
    assert.deepEqual(await page.$$eval('input', (inputs) => inputs.filter((input) => !input.disabled).length), 0);
    await page.close();
});

test('licences open as text; every text has a contrast of 4.5:1 at least, light and dark', async () => {
    const { page } = await openPage(chromium.browser, server.url);
    write(join(work.dir, 'contrast/notes.txt'), new TextEncoder().encode('not music\n'));
    await pickFiles(page, [exampleSong, exampleWaves, join(work.dir, 'contrast/notes.txt')]);
    for (const href of await page.$$eval('footer a', (links) => links.map((a) => a.href))) {
        const type = await page.evaluate(async (url) => (await fetch(url)).headers.get('content-type'), href);
        assert.match(type, /^text\/plain/, href);
        assert.equal(await page.$eval(`footer a[href$="${href.split('/').slice(-2).join('/')}"]`, (a) => a.download), '');
    }
    for (const scheme of ['light', 'dark']) {
        await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
        const low = await page.evaluate(() => {
            const rgb = (text) => text.match(/[\d.]+/g).map(Number);
            const luminance = ([r, g, b]) => {
                const c = [r, g, b].map((v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4));
                return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
            };
            const background = (at) => {
                for (let e = at; e; e = e.parentElement) {
                    const color = rgb(getComputedStyle(e).backgroundColor);
                    if (color.length === 3 || color[3] > 0) return color.slice(0, 3);
                }
                return [255, 255, 255];
            };
            const ratio = (fore, back) => {
                const [a, b] = [luminance(fore), luminance(back)].sort((x, y) => y - x);
                return (a + 0.05) / (b + 0.05);
            };
            const found = [];
            for (const e of document.querySelectorAll('body *')) {
                if (e.closest('[hidden]') || e.disabled) continue;
                const own = [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
                if (own) {
                    const r = ratio(rgb(getComputedStyle(e).color).slice(0, 3), background(e));
                    if (r < 4.5) found.push(`${e.tagName}#${e.id}.${e.className} ${r.toFixed(2)}`);
                }
                if (e.placeholder) {
                    const r = ratio(rgb(getComputedStyle(e, '::placeholder').color).slice(0, 3), background(e));
                    if (r < 4.5) found.push(`placeholder of #${e.id} ${r.toFixed(2)}`);
                }
            }
            return found;
        });
        assert.deepEqual(low, [], scheme);
    }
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
