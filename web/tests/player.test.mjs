// The player in headless Chromium: what its button says and does at the end
// of a module, a hundred plays of a large module, and the page while a large
// waveset and a long song are converted: no frame longer than 100 ms, the
// song it is on shown, and a long batch stopped.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
    launchBrowser, openPage, pickFiles, read, runNative, saveScreenshot, scratch, serveSite, source, write,
} from './harness.mjs';
import { randomSong, songFile, testWaveset, wavesetFile } from './songs.mjs';

let server;
let chromium;
let work;
before(async () => {
    server = await serveSite();
    chromium = await launchBrowser();
    work = scratch('player');
});
after(async () => {
    await chromium?.close();
    await server?.close();
    work?.remove();
});

const playerData = (page) => page.$eval('#player', (player) => ({ ...player.dataset }));

// A waveset of `count` waves of `size` bytes each, a sine's rough shape.
function largeWaveset(count, size) {
    return wavesetFile(Array.from({ length: count }, (_, w) => {
        const data = new Uint8Array(size);
        for (let i = 0; i < size; ++i) data[i] = 128 + Math.round(90 * Math.sin((i * (w + 1)) / 40));
        return { name: `big ${w}`, data, loopStart: 0, loopLength: size };
    }));
}

// A song of a note on each of `tracks` tracks, `seconds` long.
function shortSong(tracks, seconds) {
    const events = [];
    for (let track = 0; track < tracks; ++track) {
        events.push({ time: 0, track, note: 48 + track, on: 1 });
        events.push({ time: seconds * 120, track, note: 48 + track, on: 0 });
    }
    return songFile(Array.from({ length: tracks }, (_, wave) => ({ wave, quant: 8, left: 200, right: 200 })), events);
}

test('after the end the button says Play, and Play plays from the start; the times read alike', async () => {
    const { page, problems } = await openPage(chromium.browser, server.url);
    write(join(work.dir, 'short/short.mus'), shortSong(2, 2));
    write(join(work.dir, 'short/waves.wst'), testWaveset());
    await pickFiles(page, [join(work.dir, 'short/short.mus'), join(work.dir, 'short/waves.wst')]);
    const summary = await page.$eval('article.song .summary', (p) => p.textContent);
    const batch = runNative(['-b', 'short.mus'], join(work.dir, 'short'));
    assert.ok(batch.stdout.endsWith(`: ${summary}\n`), `${summary} / ${batch.stdout}`);
    await page.click('article.song button.play');
    await page.waitForFunction(() => document.getElementById('player').dataset.loads === '1');
    assert.equal(await page.$eval('#play-pause', (button) => button.textContent), 'Pause');
    // The duration as the summary line gives it, to the nearest second.
    assert.equal(await page.$eval('#duration', (shown) => shown.textContent), summary.split(', ').pop());
    await page.waitForFunction(() => document.getElementById('player').dataset.playing === 'false', { timeout: 10000 });
    const ended = await playerData(page);
    assert.ok(Number(ended.position) >= Number(ended.duration) - 0.05, JSON.stringify(ended));
    assert.equal(await page.$eval('#play-pause', (button) => button.textContent), 'Play');
    assert.equal(await page.$eval('#time', (shown) => shown.textContent), summary.split(', ').pop());
    const valueText = await page.$eval('#seek', (seek) => seek.getAttribute('aria-valuetext'));
    assert.equal(valueText, `${summary.split(', ').pop()} of ${summary.split(', ').pop()}`);

    await page.click('#play-pause');
    assert.equal(await page.$eval('#play-pause', (button) => button.textContent), 'Pause');
    await page.waitForFunction(() => Number(document.getElementById('player').dataset.position) < 1, { timeout: 5000 });
    await page.waitForFunction(() => Number(document.getElementById('player').dataset.position) > 0.3, { timeout: 5000 });
    assert.match(await page.$eval('#seek', (seek) => seek.getAttribute('aria-valuetext')), /^0:0[01] of 0:02$/);
    assert.equal(await page.$eval('#player-error', (shown) => shown.textContent), '');
    assert.deepEqual(problems, []);
    await page.close();
});

