// @ts-check
// --app-dir on small projects made here: which files the tree carries (the
// package's own as npm publishes them, its production dependencies as node
// finds them, links inside the project followed, each target's addons
// only), the payload and archive it is written as, and the refusals, each
// one line with exit code 2 and nothing written.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import zlib from 'node:zlib';
import { checkTreePaths, collectAppTree, MAX_WINDOWS_TREE_FOLDER, MAX_WINDOWS_TREE_PATH } from '../lib/app-tree.js';
import { PackError } from '../lib/errors.js';
import { formatSize } from '../lib/report.js';
import { readTar, treeArchive } from '../lib/tar.js';
import { nativeLibrary, writePackage } from './support/addons.js';
import { linuxBinary, writeFiles } from './support/tree.js';
import { fakeRegistry } from './support/registry.js';
import { fakeLinuxLauncher, launcherFromEnv, runtimeFixture, scratch, wexil } from './support/env.js';
import { fromEnv } from './support/run.js';
import { linuxPayload, parsePayload } from './support/payload-reader.js';

/** @param {Buffer} b */
const sha256 = (b) => crypto.createHash('sha256').update(b).digest('hex');

/**
 * A project with a dependency graph that has every case in it: a nested
 * version, a dev dependency also needed by a production one, an
 * extraneous package, an installed peer, a missing optional dependency,
 * the packer itself, and a workspace package linked into node_modules.
 * @param {string} dir
 */
function sampleProject(dir) {
  writeFiles(dir, {
    'package.json': JSON.stringify({
      name: 'sample', version: '1.2.3', bin: { sample: 'bin/cli.js' }, files: ['bin/', 'lib/'],
      // The packer among the dependencies, as a project may have it.
      dependencies: { a: '1', shared: '1', ws: '*', wexil: '0.1.0' },
      optionalDependencies: { 'not-there': '1' },
      devDependencies: { devonly: '1', 'dev-and-prod': '1' },
      peerDependencies: { peer: '1' },
    }),
    'bin/cli.js': '#!/usr/bin/env node\nrequire("a");\n',
    'lib/util.js': 'module.exports = 1;\n',
    'lib/.npmignore': 'secret.js\n',
    'lib/secret.js': 'left out by lib/.npmignore\n',
    'README.md': 'always published\n',
    'notes.txt': 'not in "files"\n',
    '.npmrc': 'never published\n',
    'packages/ws/package.json': JSON.stringify({ name: 'ws', version: '0.0.1', dependencies: { shared: '1' } }),
    'packages/ws/index.js': 'module.exports = "ws";\n',
  });
  fs.chmodSync(path.join(dir, 'bin/cli.js'), 0o755);
  const nm = path.join(dir, 'node_modules');
  writePackage(nm, { name: 'a', version: '1.0.0', dependencies: { shared: '2', 'dev-and-prod': '1' } }, { 'index.js': 'a\n' });
  writePackage(path.join(nm, 'a', 'node_modules'), { name: 'shared', version: '2.0.0' }, { 'index.js': 'shared 2\n' });
  writePackage(nm, { name: 'shared', version: '1.0.0' }, { 'index.js': 'shared 1\n' });
  writePackage(nm, { name: 'devonly', version: '1.0.0' }, { 'index.js': 'dev\n' });
  writePackage(nm, { name: 'dev-and-prod', version: '1.0.0' }, { 'index.js': 'both\n' });
  writePackage(nm, { name: 'extraneous', version: '1.0.0' }, { 'index.js': 'nobody\n' });
  writePackage(nm, { name: 'peer', version: '1.0.0' }, { 'index.js': 'peer\n' });
  writePackage(nm, { name: 'wexil', version: '0.1.0' }, { 'bin/wexil.js': 'the packer\n' });
  fs.symlinkSync('../packages/ws', path.join(nm, 'ws'));
  fs.mkdirSync(path.join(nm, '.bin'));
  fs.symlinkSync('../a/index.js', path.join(nm, '.bin', 'a'));
}

