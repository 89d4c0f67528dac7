// The page: reads the songs and wavesets picked or dropped, has worker.js
// convert each song as batch mode would, offers every file for download,
// plays the modules and draws the song being played.
import { folderOf, nameOf, pathOrder, planBatch } from './batch.js';
import { ModulePlayer } from './player.js';
import { PianoRoll } from './roll.js';

const $ = (id) => document.getElementById(id);
const urls = [];  // the object URLs of the links shown, freed when they are replaced

function show(text, { error = false } = {}) {
    $('status').textContent = text;
    $('status').classList.toggle('error', error);
}

function element(tag, attributes = {}, ...children) {
    const made = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes)) made.setAttribute(key, value);
    made.append(...children);
    return made;
}

function downloadLink(name, blob) {
    const url = URL.createObjectURL(blob);
    urls.push(url);
    return element('a', { href: url, download: name }, name);
}

// Whole seconds as "m:ss"; `round` takes the nearest second, as the summary
// line's duration does, else the seconds begun.
function clock(seconds, { round = false } = {}) {
    const whole = Math.max(0, round ? Math.round(seconds) : Math.floor(seconds));
    return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// The rows field as -r reads its value: { rows } (0 for an empty field, which
// chooses them from the song's length), or { message } with the command
// line's words. Leading zeros change nothing; 0 is refused, as -r 0 is.
function rowsOption() {
    const text = $('rows').value.trim();
    if (text === '') return { rows: 0 };
    const rows = /^[0-9]+$/.test(text) ? Number(text) : NaN;
    if (rows >= 1 && rows <= 200) return { rows };
    return { message: `Error: invalid rows per pattern: ${text}` };
}

// ---- Reading what was picked or dropped: [{ path, file }] ----

function picked(input) {
    const files = [...input.files].map((file) => ({ path: file.webkitRelativePath || file.name, file }));
    return files.sort((a, b) => pathOrder(a.path, b.path));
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

// ---- The worker ----

let worker = null;
let workerReady = null;

function startWorker() {
    worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
    workerReady = new Promise((resolve, reject) => {
        worker.addEventListener('message', function ready({ data }) {
            if (data.type !== 'ready' && data.type !== 'failed') return;
            worker.removeEventListener('message', ready);
            if (data.type === 'ready') resolve();
            else reject(new Error(data.message));
        });
        worker.addEventListener('error', (event) => reject(new Error(event.message || 'the converter did not load')));
    });
    worker.addEventListener('message', ({ data }) => onWorkerMessage(data));
    return workerReady;
}

// ---- Converting ----

let inputs = [];       // the files of the last pick or drop
let batch = null;      // the batch being converted: { id, plan, items, converted, failed, done }
let batchCount = 0;
let shownRows = null;  // the rows option of the results shown

// Words a musician reads for a song that failed; the command line's
// message, when there is one, follows in the page's error style.
function explanation(entry, made, plan) {
    const folder = folderOf(entry.song);
    if (made.problem === 'several') {
        const names = plan.wavesets.filter(({ path }) => !path.includes('/')).map(({ path }) => path);
        return {
            advice: `Several wavesets were picked without their folders (${names.join(', ')}), so which one ` +
                    `${entry.song} uses cannot be told. Drop the games' folders on the page instead, or pick ` +
                    'one waveset with the songs.',
        };
    }
    if (made.problem === 'missing' && folder === '') {
        return { advice: `No waveset was picked with ${entry.song}: pick its waves.wst with it, or drop its ` +
                         'game\'s whole folder on the page.' };
    }
    if (made.problem === 'missing') {
        return {
            advice: `The folder ${folder} has no waves.wst: add the game's waveset to it, named waves.wst.`,
            // Batch mode's line: named after the song, as the failure is about another file.
            message: `Could not convert ${entry.song}: could not open ${entry.waveset}: No such file or directory`,
        };
    }
    if (made.status === 1) {
        return { advice: `${nameOf(entry.song)} is not a song that can be read: it may be damaged, or another ` +
                         'kind of file.', message: made.message };
    }
    if (made.status === 11) {
        return { advice: `The waveset ${entry.waveset} cannot be read: it may be damaged.`, message: made.message };
    }
    return { message: made.message };
}

function songItem(entry) {
    const item = element('article', { class: 'item song', 'data-path': entry.song });
    item.append(element('h3', {}, entry.song));
    return item;
}

function showSong(item, entry, made) {
    item.dataset.status = String(made.status);
    item.dataset.milliseconds = String(made.milliseconds ?? 0);
    if (!made.ok) {
        const { advice, message } = explanation(entry, made, batch.plan);
        if (advice) item.append(element('p', { class: message ? 'advice' : 'error' }, advice));
        if (message) item.append(element('p', { class: 'error' }, message));
        return false;
    }
    item.append(element('p', { class: 'summary' }, made.summary));
    const lines = element('details', {}, element('summary', {}, `Per-track lines (${made.lines.length})`),
                          element('pre', {}, made.lines.join('\n')));
    const play = element('button', { type: 'button', class: 'play', 'aria-label': `Play ${entry.song}` }, 'Play');
    const song = inputs[entry.index].file;
    play.addEventListener('click', () => playModule(entry.song, made.module, { file: song, speed: made.speed }));
    item.append(lines, element('ul', { class: 'links' },
        element('li', {}, downloadLink(made.name, made.module)),
        element('li', {}, downloadLink(made.midi.name, made.midi.blob)),
        element('li', {}, play)));
    return true;
}

function showWaveset({ path }, made) {
    const item = element('article', { class: 'item waveset', 'data-path': path });
    item.append(element('h3', {}, `${path} (waveset)`));
    item.dataset.status = String(made.status);
    if (!made.ok) {
        item.append(element('p', { class: 'advice' }, `The waveset ${path} cannot be read: it may be damaged.`),
                    element('p', { class: 'error' }, made.message));
    } else {
        const bank = made.files[made.files.length - 1];
        const waves = made.files.slice(0, -1);
        item.append(element('ul', { class: 'links' }, element('li', {}, downloadLink(bank.name, bank.blob))));
        const list = element('ul', { class: 'links' });
        for (const wave of waves) list.append(element('li', {}, downloadLink(wave.name, wave.blob)));
        item.append(element('details', {}, element('summary', {}, `WAV files (${waves.length})`), list));
    }
    $('results').append(item);
}

function clearResults() {
    for (const url of urls.splice(0)) URL.revokeObjectURL(url);
    $('results').replaceChildren();
    $('all-link').replaceChildren();
    setStale(false);
}

function setStale(stale) {
    $('results-panel').classList.toggle('stale', stale);
    $('results').inert = stale;
    $('all-link').inert = stale;
    $('stale-note').hidden = !stale;
}

function finished() {
    document.body.dataset.done = String(Number(document.body.dataset.done ?? 0) + 1);
}

function doneText({ plan, converted, failed }) {
    const count = plan.songs.length;
    const failures = failed === 0 ? '' : `, ${failed} failed`;
    const other = plan.passedOver.length;
    const passed = other === 0 ? '' : ` ${other} other file${other === 1 ? '' : 's'} (not songs) passed over.`;
    return `${converted} of ${count} song${count === 1 ? '' : 's'} converted${failures}.${passed}`;
}

function onWorkerMessage(data) {
    if (data.type === 'notes') {
        if (nowPlaying?.name === data.path && data.song) roll.show(data.song, duration);
        return;
    }
    if (!batch || data.batch !== batch.id) return;
    const entry = batch.plan.songs[data.at];
    if (data.type === 'song') {
        show(`Converting ${data.at + 1} of ${batch.plan.songs.length}: ${data.path}`);
    } else if (data.type === 'song-done') {
        if (showSong(batch.items[data.at], entry, data.made)) ++batch.converted;
        else ++batch.failed;
    } else if (data.type === 'waveset-done') {
        showWaveset(batch.plan.wavesets[data.at], data.made);
    } else if (data.type === 'done' || data.type === 'failed') {
        if (data.zip) {
            const link = downloadLink('ddm2it.zip', data.zip.blob);
            link.textContent = `Download all (${data.zip.count} files, zip)`;
            $('all-link').append(link);
        }
        if (data.type === 'failed') show(`Something went wrong: ${data.message}`, { error: true });
        else show(doneText(batch));
        endBatch();
    }
}

function endBatch() {
    batch = null;
    $('stop').hidden = true;
    finished();
}

// Converts what was last picked or dropped with the rows of the field.
async function convertInputs() {
    if (inputs.length === 0) return;
    const option = rowsOption();
    if (option.message) {
        rowsRefused(option.message);
        finished();
        return;
    }
    stopBatch({ quietly: true });
    clearResults();
    const plan = planBatch(inputs.map(({ path }) => path));
    $('results-panel').hidden = false;
    if (plan.clash) {
        // As batch mode: nothing is made.
        show(`${plan.clash}. Rename one of the two songs and pick them again.`, { error: true });
        finished();
        return;
    }
    if (plan.songs.length === 0 && plan.wavesets.length === 0) {
        show('There are no songs (*.mus) or wavesets (*.wst) among these files.', { error: true });
        finished();
        return;
    }
    shownRows = option.rows;
    batch = { id: ++batchCount, plan, items: [], converted: 0, failed: 0 };
    for (const entry of plan.songs) {
        const item = songItem(entry);
        batch.items.push(item);
        $('results').append(item);
    }
    $('stop').hidden = false;
    show(plan.songs.length > 0 ? `Converting 1 of ${plan.songs.length}: ${plan.songs[0].song}` : 'Exporting the waves');
    try {
        await workerReady;
    } catch (error) {
        show(`The converter did not load: ${error.message}`, { error: true });
        endBatch();
        return;
    }
    worker.postMessage({ batch: batch.id, files: inputs.map(({ file }) => file), plan, rows: option.rows });
}

function stopBatch({ quietly = false } = {}) {
    if (!batch) return;
    const { converted, failed } = batch;
    const left = batch.plan.songs.length - converted - failed;
    for (const item of batch.items) if (item.dataset.status === undefined) item.remove();
    batch = null;
    worker.terminate();
    startWorker();
    $('stop').hidden = true;
    if (!quietly) {
        show(`Stopped: ${converted} converted, ${failed} failed, ${left} not converted.`);
        finished();
    }
}

function rowsRefused(message) {
    $('rows-error').textContent = message;
    $('rows').setAttribute('aria-invalid', 'true');
    if ($('results').childElementCount > 0) setStale(true);
}

function take(given) {
    if (given.length === 0) return;
    inputs = given;
    convertInputs();
}

// ---- The player ----

let player = null;
let playing = false;
let duration = 0;
let position = 0;
const roll = new PianoRoll($('roll'), { onSeek: (seconds) => seekTo(seconds) });

function setPlaying(on) {
    playing = on;
    $('play-pause').textContent = on ? 'Pause' : 'Play';
    $('player').dataset.playing = String(on);
}

function showPosition(seconds) {
    position = seconds;
    // At the end, the time shown is the duration as shown.
    const shown = seconds >= duration - 0.05 ? clock(duration, { round: true }) : clock(seconds);
    $('time').textContent = shown;
    $('player').dataset.position = String(seconds);
    if (document.activeElement !== $('seek')) $('seek').value = String(seconds);
    $('seek').setAttribute('aria-valuetext', `${shown} of ${clock(duration, { round: true })}`);
}

function playerFailed(message) {
    setPlaying(false);
    $('player-error').textContent = `The player stopped: ${message}. Press Play to try again.`;
}

function makePlayer() {
    return new ModulePlayer({
        onLoaded(seconds) {
            duration = seconds;
            $('player').dataset.loads = String(Number($('player').dataset.loads ?? 0) + 1);
            $('duration').textContent = clock(duration, { round: true });
            $('player').dataset.duration = String(duration);
            $('seek').max = String(duration);
            roll.setDuration(duration);
            showPosition(0);
        },
        onPosition(position) {
            showPosition(position.seconds);
            $('pattern-row').textContent = `pattern ${position.pattern}, row ${position.row}`;
        },
        onEnded() {
            setPlaying(false);
            showPosition(duration);
        },
        onError: playerFailed,
    });
}

let nowPlaying = null;  // { name, module (Blob), song: { file, speed } }

async function playModule(name, module, song) {
    player ??= makePlayer();
    if (nowPlaying?.module !== module) {
        roll.hide();
        worker.postMessage({ notes: song.file, path: name, speed: song.speed });
    }
    nowPlaying = { name, module, song };
    roll.follow(() => position);
    $('player').hidden = false;
    document.body.classList.add('with-player');
    $('player-error').textContent = '';
    $('now-playing').textContent = name;
    $('play-pause').disabled = false;
    $('seek').disabled = false;
    setPlaying(true);
    try {
        await player.play(await module.arrayBuffer());
    } catch (error) {
        playerFailed(error.message ?? String(error));
    }
}

$('play-pause').addEventListener('click', () => {
    if (!player || !nowPlaying) return;
    if (playing) {
        player.pause();
        setPlaying(false);
    } else if ($('player-error').textContent !== '') {
        playModule(nowPlaying.name, nowPlaying.module, nowPlaying.song);
    } else {
        player.resume();
        setPlaying(true);
    }
});
function seekTo(seconds) {
    player?.seek(seconds);
    showPosition(seconds);
}
$('seek').addEventListener('change', () => seekTo(Number($('seek').value)));

// ---- Wiring ----

for (const id of ['files', 'folder']) {
    $(id).addEventListener('change', () => take(picked($(id))));
    // Emptied as its dialog opens, so that picking the same files again is a
    // change too.
    $(id).addEventListener('click', () => { $(id).value = ''; });
}
$('rows').addEventListener('input', () => {
    $('rows-error').textContent = '';
    $('rows').removeAttribute('aria-invalid');
});
$('rows').addEventListener('change', () => {
    const option = rowsOption();
    if (option.message) rowsRefused(option.message);
    else if (inputs.length > 0 && (option.rows !== shownRows || $('results-panel').classList.contains('stale'))) {
        convertInputs();
    } else setStale(false);
});
$('stop').addEventListener('click', () => stopBatch());

// Files dropped anywhere on the page are taken, never opened by the browser.
const drop = $('drop');
window.addEventListener('dragover', (event) => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
    drop.classList.add('over');
});
window.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) drop.classList.remove('over');
});
window.addEventListener('drop', async (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    if (event.dataTransfer) take(await dropped(event.dataTransfer));
});

if ('serviceWorker' in navigator && window.isSecureContext) {
    navigator.serviceWorker.register('sw.js').catch(() => {});
}
startWorker().then(() => { document.body.dataset.ready = 'true'; },
                   (error) => show(`The converter did not load: ${error.message}`, { error: true }));

// For scripts (and the tests): the converter on this thread, loaded when
// first asked for, and the folder rule.
let converterHere = null;
window.ddm2it = {
    get converterReady() {
        converterHere ??= import('./ddm2it.js').then(({ loadConverter }) => loadConverter());
        return converterHere;
    },
    folderOf,
    nameOf,
};
