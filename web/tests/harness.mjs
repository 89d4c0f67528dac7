// What the web tests share: where things are, the native program they are
// compared with, a loopback server for the site and headless Chromium.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { delimiter, dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const source = process.env.DDM2IT_SOURCE ?? resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const site = process.env.DDM2IT_SITE ?? join(source, 'build/web');
export const testOutput = process.env.DDM2IT_TEST_OUTPUT ?? join(source, 'build/web-test');

// The native program: DDM2IT_NATIVE (a path from the sources), else the release build, made here when
// it is missing (the benchmark compares with an optimised program).
let native = null;
export function nativeProgram() {
    if (native) return native;
    if (process.env.DDM2IT_NATIVE) {
        native = resolve(source, process.env.DDM2IT_NATIVE);  // relative to the sources
        return native;
    }
    native = join(source, 'build/release/ddm2it');
    if (!existsSync(native)) {
        const run = (...args) => execFileSync('cmake', args, {
            cwd: source,
            stdio: ['ignore', 'inherit', 'inherit'],
            env: { ...process.env, CMAKE_BUILD_PARALLEL_LEVEL: process.env.CMAKE_BUILD_PARALLEL_LEVEL ?? '6' },
        });
        run('--preset', 'release');
        run('--build', '--preset', 'release', '--target', 'ddm2it');
    }
    return native;
}

// Runs the native program in `cwd`: { status, stdout, stderr }, the status
// as the shell sees it (255 for -1).
export function runNative(args, cwd) {
    const run = spawnSync(nativeProgram(), args, { cwd, encoding: 'latin1' });
    if (run.error) throw run.error;
    return { status: run.status, stdout: run.stdout, stderr: run.stderr };
}

export function scratch(name) {
    const made = mkdtempSync(join(tmpdir(), `ddm2it-${name}-`));
    return { dir: made, remove: () => rmSync(made, { recursive: true, force: true }) };
}

export function write(path, bytes) {
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, bytes);
}

export const read = (path) => new Uint8Array(readFileSync(path));

const types = {
    '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
    '.css': 'text/css', '.wasm': 'application/wasm', '.svg': 'image/svg+xml', '.json': 'application/json',
    '.txt': 'text/plain; charset=utf-8',
};

// Serves the site on 127.0.0.1; resolves to { url, close }.
export function serveSite(root = site) {
    const server = createServer((request, response) => {
        let path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
        if (path.endsWith('/')) path += 'index.html';
        const file = normalize(join(root, path));
        if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile()) {
            response.writeHead(404).end('not found');
            return;
        }
        response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
        response.end(readFileSync(file));
    });
    return new Promise((resolved) => server.listen(0, '127.0.0.1', () => resolved({
        url: `http://127.0.0.1:${server.address().port}/`,
        root,
        close: () => new Promise((done) => server.close(done)),
    })));
}

// Debian's Chromium, or CHROMIUM's: the first found of these on PATH.
export function chromiumPath() {
    if (process.env.CHROMIUM) return process.env.CHROMIUM;
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
        for (const folder of (process.env.PATH ?? '').split(delimiter)) {
            const candidate = join(folder, name);
            if (folder && existsSync(candidate)) return candidate;
        }
    }
    throw new Error('no Chromium found: install Debian\'s chromium or set CHROMIUM');
}

export async function launchBrowser() {
    const { default: puppeteer } = await import('puppeteer-core');
    const profile = scratch('chromium');
    const args = [
        '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
        `--user-data-dir=${profile.dir}`,
    ];
    // Chromium refuses to start as root with its sandbox.
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args });
    return {
        browser,
        close: async () => {
            await browser.close();
            profile.remove();
        },
    };
}

// Opens the page and waits for its converter.
export async function openPage(browser, url, viewport = { width: 1280, height: 900 }) {
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(String(error)));
    page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`));
    page.on('request', (request) => {
        if (!request.url().startsWith(url) && !request.url().startsWith('blob:') &&
            !request.url().startsWith('data:')) {
            problems.push(`request to another site: ${request.url()}`);
        }
    });
    await page.setViewport(viewport);
    await page.goto(url, { waitUntil: 'load' });
    await page.waitForSelector('body[data-ready="true"]');
    return { page, problems };
}

// Picks `paths` through the file input and waits for the batch to end.
export async function pickFiles(page, paths) {
    const done = await page.evaluate(() => Number(document.body.dataset.done ?? 0));
    const input = await page.$('#files');
    await input.uploadFile(...paths);
    await page.waitForFunction((before) => Number(document.body.dataset.done ?? 0) > before, { timeout: 120000 },
                               done);
}

// The bytes of the page's download link named `name` within `scope`.
export async function downloadOf(page, scope, name) {
    const base64 = await page.evaluate(async (within, file) => {
        const link = [...document.querySelectorAll(`${within} a[download]`)].find((a) => a.download === file);
        if (!link) return null;
        const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(text);
    }, scope, name);
    return base64 === null ? null : new Uint8Array(Buffer.from(base64, 'base64'));
}

export function saveScreenshot(name) {
    mkdirSync(testOutput, { recursive: true });
    return join(testOutput, name);
}

// Drops the files [[path, bytes]] on the element `target` names (or, with
// `at`, on whatever lies at that point of the window) through the browser's
// drag events, as Chromium gives a drop of folders: an item per top-level
// entry, whose file system entry lists its folder in pieces (a page cannot
// make real entries, so they are made here). Resolves to whether the page
// took the drop from the browser (its default prevented), once the batch ends.
export async function dropTree(page, files, { target = '#drop', at = null } = {}) {
    const done = await page.evaluate(() => Number(document.body.dataset.done ?? 0));
    const prevented = await page.evaluate((given, selector, point) => {
        const root = { children: new Map() };
        for (const [path, bytes] of given) {
            const parts = path.split('/');
            let folder = root;
            parts.slice(0, -1).forEach((name, i) => {
                if (!folder.children.has(name)) {
                    folder.children.set(name, { name, fullPath: `/${parts.slice(0, i + 1).join('/')}`, children: new Map() });
                }
                folder = folder.children.get(name);
            });
            const name = parts[parts.length - 1];
            const file = new File([new Uint8Array(bytes)], name);
            folder.children.set(name, { name, fullPath: `/${path}`, file });
        }
        const entryOf = (node) => (node.file
            ? { isFile: true, isDirectory: false, name: node.name, fullPath: node.fullPath,
                file: (resolve) => resolve(node.file) }
            : { isFile: false, isDirectory: true, name: node.name, fullPath: node.fullPath,
                createReader: () => {
                    // One entry a call, then none: as readEntries gives a long folder in pieces.
                    const left = [...node.children.values()].map(entryOf);
                    return { readEntries: (resolve) => setTimeout(() => resolve(left.splice(0, 1)), 0) };
                } });
        const entries = [...root.children.values()].map(entryOf);
        const transfer = new DataTransfer();
        for (const { name } of entries) transfer.items.add(new File([], name));
        let next = 0;
        DataTransferItem.prototype.webkitGetAsEntry = () => entries[next++];
        const on = point ? document.elementFromPoint(point.x, point.y) : document.querySelector(selector);
        const options = { dataTransfer: transfer, bubbles: true, cancelable: true };
        on.dispatchEvent(new DragEvent('dragover', options));
        return !on.dispatchEvent(new DragEvent('drop', options));
    }, files.map(([path, bytes]) => [path, [...bytes]]), target, at);
    await page.waitForFunction((before) => Number(document.body.dataset.done ?? 0) > before, { timeout: 120000 },
                               done);
    return prevented;
}