/**
 * Packs `dir` with --app-dir into `out` (for linux-amd64 the fixture
 * runtime and a stand-in launcher; for windows-amd64 the test runtime and
 * the prebuilt launcher); the run's result.
 * @param {string} dir @param {string} out @param {string[]} [more]
 * @param {import('../lib/needed.js').Target} [target]
 */
function packApp(dir, out, more = [], target = 'linux-amd64') {
  const [runtime, launcher] = target === 'linux-amd64'
    ? [runtimeFixture, fakeLinuxLauncher(path.dirname(out))]
    : [fromEnv('WEXIL_TEST_RUNTIME_WINDOWS'), launcherFromEnv(target)];
  return wexil(['pack', '--target', target, '--runtime', runtime, '--launcher', launcher, '--app-dir', dir, '--out', out, ...more]);
}

/** The files of a refused pack's output folder besides those given. @param {string} dir @param {string[]} keep */
const leftBehind = (dir, keep) => fs.readdirSync(dir).filter((n) => !keep.includes(n));

describe('the app tree of a project', () => {
  test('holds what npm publishes and the production dependencies as node finds them, and nothing else', async (t) => {
    const dir = path.join(scratch(t), 'app');
    sampleProject(dir);
    const tree = await collectAppTree({ appDir: dir, target: 'linux-amd64', entry: 'bin/cli.js' });
    assert.deepEqual(tree.files.map((f) => `${f.path} ${f.package}`), [
      'README.md sample@1.2.3',
      'bin/cli.js sample@1.2.3',
      'lib/util.js sample@1.2.3',
      'node_modules/a/index.js a@1.0.0',
      'node_modules/a/node_modules/shared/index.js shared@2.0.0',
      'node_modules/a/node_modules/shared/package.json shared@2.0.0',
      'node_modules/a/package.json a@1.0.0',
      'node_modules/dev-and-prod/index.js dev-and-prod@1.0.0',
      'node_modules/dev-and-prod/package.json dev-and-prod@1.0.0',
      'node_modules/peer/index.js peer@1.0.0',
      'node_modules/peer/package.json peer@1.0.0',
      'node_modules/shared/index.js shared@1.0.0',
      'node_modules/shared/package.json shared@1.0.0',
      // The workspace package, linked into node_modules: its files at the
      // link's path.
      'node_modules/ws/index.js ws@0.0.1',
      'node_modules/ws/package.json ws@0.0.1',
      'package.json sample@1.2.3',
    ]);
    assert.equal(tree.entry, 'bin/cli.js');
    const byPath = new Map(tree.files.map((f) => [f.path, f]));
    const cli = /** @type {import('../lib/app-tree.js').AppFile} */ (byPath.get('bin/cli.js'));
    assert.equal(cli.mode, 0o755);
    assert.equal(byPath.get('lib/util.js')?.mode, 0o644);
    assert.equal(cli.digest, sha256(fs.readFileSync(path.join(dir, 'bin/cli.js'))));
    assert.deepEqual(byPath.get('node_modules/ws/index.js')?.content, Buffer.from('module.exports = "ws";\n'));
  });

  test('is written as an app-tree payload: flags 1, the entry, sorted rows, and their archive in place of the bundle', (t) => {
    const root = scratch(t);
    const dir = path.join(root, 'app');
    sampleProject(dir);
    // A path too long for the ustar fields goes in with a PAX record.
    const deep = `lib/${'d'.repeat(90)}/${'e'.repeat(90)}/${'f'.repeat(60)}.js`;
    writeFiles(dir, { [deep]: 'deep\n' });
    const out = path.join(root, 'out');
    const r = packApp(dir, out, ['--list']);
    assert.equal(r.status, 0, r.stderr);
    const p = parsePayload(linuxPayload(fs.readFileSync(out)).payload);
    assert.equal(p.flags, 1);
    const appTree = /** @type {NonNullable<typeof p.appTree>} */ (p.appTree);
    assert.equal(appTree.entry, 'bin/cli.js');
    const paths = appTree.rows.map((row) => row.path);
    assert.deepEqual(paths, [...paths].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b))));
    assert.ok(paths.includes(deep));
    assert.equal(p.table.length, 0);

    // The archive: exactly the rows' files, in their order, each with its
    // row's size, digest and mode, and no owners or times (read by GNU tar,
    // which knows PAX records).
    const members = readTar(p.bundle.content);
    assert.deepEqual(members.map((m) => m.path), paths);
    members.forEach((m, i) => {
      assert.equal(m.type, '0');
      assert.equal(m.content.length, appTree.rows[i].size);
      assert.equal(sha256(m.content), appTree.rows[i].digest);
    });
    fs.writeFileSync(path.join(root, 'tree.tar'), p.bundle.content);
    const listed = spawnSync('tar', ['--numeric-owner', '--full-time', '-tvf', path.join(root, 'tree.tar')], { encoding: 'utf8' });
    assert.equal(listed.status, 0, listed.stderr);
    const lines = listed.stdout.trimEnd().split('\n');
    assert.deepEqual(lines.map((l) => l.split(/\s+/).slice(5).join(' ')), paths);
    lines.forEach((l, i) => {
      const [perm, owner, size, date, time] = l.split(/\s+/);
      assert.equal(perm, appTree.rows[i].mode === 0o755 ? '-rwxr-xr-x' : '-rw-r--r--', paths[i]);
      assert.equal(owner, '0/0');
      assert.equal(Number(size), appTree.rows[i].size);
      assert.equal(`${date} ${time}`, '1970-01-01 00:00:00');
    });

    // --list names each file with its package; the final line counts them.
    assert.deepEqual(r.stdout.trimEnd().split('\n'), appTree.rows.map((row) => `${row.path} (${
      row.path.startsWith('node_modules/') ? /** @type {string} */ (/^node_modules\/(?:.*\/node_modules\/)?([^/]+)/.exec(row.path)?.[1]) : 'sample'}@${
      { shared: row.path.includes('a/node_modules') ? '2.0.0' : '1.0.0', ws: '0.0.1', sample: '1.2.3' }[/** @type {string} */ (
        /^node_modules\/(?:.*\/node_modules\/)?([^/]+)/.exec(row.path)?.[1] ?? 'sample')] ?? '1.0.0'})`));
    const bytes = appTree.rows.reduce((n, row) => n + row.size, 0);
    assert.equal(r.stderr, `wexil: wrote ${out} (linux-amd64, ${formatSize(fs.statSync(out).size)}; app tree of ${paths.length} files, ${formatSize(bytes)})\n`);

    // The same inputs give the same bytes.
    const again = path.join(root, 'again');
    assert.equal(packApp(dir, again).status, 0);
    assert.ok(fs.readFileSync(again).equals(fs.readFileSync(out)));
  });

  test('takes the entry from --entry, else "bin", else "main", and the output\'s name from the package', (t) => {
    const root = scratch(t);
    const dir = path.join(root, 'app');
    writeFiles(dir, {
      'package.json': JSON.stringify({ name: '@scope/tool', version: '1.0.0', main: 'main.js' }),
      'main.js': 'main\n', 'other.js': 'other\n',
    });
    const entryOf = (/** @type {string[]} */ more) => {
      const r = wexil(['pack', '--target', 'linux-amd64', '--runtime', runtimeFixture, '--launcher', fakeLinuxLauncher(root),
        '--app-dir', 'app', ...more], { cwd: root });
      assert.equal(r.status, 0, r.stderr);
      return parsePayload(linuxPayload(fs.readFileSync(path.join(root, 'tool'))).payload).appTree?.entry;
    };
    assert.equal(entryOf([]), 'main.js');
    assert.equal(entryOf(['--entry', './other.js']), 'other.js');
    const pkg = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
    fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ ...pkg, bin: { tool: 'other.js' } }));
    assert.equal(entryOf([]), 'other.js');
    // The "wexil" field of the project names it as the flag does.
    fs.writeFileSync(path.join(root, 'package.json'), JSON.stringify({ name: 'outer', version: '1.0.0', wexil: { 'app-dir': 'app', entry: 'main.js' } }));
    const r = wexil(['pack', '--target', 'linux-amd64', '--runtime', runtimeFixture, '--launcher', fakeLinuxLauncher(root)], { cwd: root });
    assert.equal(r.status, 0, r.stderr);
    assert.equal(parsePayload(linuxPayload(fs.readFileSync(path.join(root, 'outer'))).payload).appTree?.entry, 'main.js');
  });

  test('leaves out the outputs of the pack when they lie in the app directory', (t) => {
    const root = scratch(t);
    const dir = path.join(root, 'app');
    writeFiles(dir, { 'package.json': JSON.stringify({ name: 'inplace', version: '1.0.0', main: 'index.js' }), 'index.js': '1\n' });
    // The second names the same output through a link to the folder.
    fs.symlinkSync(dir, path.join(root, 'via'));
    for (const [round, more] of /** @type {[number, string[]][]} */ ([[1, []], [2, ['--out', path.join(root, 'via', 'inplace')]]])) {
      const r = wexil(['pack', '--target', 'linux-amd64', '--runtime', runtimeFixture, '--launcher', fakeLinuxLauncher(dir),
        '--app-dir', '.', '--list', ...more], { cwd: dir });
      assert.equal(r.status, 0, r.stderr);
      assert.deepEqual(r.stdout.split('\n').filter(Boolean).map((l) => l.split(' ')[0]),
        ['fake-launcher', 'index.js', 'package.json'], `round ${round}`);
    }
  });
});

