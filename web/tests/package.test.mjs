// The npm package as its users get it: ddm2it-VERSION.tgz installed offline
// into a scratch project, its example converted there by a program of that
// project and compared with the native program's module, and its TypeScript
// declarations against what the installed module gives.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { basename, delimiter, join } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { read, runNative, scratch, source, write } from './harness.mjs';

const version = process.env.DDM2IT_VERSION ??
    /project\(ddm2it VERSION ([0-9.]+)/.exec(readFileSync(join(source, 'CMakeLists.txt'), 'utf8'))[1];
const tarball = process.env.DDM2IT_NPM_TARBALL ?? join(source, `build/web-build/ddm2it-${version}.tgz`);
const npm = process.env.DDM2IT_NPM ?? 'npm';

let project;
let installed;
before(() => {
    project = scratch('package');
    write(join(project.dir, 'package.json'), JSON.stringify({ name: 'scratch', private: true, type: 'module' }));
    copyFileSync(tarball, join(project.dir, basename(tarball)));
    // Offline, with a cache of its own: the package must need nothing else.
    execFileSync(npm, ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error',
                       '--cache', join(project.dir, '.npm'), `./${basename(tarball)}`],
                 { cwd: project.dir, stdio: ['ignore', 'inherit', 'inherit'] });
    installed = join(project.dir, 'node_modules/ddm2it');
});
after(() => project.remove());

test(`npm pack gives ddm2it-${version}.tgz: the module, the core, the declarations, and no dependencies`, () => {
    assert.equal(basename(tarball), `ddm2it-${version}.tgz`);
    const listed = execFileSync('tar', ['-tzf', tarball], { encoding: 'utf8' }).trim().split('\n').sort();
    assert.deepEqual(listed, ['LICENSE', 'README.md', 'ddm2it-core.js', 'ddm2it-core.wasm', 'ddm2it.d.ts',
                              'ddm2it.js', 'package.json'].map((file) => `package/${file}`));
    const manifest = JSON.parse(readFileSync(join(installed, 'package.json'), 'utf8'));
    assert.equal(manifest.name, 'ddm2it');
    assert.equal(manifest.version, version);
    assert.equal(manifest.types, './ddm2it.d.ts');
    for (const kind of ['dependencies', 'peerDependencies', 'optionalDependencies']) {
        assert.equal(Object.keys(manifest[kind] ?? {}).length, 0, kind);
    }
    assert.deepEqual(read(join(installed, 'LICENSE')), read(join(source, 'LICENSE')));
});

test('a program of the project converts the example with the package as the command line does', () => {
    // The example's files under the names the program and the command line are given.
    for (const file of ['demo.mus', 'waves.wst']) copyFileSync(join(source, 'examples', file), join(project.dir, file));
    writeFileSync(join(project.dir, 'convert.mjs'), `
import { readFile, writeFile } from 'node:fs/promises';
import { loadConverter } from 'ddm2it';
const ddm2it = await loadConverter();
const song = await readFile('demo.mus');
const waves = await readFile('waves.wst');
const paths = { songPath: 'demo.mus', wavesetPath: 'waves.wst' };
const made = ddm2it.convert(song, waves, paths);
if (!made.ok) {
    console.log(made.message);
    process.exit(made.status & 255);
}
for (const line of made.lines) console.log(line);
await writeFile(made.name, made.module);
const midi = ddm2it.midi(song, waves, paths);
await writeFile('midi-' + midi.name, midi.bytes);
console.error(ddm2it.version);
`);
    // Plain node, as users run it: no flags, no NODE_PATH.
    const env = { ...process.env };
    delete env.NODE_PATH;
    const program = spawnSync(process.execPath, ['convert.mjs'], { cwd: project.dir, encoding: 'latin1', env });
    assert.equal(program.status, 0, program.stderr);
    assert.equal(program.stderr.trim(), version);

    const native = runNative(['-w', 'waves.wst', '-m', 'native.mid', 'demo.mus', 'native.it'], project.dir);
    assert.equal(native.status, 0, native.stdout);
    assert.equal(program.stdout, native.stdout, 'the per-track lines');
    assert.deepEqual(read(join(project.dir, 'demo.it')), read(join(project.dir, 'native.it')), 'the module');
    assert.deepEqual(read(join(project.dir, 'midi-demo.mid')), read(join(project.dir, 'native.mid')), 'MIDI');
});

