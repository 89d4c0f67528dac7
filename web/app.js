// The page: reads the songs and wavesets picked or dropped, converts each
// song as batch mode would, offers every file for download and plays the
// modules.
import { loadConverter } from './ddm2it.js';
import { folderOf, isWaveset, nameOf, planBatch, withExtension } from './batch.js';
import { zipSync } from './vendor/fflate/browser.js';

const $ = (id) => document.getElementById(id);
const converterReady = loadConverter();
const urls = [];  // the object URLs of the links shown, freed when they are replaced

function show(text) {
    $('status').textContent = text;
}

function element(tag, attributes = {}, ...children) {
    const made = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes)) made.setAttribute(key, value);
    made.append(...children);
    return made;
}

function downloadLink(name, bytes, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    urls.push(url);
    return element('a', { href: url, download: name }, name);
}

function clock(seconds) {
    const whole = Math.max(0, Math.floor(seconds));
    return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// The rows option: 0 for an empty field, else the whole number typed.
function rowsOption() {
    const text = $('rows').value.trim();
    return text === '' ? 0 : Number(text);
}

// ---- Reading what was picked or dropped: [{ path, file }] ----

function picked(input) {
    return [...input.files].map((file) => ({ path: file.webkitRelativePath || file.name, file }));
}

function entriesOf(directory) {
    const reader = directory.createReader();
    return new Promise((resolve, reject) => {
        const all = [];
        const next = () => reader.readEntries((batch) => {
            if (batch.length === 0) resolve(all);
            else { all.push(...batch); next(); }
        }, reject);
        next();
    });
}

async function filesUnder(entry, into) {
    if (entry.isFile) {
        const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
        into.push({ path: entry.fullPath.replace(/^\//, ''), file });
    } else if (entry.isDirectory) {
        const children = await entriesOf(entry);
        children.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
        for (const child of children) await filesUnder(child, into);
    }
}

async function dropped(transfer) {
    const found = [];
    const items = [...(transfer.items ?? [])];
    const entries = items.map((item) => item.webkitGetAsEntry?.()).filter(Boolean);
    if (entries.length > 0) {
        for (const entry of entries) await filesUnder(entry, found);
    } else {
        for (const file of transfer.files) found.push({ path: file.name, file });
    }
    return found;
}

// ---- Converting ----

const readings = new WeakMap();  // File -> Promise<Uint8Array>

function bytesOf(file) {
    if (!readings.has(file)) readings.set(file, file.arrayBuffer().then((buffer) => new Uint8Array(buffer)));
    return readings.get(file);
}

// The zip's folder for a waveset's exports: its path without the extension.
function exportFolder(wavesetPath) {
    return withExtension(wavesetPath, '') + '/';
}

// A failure as the command line's batch prints it: one about another file
// than the song (its waveset, its MIDI file) is named after the song, the
// message following with its first letter made small.
function namedAfterSong(song, message) {
    if (message.startsWith(`Could not open ${song}: `) || message.startsWith(`Could not convert ${song}: `)) {
        return message;
    }
    return `Could not convert ${song}: ${message.charAt(0).toLowerCase()}${message.slice(1)}`;
}

async function convertAll(inputs) {
    const ddm2it = await converterReady;
    const rows = rowsOption();
    const byPath = new Map(inputs.map((input) => [input.path, input.file]));
    const plan = planBatch(inputs.map((input) => input.path));
    const results = $('results');
    for (const url of urls.splice(0)) URL.revokeObjectURL(url);
    results.replaceChildren();
    $('all-link').replaceChildren();
    $('results-panel').hidden = false;
    const archive = {};
    let converted = 0;
    let failed = 0;

    for (const [index, { song, waveset }] of plan.entries()) {
        show(`Converting ${index + 1} of ${plan.length}: ${song}`);
        // Lets the page draw between songs.
        await new Promise((resolve) => setTimeout(resolve, 0));
        const item = element('article', { class: 'item song', 'data-path': song });
        item.append(element('h3', {}, song));
        const songBytes = await bytesOf(byPath.get(song));
        const waveFile = byPath.get(waveset);
        let made;
        if (!waveFile) {
            made = { ok: false, status: 11, message: `Could not open ${waveset}: No such file or directory` };
        } else {
            const wavesBytes = await bytesOf(waveFile);
            const started = performance.now();
            made = ddm2it.convert(songBytes, wavesBytes, { songPath: song, wavesetPath: waveset, rows });
            item.dataset.milliseconds = String(performance.now() - started);
            if (made.ok) {
                const midi = ddm2it.midi(songBytes, wavesBytes, { songPath: song, wavesetPath: waveset });
                if (!midi.ok) made = midi;
                else made.midi = midi;
            }
        }
        item.dataset.status = String(made.status);
        if (!made.ok) {
            ++failed;
            item.append(element('p', { class: 'error' }, namedAfterSong(song, made.message)));
            results.append(item);
            continue;
        }
        ++converted;
        item.append(element('p', { class: 'summary' }, made.summary));
        const lines = element('details', {}, element('summary', {}, `Per-track lines (${made.lines.length})`),
                              element('pre', {}, made.lines.join('\n')));
        const play = element('button', { type: 'button', class: 'play', 'aria-label': `Play ${song}` }, 'Play');
        const module = made.module;
        play.addEventListener('click', () => playModule(song, module));
        item.append(lines, element('ul', { class: 'links' },
            element('li', {}, downloadLink(made.name, made.module, 'audio/x-it')),
            element('li', {}, downloadLink(made.midi.name, made.midi.bytes, 'audio/midi')),
            element('li', {}, play)));
        results.append(item);
        archive[withExtension(song, '.it')] = made.module;
        archive[withExtension(song, '.mid')] = made.midi.bytes;
    }

    // The wavesets given, each with its SoundFont bank and its WAV files.
    for (const { path, file } of inputs.filter((input) => isWaveset(input.path))) {
        const item = element('article', { class: 'item waveset', 'data-path': path });
        item.append(element('h3', {}, `${path} (waveset)`));
        const exported = ddm2it.exportWaves(await bytesOf(file), { wavesetPath: path });
        item.dataset.status = String(exported.status);
        if (!exported.ok) {
            item.append(element('p', { class: 'error' }, exported.message));
        } else {
            const bank = exported.files[exported.files.length - 1];
            const waves = exported.files.slice(0, -1);
            item.append(element('ul', { class: 'links' },
                element('li', {}, downloadLink(bank.name, bank.bytes, 'audio/x-soundfont'))));
            const list = element('ul', { class: 'links' });
            for (const wave of waves) list.append(element('li', {}, downloadLink(wave.name, wave.bytes, 'audio/wav')));
            item.append(element('details', {}, element('summary', {}, `WAV files (${waves.length})`), list));
            for (const made of exported.files) archive[exportFolder(path) + made.name] = made.bytes;
        }
        results.append(item);
    }

    if (converted > 1) {
        // Stored, not compressed: modules are small and it is made at once.
        const zip = zipSync(archive, { level: 0 });
        const link = downloadLink('ddm2it.zip', zip, 'application/zip');
        link.textContent = `Download all (${Object.keys(archive).length} files, zip)`;
        $('all-link').append(link);
    }
    const failures = failed === 0 ? '' : `, ${failed} failed`;
    show(`${converted} of ${plan.length} song${plan.length === 1 ? '' : 's'} converted${failures}.`);
    document.body.dataset.done = String(Number(document.body.dataset.done ?? 0) + 1);
}

async function take(inputs) {
    if (inputs.length === 0) return;
    const rows = rowsOption();
    if (!(Number.isInteger(rows) && rows >= 0 && rows <= 200)) {
        show(`Error: invalid rows per pattern: ${$('rows').value}`);
        return;
    }
    try {
        await convertAll(inputs);
    } catch (error) {
        show(`Something went wrong: ${error.message ?? error}`);
        throw error;
    }
}

// ---- The player ----

let player = null;
let playing = false;
let duration = 0;

async function makePlayer() {
    const { ChiptuneJsPlayer } = await import('./vendor/chiptune3/chiptune3.js');
    const made = new ChiptuneJsPlayer({ repeatCount: 0 });
    await new Promise((resolve) => made.onInitialized(resolve));
    made.onMetadata((meta) => {
        duration = meta.dur;
        $('duration').textContent = clock(duration);
        $('player').dataset.duration = String(duration);
        $('seek').max = String(duration);
    });
    made.onProgress((position) => {
        $('time').textContent = clock(position.pos);
        $('player').dataset.position = String(position.pos);
        $('pattern-row').textContent = `pattern ${position.pattern}, row ${position.row}`;
        if (document.activeElement !== $('seek')) $('seek').value = String(position.pos);
    });
    made.onEnded(() => setPlaying(false));
    made.onError((error) => show(`The player could not play this module (${error.type}).`));
    return made;
}

function setPlaying(on) {
    playing = on;
    $('play-pause').textContent = on ? 'Pause' : 'Play';
}

async function playModule(name, bytes) {
    player ??= await makePlayer();
    $('player').hidden = false;
    $('now-playing').textContent = name;
    $('play-pause').disabled = false;
    $('seek').disabled = false;
    player.play(bytes.slice().buffer);
    setPlaying(true);
}

$('play-pause').addEventListener('click', () => {
    if (!player) return;
    player.togglePause();
    setPlaying(!playing);
});
$('seek').addEventListener('change', () => player?.setPos(Number($('seek').value)));

// ---- Wiring ----

for (const id of ['files', 'folder']) {
    $(id).addEventListener('change', () => take(picked($(id))));
}
const drop = $('drop');
drop.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', async (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    take(await dropped(event.dataTransfer));
});

if ('serviceWorker' in navigator && window.isSecureContext) {
    navigator.serviceWorker.register('sw.js').catch(() => {});
}
converterReady.then(() => { document.body.dataset.ready = 'true'; },
                    (error) => show(`The converter did not load: ${error.message ?? error}`));

// For scripts (and the tests): the loaded converter and the folder rule.
window.ddm2it = { converterReady, folderOf, nameOf };