describe('addons in the app tree', () => {
  /**
   * A package that loads its addon through node-gyp-build, with prebuilds
   * for both targets and, optionally, a host build in build/Release.
   * @param {string} nm @param {{ prebuilds?: boolean, hostBuild?: boolean }} what
   */
  function gypPackage(nm, { prebuilds = true, hostBuild = false }) {
    /** @type {Record<string, string | Buffer>} */
    const files = { 'index.js': "module.exports = require('node-gyp-build')(__dirname);\n" };
    if (prebuilds) {
      files['prebuilds/linux-x64/addon.node'] = linuxBinary();
      files['prebuilds/darwin-arm64/addon.node'] = Buffer.from('not for any target here');
      files['prebuilds/win32-ia32/addon.node'] = Buffer.from('not for any target here');
    }
    if (hostBuild) files['build/Release/addon.node'] = linuxBinary();
    const dir = writePackage(nm, { name: 'gyp', version: '3.0.0', dependencies: { 'node-gyp-build': '4' } }, files);
    writePackage(nm, { name: 'node-gyp-build', version: '4.8.0' }, { 'index.js': 'loader\n' });
    return dir;
  }

  /** @param {string} dir */
  function appWith(dir) {
    writeFiles(dir, { 'package.json': JSON.stringify({ name: 'addon-app', version: '1.0.0', main: 'index.js', dependencies: { gyp: '3' } }), 'index.js': '1\n' });
    return path.join(dir, 'node_modules');
  }

  test('keeps only the target\'s prebuilds, and a host build only for the host\'s target', async (t) => {
    const dir = scratch(t);
    const nm = appWith(dir);
    const pkg = gypPackage(nm, { hostBuild: true });
    nativeLibrary('windows-amd64', path.join(pkg, 'prebuilds', 'win32-x64', 'addon.node'));
    /** @param {import('../lib/needed.js').Target} target */
    const addons = async (target) => (await collectAppTree({ appDir: dir, target, entry: 'index.js' })).files
      .map((f) => f.path).filter((p) => p.startsWith('node_modules/gyp/') && !p.endsWith('.js') && !p.endsWith('.json'));
    assert.deepEqual(await addons('linux-amd64'), [
      'node_modules/gyp/build/Release/addon.node', 'node_modules/gyp/prebuilds/linux-x64/addon.node']);
    assert.deepEqual(await addons('windows-amd64'), ['node_modules/gyp/prebuilds/win32-x64/addon.node']);
  });

  test('refuses a host-only build packed for another target, in one line', async (t) => {
    const dir = scratch(t);
    gypPackage(appWith(dir), { prebuilds: false, hostBuild: true });
    // The other system, and this one on another processor.
    for (const target of /** @type {const} */ (['windows-amd64', 'linux-arm64'])) {
      await assert.rejects(collectAppTree({ appDir: dir, target, entry: 'index.js' }), (err) => {
        assert.ok(err instanceof PackError);
        assert.equal(err.message, `the native addon of gyp@3.0.0 (build/Release/addon.node) is a Linux x86-64 library, built on install for this host, and the package ships no build for ${target}; pack on ${target}, or use a version of gyp with prebuilt binaries for ${target}`);
        return true;
      }, target);
    }
  });

  test('swaps the host\'s platform package of a napi-rs package for the target\'s, installed or cached', async (t) => {
    const dir = scratch(t);
    writeFiles(dir, { 'package.json': JSON.stringify({ name: 'napi-app', version: '1.0.0', main: 'index.js', dependencies: { '@x/crc': '1.0.0' } }), 'index.js': '1\n' });
    const nm = path.join(dir, 'node_modules');
    const optional = { '@x/crc-linux-x64-gnu': '1.0.0', '@x/crc-win32-x64-msvc': '1.0.0', '@x/crc-darwin-arm64': '1.0.0' };
    writePackage(nm, { name: '@x/crc', version: '1.0.0', optionalDependencies: optional }, { 'index.js': 'loader\n' });
    // Each platform package says where npm installs it, as napi-rs's do.
    writePackage(nm, { name: '@x/crc-linux-x64-gnu', version: '1.0.0', main: 'crc.linux-x64-gnu.node', os: ['linux'], cpu: ['x64'], libc: ['glibc'] },
      { 'crc.linux-x64-gnu.node': linuxBinary() });
    // The Windows package, not installed here and in no lockfile, is
    // fetched by the registry's integrity, as it is for --entry.
    const cacheRoot = path.join(dir, 'pack-cache');
    const winDir = path.join(dir, 'win-pkg', 'package');
    writePackage(path.dirname(winDir), { name: 'package', version: '1.0.0' });
    fs.writeFileSync(path.join(winDir, 'package.json'), JSON.stringify({ name: '@x/crc-win32-x64-msvc', version: '1.0.0', main: 'crc.win32-x64-msvc.node', os: ['win32'], cpu: ['x64'] }));
    nativeLibrary('windows-amd64', path.join(winDir, 'crc.win32-x64-msvc.node'));
    const tgz = path.join(dir, 'win.tgz');
    assert.equal(spawnSync('tar', ['-czf', tgz, '-C', path.dirname(winDir), 'package']).status, 0);
    fakeRegistry(t, dir).publish('@x/crc-win32-x64-msvc', '1.0.0', fs.readFileSync(tgz));

    /** @param {import('../lib/needed.js').Target} target */
    const platformFiles = async (target) => (await collectAppTree({ appDir: dir, target, entry: 'index.js', cacheRoot })).files
      .map((f) => `${f.path} ${f.package}`).filter((l) => l.startsWith('node_modules/@x/crc-'));
    assert.deepEqual(await platformFiles('linux-amd64'), [
      'node_modules/@x/crc-linux-x64-gnu/crc.linux-x64-gnu.node @x/crc-linux-x64-gnu@1.0.0',
      'node_modules/@x/crc-linux-x64-gnu/package.json @x/crc-linux-x64-gnu@1.0.0',
    ]);
    assert.deepEqual(await platformFiles('windows-amd64'), [
      'node_modules/@x/crc-win32-x64-msvc/crc.win32-x64-msvc.node @x/crc-win32-x64-msvc@1.0.0',
      'node_modules/@x/crc-win32-x64-msvc/package.json @x/crc-win32-x64-msvc@1.0.0',
    ]);
  });
});