test('a hundred plays of a 52 MB module: it still plays, the player stays in view', async () => {
    const { page, problems } = await openPage(chromium.browser, server.url);
    const folder = join(work.dir, 'large');
    write(join(folder, 'large.mus'), shortSong(5, 30));
    write(join(folder, 'waves.wst'), largeWaveset(5, 10_400_000));
    const songs = [join(folder, 'large.mus')];
    // Results enough to scroll: the player must stay in view below them.
    for (let seed = 1; seed <= 12; ++seed) {
        write(join(folder, `extra${seed}.mus`), randomSong(seed, { waves: 1 }));
        songs.push(join(folder, `extra${seed}.mus`));
    }
    await pickFiles(page, [...songs, join(folder, 'waves.wst')]);
    const size = await page.evaluate(async () => {
        const link = document.querySelector('article.song[data-path="large.mus"] a[download="large.it"]');
        return (await (await fetch(link.href)).blob()).size;
    });
    assert.ok(size > 52_000_000, `${size} bytes`);
    // Play pressed low in the list: the player shows where the button was pressed.
    await page.$$eval('button.play', (buttons) => {
        buttons[buttons.length - 1].scrollIntoView();
        buttons[buttons.length - 1].click();
    });
    await page.waitForFunction(() => Number(document.getElementById('player').dataset.loads) >= 1);
    const shown = await page.$eval('#play-pause', (button) => {
        const { top, bottom } = button.getBoundingClientRect();
        return { top, bottom, height: window.innerHeight };
    });
    assert.ok(shown.top >= 0 && shown.bottom <= shown.height, JSON.stringify(shown));
    const play = 'article.song[data-path="large.mus"] button.play';
    for (let n = 1; n <= 100; ++n) {
        await page.$eval(play, (button) => button.click());
        await page.waitForFunction((count) => Number(document.getElementById('player').dataset.loads) >= count,
                                   { timeout: 20000 }, n + 1);
    }
    await page.waitForFunction(() => Number(document.getElementById('player').dataset.position) > 0.5,
                               { timeout: 10000 });
    assert.equal(await page.$eval('#player-error', (shown) => shown.textContent), '');
    assert.equal(await page.$eval('#play-pause', (button) => button.textContent), 'Pause');
    // Scrolled to the end and to the top of the results, the bar stays at the window's bottom.
    for (const to of ['bottom', 'top']) {
        await page.evaluate((where) => window.scrollTo(0, where === 'top' ? 0 : document.body.scrollHeight), to);
        const box = await page.$eval('#play-pause', (button) => {
            const { top, bottom } = button.getBoundingClientRect();
            return { top, bottom, height: window.innerHeight };
        });
        assert.ok(box.top >= 0 && box.bottom <= box.height, `${to}: ${JSON.stringify(box)}`);
    }
    assert.deepEqual(problems, []);
    await page.close();
});

// Eight tracks, a note every 4 time units on each, held for 2: `count` events
// that still fit a module.
function longSong(count) {
    const tracks = Array.from({ length: 8 }, (_, i) => ({ wave: i % 4, quant: 16, left: 100, right: 140 }));
    const events = [];
    for (let step = 0; events.length < count; ++step) {
        for (let track = 0; track < tracks.length && events.length < count; ++track) {
            const note = 10 + ((step * 7 + track * 5) % 50);
            events.push({ time: step * 4, track, note, on: 1 });
            events.push({ time: step * 4 + 2, track, note, on: 0 });
        }
    }
    return songFile(tracks, events);
}