// The members of each interface the declarations export: { Name: [member] },
// those of the interfaces it extends included.
function declaredInterfaces(text) {
    const found = {};
    const extended = {};
    const blocks = /^export interface (\w+)(?: extends ([\w, ]+))? \{\n([\s\S]*?)^\}/gm;
    for (const [, name, parents, body] of text.matchAll(blocks)) {
        found[name] = [...body.matchAll(/^ {4}(?:readonly )?(\w+)\??[:(]/gm)].map(([, member]) => member);
        extended[name] = parents ? parents.split(',').map((parent) => parent.trim()) : [];
    }
    const all = (name) => [...found[name], ...extended[name].flatMap(all)];
    return Object.fromEntries(Object.keys(found).map((name) => [name, all(name).sort()]));
}

test('the declarations name every export, call and result field, and nothing else', async () => {
    const text = readFileSync(join(installed, 'ddm2it.d.ts'), 'utf8');
    const ddm2itModule = await import(pathToFileURL(join(installed, 'ddm2it.js')));
    const declaredExports = [...text.matchAll(/^export (?:declare )?(?:function|const|class) (\w+)/gm)]
        .map(([, name]) => name);
    assert.deepEqual(declaredExports.sort(), Object.keys(ddm2itModule).sort());

    const declared = declaredInterfaces(text);
    const converter = await ddm2itModule.loadConverter();
    const calls = Object.getOwnPropertyNames(Object.getPrototypeOf(converter)).filter((name) => name !== 'constructor');
    assert.deepEqual(declared.Converter, calls.sort());

    const song = read(join(source, 'examples/demo.mus'));
    const waves = read(join(source, 'examples/waves.wst'));
    const fields = (made) => Object.keys(made).sort();
    const results = [
        ['Conversion', converter.convert(song, waves)],
        ['Listing', converter.listEvents(song)],
        ['Midi', converter.midi(song, waves)],
        ['WaveExport', converter.exportWaves(waves)],
        ['Failure', converter.convert(song.subarray(0, 9), waves)],
        ['Failure', converter.convert(song, waves, { rows: 201 })],
        ['MadeFile', converter.exportWaves(waves).files[0]],
    ];
    for (const [name, made] of results) assert.deepEqual(fields(made), declared[name], name);
    assert.equal(results[0][1].module.constructor, Uint8Array);
});

// tsc, where TypeScript is installed: a program typed against the package.
const tsc = process.env.PATH.split(delimiter).map((dir) => join(dir, 'tsc')).find((path) => existsSync(path));
test('a TypeScript program type-checks against the declarations', { skip: tsc ? false : 'no tsc here' }, () => {
    writeFileSync(join(project.dir, 'check.ts'), `
import { loadConverter, type Conversion, type Failure } from 'ddm2it';
const ddm2it = await loadConverter();
const made: Conversion | Failure = ddm2it.convert(new Uint8Array(0), new ArrayBuffer(0), { songPath: 'a.mus', rows: 0 });
const text: string = made.ok ? made.summary + made.lines.join('') + made.module.length : made.message;
const seconds: number = made.ok ? (made.rowsPlayed * made.speed) / 64 : made.status;
const files = ddm2it.exportWaves(new Uint8Array(0));
const names: string[] = files.ok ? files.files.map((file) => file.name) : [];
export { text, seconds, names };
`);
    const run = spawnSync(tsc, ['--noEmit', '--strict', '--target', 'es2022', '--module', 'nodenext',
                                '--moduleResolution', 'nodenext', 'check.ts'], { cwd: project.dir, encoding: 'utf8' });
    assert.equal(run.status, 0, run.stdout + run.stderr);
});