describe('tree paths', () => {
  // Each row: the paths, the target, the one line (null: accepted).
  /** @type {[string[], import('../lib/needed.js').Target, string | null][]} */
  const cases = [
    [['a/../b.js'], 'linux-amd64', 'the app file "a/../b.js" cannot be carried: it has a ".." component'],
    [['./a.js'], 'linux-amd64', 'the app file "./a.js" cannot be carried: it has a "." component'],
    [['a//b.js'], 'linux-amd64', 'the app file "a//b.js" cannot be carried: it has an empty component'],
    [['/a.js'], 'linux-amd64', 'the app file "/a.js" cannot be carried: it has an empty component'],
    [['a/b:c.js'], 'linux-amd64', 'the app file "a/b:c.js" cannot be carried: the name "b:c.js" holds a \'\\\' or \':\''],
    [['a\\b.js'], 'windows-amd64', 'the app file "a\\\\b.js" cannot be carried: the name "a\\\\b.js" holds a \'\\\' or \':\''],
    [['lib/con.js'], 'linux-amd64', null],
    [['lib/con.js'], 'windows-amd64', 'the app file "lib/con.js" cannot be carried: the name "con.js" cannot be a file name on windows-amd64: a device name on Windows'],
    [['lib./a.js'], 'windows-amd64', 'the app file "lib./a.js" cannot be carried: the name "lib." cannot be a file name on windows-amd64: Windows drops a dot or space at the end of a name'],
    [['a?.js'], 'windows-amd64', 'the app file "a?.js" cannot be carried: the name "a?.js" cannot be a file name on windows-amd64: it holds one of < > " | ? * or a control character'],
    [['README.md', 'readme.md'], 'linux-amd64', null],
    [['README.md', 'readme.md'], 'windows-amd64', 'the app files "README.md" and "readme.md" differ only in letter case, which windows-amd64 cannot hold apart'],
    [['Lib/a.js', 'lib/b.js'], 'windows-amd64', 'the app folders "Lib" and "lib" differ only in letter case, which windows-amd64 cannot hold apart'],
    [['a', 'a/b'], 'linux-amd64', 'the app path "a" is a file, and a folder of "a"\'s files too'],
    // Letters beyond ASCII fold as Windows folds them.
    [['É.js', 'é.js'], 'windows-amd64', 'the app files "\\xc3\\x89.js" and "\\xc3\\xa9.js" differ only in letter case, which windows-amd64 cannot hold apart'],
    [['É.js', 'é.js'], 'linux-amd64', null],
    [[`p/${'x'.repeat(MAX_WINDOWS_TREE_PATH - 2)}`], 'windows-amd64', null],
    [[`p/${'x'.repeat(MAX_WINDOWS_TREE_PATH - 1)}`], 'windows-amd64', `the app file "p/${'x'.repeat(MAX_WINDOWS_TREE_PATH - 1)}" cannot be carried: it is ${MAX_WINDOWS_TREE_PATH + 1} characters long, and no cache on Windows can hold more than ${MAX_WINDOWS_TREE_PATH} below its root (MAX_PATH); shorten it`],
    [[`p/${'x'.repeat(MAX_WINDOWS_TREE_PATH)}`], 'linux-amd64', null],
    [[`${'x'.repeat(MAX_WINDOWS_TREE_FOLDER)}/a`], 'windows-amd64', null],
    [[`${'x'.repeat(MAX_WINDOWS_TREE_FOLDER + 1)}/a`], 'windows-amd64', `the app file "${'x'.repeat(MAX_WINDOWS_TREE_FOLDER + 1)}/a" cannot be carried: its folder is ${MAX_WINDOWS_TREE_FOLDER + 1} characters long, and no cache on Windows can make one of more than ${MAX_WINDOWS_TREE_FOLDER} below its root (MAX_PATH); shorten it`],
  ];
  for (const [paths, target, line] of cases) {
    test(`${JSON.stringify(paths).slice(0, 60)} for ${target}: ${line === null ? 'carried' : 'refused'}`, () => {
      if (line === null) return checkTreePaths(paths, target);
      assert.throws(() => checkTreePaths(paths, target), (err) => err instanceof PackError && err.message === line);
    });
  }

  test('a path over the ustar fields goes in with a PAX record, one within them without', () => {
    const files = [`${'a'.repeat(150)}/${'b'.repeat(99)}`, `${'a'.repeat(160)}/b`, 'short'].map((p) => ({ path: p, mode: 0o644, content: Buffer.from(p) }));
    const tar = treeArchive(files);
    assert.deepEqual(readTar(tar).map((m) => [m.type, m.path]), files.map((f) => ['0', f.path]));
    // The first fits prefix and name; the second needs the PAX record.
    const types = [];
    for (let at = 0; at < tar.length && tar[at] !== 0; ) {
      types.push(String.fromCharCode(tar[at + 156]));
      const size = parseInt(tar.toString('latin1', at + 124, at + 135), 8);
      at += 512 + Math.ceil(size / 512) * 512;
    }
    assert.deepEqual(types, ['0', 'x', '0', '0']);
    // GNU tar reads the same names.
    const r = spawnSync('tar', ['-tf', '-'], { input: tar, encoding: 'utf8' });
    assert.deepEqual(r.stdout.trimEnd().split('\n'), files.map((f) => f.path));
    assert.equal(zlib.gzipSync(tar).length > 0, true);
  });
});