// Watches the page from now on: the longest gap between two frames, and every
// status text shown.
async function watchFrames(page) {
    await page.evaluate(() => {
        const watch = { longest: 0, statuses: [] };
        window.watch = watch;
        let last = performance.now();
        const frame = (now) => {
            watch.longest = Math.max(watch.longest, now - last);
            last = now;
            requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
        new MutationObserver(() => watch.statuses.push(document.getElementById('status').textContent))
            .observe(document.getElementById('status'), { childList: true, characterData: true, subtree: true });
    });
}

test('a 50 MB waveset and a song of a million events: no frame longer than 100 ms; a long batch stops', async () => {
    const folder = join(work.dir, 'load');
    write(join(folder, 'waves.wst'), largeWaveset(5, 10_000_000));
    write(join(folder, 'million.mus'), longSong(1_000_000));
    const { page, problems } = await openPage(chromium.browser, server.url);
    await watchFrames(page);
    await pickFiles(page, [join(folder, 'million.mus'), join(folder, 'waves.wst')]);
    const watched = await page.evaluate(() => window.watch);
    console.log(`the longest frame: ${watched.longest.toFixed(0)} ms`);
    assert.ok(watched.longest < 100, `a frame of ${watched.longest.toFixed(0)} ms`);
    assert.ok(watched.statuses.includes('Converting 1 of 1: million.mus'), watched.statuses.join(' | '));
    assert.equal(await page.$eval('article.song', (item) => item.dataset.status), '0');
    assert.ok(await page.$('article.waveset a[download="waves.sf2"]'));

    // Four songs with that waveset, stopped on the second: the first stays, the others are left out.
    const songs = ['a', 'b', 'c', 'd'].map((name) => join(folder, `${name}.mus`));
    for (const song of songs) write(song, longSong(200_000));
    await (await page.$('#files')).uploadFile(...songs, join(folder, 'waves.wst'));
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Converting 2 of 4: b.mus'),
                               { timeout: 30000, polling: 'mutation' });
    await page.click('#stop');
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Stopped'));
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const left = await page.$$eval('article.song', (items) => items.map((item) => [item.dataset.path, item.dataset.status]));
    assert.ok(left.length >= 1 && left.length < 4, JSON.stringify(left));
    assert.deepEqual(left[0], ['a.mus', '0']);
    assert.equal(await page.$eval('#stop', (button) => button.hidden), true);
    assert.match(await page.$eval('#status', (shown) => shown.textContent), /^Stopped: \d converted, 0 failed, \d not converted\.$/);
    assert.deepEqual(problems, []);
    await page.close();
});

test('the piano roll: the song\'s notes, the playhead at the player\'s position, a click seeks there', async () => {
    const song = join(source, 'examples/demo.mus');
    const listing = runNative(['-s', song], work.dir);
    const noteOns = listing.stdout.trim().split('\n').filter((line) => line.trim().split(/\s+/)[3] !== '0').length;
    for (const [viewport, scheme, shot] of [[{ width: 1280, height: 900 }, 'light', 'page-playing.png'],
                                            [{ width: 1280, height: 900 }, 'dark', 'page-playing-dark.png'],
                                            [{ width: 390, height: 844, isMobile: true }, 'light', 'page-playing-phone.png']]) {
        const { page, problems } = await openPage(chromium.browser, server.url, viewport);
        await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
        await pickFiles(page, [song, join(source, 'examples/waves.wst')]);
        assert.equal(await page.$eval('#roll', (roll) => roll.hidden), true, 'no roll before a play');
        await page.click('article.song button.play');
        await page.waitForFunction(() => !document.getElementById('roll').hidden &&
                                         Number(document.getElementById('player').dataset.position) > 1,
                                   { timeout: 10000 });
        assert.equal(await page.$eval('#roll', (roll) => Number(roll.dataset.notes)), noteOns);
        // Within two frames the roll draws the position the player gave.
        const followed = await page.evaluate(async () => {
            const given = Number(document.getElementById('player').dataset.position);
            const twoFrames = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
            await twoFrames();
            const roll = document.getElementById('roll');
            const drawn = Number(roll.dataset.position);
            const expected = ((drawn - Number(roll.dataset.pageStart)) / Number(roll.dataset.pageSeconds)) *
                roll.clientWidth;
            const ratio = roll.width / roll.clientWidth;
            const x = Math.round(Number(roll.dataset.playheadX) * ratio);
            const pixel = [...roll.getContext('2d').getImageData(x, Math.floor(roll.height / 2), 1, 1).data];
            return { given, drawn, playheadX: Number(roll.dataset.playheadX), expected, pixel,
                     head: getComputedStyle(roll).getPropertyValue('--roll-head').trim() };
        });
        assert.ok(followed.drawn >= followed.given && followed.drawn - followed.given < 0.1, JSON.stringify(followed));
        assert.ok(Math.abs(followed.playheadX - followed.expected) <= 1, JSON.stringify(followed));
        const head = followed.head.match(/[0-9a-f]{2}/gi).map((hex) => parseInt(hex, 16));
        assert.deepEqual(followed.pixel.slice(0, 3), head, 'the playhead is drawn where it is said to be');
        await page.screenshot({ path: saveScreenshot(shot), fullPage: false });

        // A click three quarters across seeks to the time under it.
        const box = await (await page.$('#roll')).boundingBox();
        const page0 = await page.$eval('#roll', (roll) => [Number(roll.dataset.pageStart), Number(roll.dataset.pageSeconds)]);
        await page.mouse.click(box.x + box.width * 0.75, box.y + box.height / 2);
        const target = page0[0] + 0.75 * page0[1];
        await page.waitForFunction((seconds) => {
            const at = Number(document.getElementById('player').dataset.position);
            return at >= seconds - 0.1 && at < seconds + 1;
        }, { timeout: 5000 }, target);
        assert.deepEqual(problems, []);
        await page.close();
    }
});