describe('--app-dir refusals', () => {
  /**
   * Each row: a name, and setup(root, app) making the case in the sample
   * project at `app` and giving { more: extra arguments, line, target
   * (linux-amd64 unless given) }.
   * @type {[string, (root: string, app: string) => { more?: string[], line: string,
   *   target?: import('../lib/needed.js').Target }][]}
   */
  const rows = [
    ['with --bundle', () => ({ more: ['--bundle', runtimeFixture], line: 'give either --app-dir or --bundle, not both' })],
    ['an entry npm does not publish', () => ({ more: ['--entry', 'notes.txt'],
      line: 'the entry "notes.txt" is not among the app\'s files (npm pack leaves it out; see "files" and .npmignore)' })],
    ['an entry outside the app directory', () => ({ more: ['--entry', '../outside.js'],
      line: 'the entry "../outside.js" lies outside the app directory "APP"' })],
    // A package's own folder outside may be linked (tree-links.test.js);
    // another project's installed package may not.
    ['a link to an installed package outside the project', (root, app) => {
      writePackage(path.join(root, 'store', 'node_modules'), { name: 'elsewhere' }, { 'index.js': '1\n' });
      fs.rmSync(path.join(app, 'node_modules', 'peer'), { recursive: true });
      fs.symlinkSync(path.join(root, 'store', 'node_modules', 'elsewhere'), path.join(app, 'node_modules', 'peer'));
      return { line: `the link "node_modules/peer" in the app directory points outside it (to "${root}/store/node_modules/elsewhere"); only links inside the app directory, and links to a package's own folder, are carried` };
    }],
    ['a link inside a package pointing outside', (root, app) => {
      fs.writeFileSync(path.join(root, 'secret.txt'), 'secret\n');
      fs.symlinkSync(path.join(root, 'secret.txt'), path.join(app, 'node_modules', 'shared', 'data.txt'));
      return { line: `the link "node_modules/shared/data.txt" in the app directory points outside it (to "${root}/secret.txt"); only links inside the app directory, and links to a package's own folder, are carried` };
    }],
    ['a link to a folder that holds it', (_root, app) => {
      fs.symlinkSync('.', path.join(app, 'node_modules', 'shared', 'loop'));
      return { line: 'the link "node_modules/shared/loop" in the app directory points to a folder that holds it' };
    }],
    ['a dependency that is not installed', (_root, app) => {
      fs.rmSync(path.join(app, 'node_modules', 'a'), { recursive: true });
      return { line: 'the dependency "a" of the app is not installed in the app directory; run npm install there first' };
    }],
    ['a file name the file-name rule refuses', (_root, app) => {
      fs.writeFileSync(path.join(app, 'node_modules', 'shared', 'a\\b.js'), '1\n');
      return { line: 'the app file "node_modules/shared/a\\\\b.js" cannot be carried: the name "a\\\\b.js" holds a \'\\\' or \':\'' };
    }],
    ['a build made on install for this host, packed for Windows', (_root, app) => {
      const pkg = JSON.parse(fs.readFileSync(path.join(app, 'package.json'), 'utf8'));
      fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({ ...pkg, dependencies: { ...pkg.dependencies, native: '1' } }));
      writePackage(path.join(app, 'node_modules'), { name: 'native', version: '2.0.0', gypfile: true }, { 'build/Release/native.node': linuxBinary() });
      return { target: 'windows-amd64',
        line: 'the native addon of native@2.0.0 (build/Release/native.node) is a Linux x86-64 library, built on install for this host, and the package ships no build for windows-amd64; pack on windows-amd64, or use a version of native with prebuilt binaries for windows-amd64' };
    }],
    ['two names that differ only in letter case, for Windows', (_root, app) => {
      writeFiles(path.join(app, 'node_modules', 'shared'), { 'README.md': '1\n', 'readme.md': '2\n' });
      return { target: 'windows-amd64',
        line: 'the app files "node_modules/shared/README.md" and "node_modules/shared/readme.md" differ only in letter case, which windows-amd64 cannot hold apart' };
    }],
    ['a device name, for Windows', (_root, app) => {
      writeFiles(path.join(app, 'node_modules', 'shared'), { 'aux.js': '1\n' });
      return { target: 'windows-amd64',
        line: 'the app file "node_modules/shared/aux.js" cannot be carried: the name "aux.js" cannot be a file name on windows-amd64: a device name on Windows' };
    }],
    ['a path no Windows cache can hold', (_root, app) => {
      const deep = `${'d'.repeat(70)}/${'e'.repeat(70)}/f.js`;
      writeFiles(path.join(app, 'node_modules', 'shared'), { [deep]: '1\n' });
      const p = `node_modules/shared/${deep}`;
      return { target: 'windows-amd64',
        line: `the app file "${p}" cannot be carried: it is ${p.length} characters long, and no cache on Windows can hold more than ${MAX_WINDOWS_TREE_PATH} below its root (MAX_PATH); shorten it` };
    }],
    ['an app directory without package.json', (_root, app) => {
      fs.rmSync(path.join(app, 'package.json'));
      return { line: `the app directory "${app}" has no package.json` };
    }],
  ];
  for (const [name, setup] of rows) {
    test(name, (t) => {
      const root = scratch(t);
      const app = path.join(root, 'app');
      sampleProject(app);
      const { more = [], line, target } = setup(root, app);
      const outDir = path.join(root, 'out');
      fs.mkdirSync(outDir);
      const out = path.join(outDir, 'app');
      const r = packApp(app, out, more, target);
      assert.equal(r.stderr, `wexil: ${line.replace('APP', app)}\n`);
      assert.equal(r.status, 2);
      assert.equal(r.stdout, '');
      assert.deepEqual(leftBehind(outDir, ['fake-launcher']), [], 'nothing written');
    });
  }
});