test('the piano roll draws a note where its time and pitch are, and nothing where there is none', async () => {
    // Two notes of one pitch, at 0 to 1 s and at 6 to 7 s, in a song of 12 s.
    const events = [[0, 1], [120, 0], [720, 1], [840, 0], [1440, 1], [1450, 0]]
        .map(([time, on]) => ({ time, track: 0, note: 60, on }));
    write(join(work.dir, 'roll/two.mus'), songFile([{ wave: 0, quant: 16, left: 200, right: 200 }], events));
    write(join(work.dir, 'roll/waves.wst'), testWaveset());
    const { page, problems } = await openPage(chromium.browser, server.url);
    await pickFiles(page, [join(work.dir, 'roll/two.mus'), join(work.dir, 'roll/waves.wst')]);
    await page.click('article.song button.play');
    await page.waitForFunction(() => !document.getElementById('roll').hidden &&
                                     Number(document.getElementById('player').dataset.position) > 0.2);
    await page.click('#play-pause');
    const columns = await page.evaluate(() => {
        const roll = document.getElementById('roll');
        const context = roll.getContext('2d');
        const back = getComputedStyle(roll).getPropertyValue('--roll-back').trim().match(/[0-9a-f]{2}/gi)
            .map((hex) => parseInt(hex, 16));
        const span = Number(roll.dataset.pageSeconds);
        // The pixels of a column at `seconds` that are neither background nor a faint line.
        const marked = (seconds) => {
            const x = Math.round(((seconds - Number(roll.dataset.pageStart)) / span) * roll.width);
            const data = context.getImageData(x, 0, 1, roll.height).data;
            let count = 0;
            for (let y = 0; y < roll.height; ++y) {
                const [r, g, b] = data.subarray(4 * y, 4 * y + 3);
                if (Math.abs(r - back[0]) + Math.abs(g - back[1]) + Math.abs(b - back[2]) > 60) ++count;
            }
            return count;
        };
        return { span, start: Number(roll.dataset.pageStart), atHalf: marked(0.5), atThree: marked(3), atSix: marked(6.5) };
    });
    assert.equal(columns.start, 0, JSON.stringify(columns));
    assert.ok(columns.atHalf > 0 && columns.atSix > 0, JSON.stringify(columns));
    assert.equal(columns.atThree, 0, JSON.stringify(columns));
    assert.deepEqual(problems, []);
    await page.close();
});

test('a player that cannot start says so on the page, and Play tries again', async () => {
    const { page } = await openPage(chromium.browser, server.url);
    // The first start of the player's audio thread fails, as when its script cannot be loaded.
    await page.evaluate(() => {
        const real = AudioWorklet.prototype.addModule;
        AudioWorklet.prototype.addModule = function failOnce() {
            AudioWorklet.prototype.addModule = real;
            return Promise.reject(new DOMException('Unable to load a worklet\'s module', 'AbortError'));
        };
    });
    await pickFiles(page, [join(source, 'examples/demo.mus'), join(source, 'examples/waves.wst')]);
    await page.click('article.song button.play');
    await page.waitForFunction(() => document.getElementById('player-error').textContent !== '', { timeout: 10000 });
    assert.match(await page.$eval('#player-error', (shown) => shown.textContent),
                 /^The player stopped: .+\. Press Play to try again\.$/);
    assert.equal(await page.$eval('#play-pause', (button) => button.textContent), 'Play');
    await page.click('#play-pause');
    await page.waitForFunction(() => Number(document.getElementById('player').dataset.position) > 0.3, { timeout: 10000 });
    assert.equal(await page.$eval('#player-error', (shown) => shown.textContent), '');
    await page.close();
});
