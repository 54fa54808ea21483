// @ts-check
// The app tree packed for the other target: each package's platform
// packages chosen as npm chooses them on the target (by their os, cpu and
// libc fields, installed ones by their package.json, the others by the
// lockfile), fetched from the packer's cache when not installed and placed
// where npm would place them, their executables still executable.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { collectAppTree } from '../lib/app-tree.js';
import { PackError } from '../lib/errors.js';
import { writePackage } from './support/addons.js';
import { scratch } from './support/env.js';
import { fakeRegistry } from './support/registry.js';
import { keepFetched, linuxBinary, packageArchive, windowsBinary, writeFiles } from './support/tree.js';

/** @typedef {import('../lib/targets.js').Target} Target */

// Every package a tree needs is installed, kept in the test's cache or
// served by a stand-in for npm; a fetch that goes wrong fails at once
// instead of asking the registry.
process.env.npm_config_registry = 'http://127.0.0.1:9/';

/**
 * The files of the tree below node_modules/ as "path mode", for `target`.
 * @param {string} dir @param {Target} target @param {string} cacheRoot
 */
async function treeOf(dir, target, cacheRoot) {
  const tree = await collectAppTree({ appDir: dir, target, entry: 'index.js', cacheRoot });
  return tree.files.filter((f) => f.path.startsWith('node_modules/'))
    .map((f) => `${f.path} ${f.mode.toString(8)}`);
}

/**
 * A project installed on Linux whose packages load platform packages:
 * "esb" as esbuild does (@esb/<platform>-<arch>, an executable each), "lcss"
 * as napi-rs packages do; the lockfile names every alternative with its
 * fields, the Windows one of lcss nested at another version, and the
 * packer's cache holds the Windows ones as npm would fetch them.
 * @param {string} dir @param {string} cacheRoot
 */
function linuxInstalledProject(dir, cacheRoot) {
  writeFiles(dir, {
    'package.json': JSON.stringify({ name: 'app', version: '1.0.0', main: 'index.js', dependencies: { esb: '0.2.0', lcss: '^1.0.0' } }),
    'index.js': 'require("esb"); require("lcss");\n',
  });
  const nm = path.join(dir, 'node_modules');
  const esbPlatforms = { '@esb/darwin-arm64': '0.2.0', '@esb/linux-x64': '0.2.0', '@esb/win32-x64': '0.2.0' };
  writePackage(nm, { name: 'esb', version: '0.2.0', optionalDependencies: esbPlatforms }, { 'lib/main.js': 'esb\n' });
  writePackage(nm, { name: '@esb/linux-x64', version: '0.2.0', os: ['linux'], cpu: ['x64'] }, { 'bin/esb': linuxBinary() });
  fs.chmodSync(path.join(nm, '@esb/linux-x64/bin/esb'), 0o755);
  const lcssPlatforms = { 'lcss-linux-x64-gnu': '1.0.0', 'lcss-linux-x64-musl': '1.0.0', 'lcss-win32-x64-msvc': '^1.0.0' };
  writePackage(nm, { name: 'lcss', version: '1.0.0', optionalDependencies: lcssPlatforms }, { 'index.js': 'lcss\n' });
  writePackage(nm, { name: 'lcss-linux-x64-gnu', version: '1.0.0', os: ['linux'], cpu: ['x64'], libc: ['glibc'] },
    { 'lcss.linux-x64-gnu.node': linuxBinary() });
  const esbWin = keepFetched(cacheRoot, dir, { name: '@esb/win32-x64', version: '0.2.0', os: ['win32'], cpu: ['x64'] },
    { 'esb.exe': windowsBinary() }, ['esb.exe']);
  const lcssWin = keepFetched(cacheRoot, dir, { name: 'lcss-win32-x64-msvc', version: '1.0.1', os: ['win32'], cpu: ['x64'] },
    { 'lcss.win32-x64-msvc.node': windowsBinary() });
  const optional = { optional: true };
  const registry = (/** @type {string} */ name, /** @type {string} */ version) =>
    ({ version, resolved: `https://registry.npmjs.org/${name}/-/${name.split('/').pop()}-${version}.tgz` });
  fs.writeFileSync(path.join(dir, 'package-lock.json'), JSON.stringify({
    lockfileVersion: 3,
    packages: {
      '': { name: 'app', version: '1.0.0' },
      'node_modules/esb': { ...registry('esb', '0.2.0'), optionalDependencies: esbPlatforms },
      'node_modules/@esb/darwin-arm64': { ...registry('@esb/darwin-arm64', '0.2.0'), os: ['darwin'], cpu: ['arm64'], ...optional },
      'node_modules/@esb/linux-x64': { ...registry('@esb/linux-x64', '0.2.0'), os: ['linux'], cpu: ['x64'], ...optional },
      'node_modules/@esb/win32-x64': { ...registry('@esb/win32-x64', '0.2.0'), integrity: esbWin, os: ['win32'], cpu: ['x64'], ...optional },
      'node_modules/lcss': { ...registry('lcss', '1.0.0'), optionalDependencies: lcssPlatforms },
      'node_modules/lcss-linux-x64-gnu': { ...registry('lcss-linux-x64-gnu', '1.0.0'), os: ['linux'], cpu: ['x64'], libc: ['glibc'], ...optional },
      'node_modules/lcss-linux-x64-musl': { ...registry('lcss-linux-x64-musl', '1.0.0'), os: ['linux'], cpu: ['x64'], libc: ['musl'], ...optional },
      'node_modules/lcss/node_modules/lcss-win32-x64-msvc': { ...registry('lcss-win32-x64-msvc', '1.0.1'), integrity: lcssWin,
        os: ['win32'], cpu: ['x64'], ...optional },
    },
  }));
}

describe('platform packages in the app tree', () => {
  test('are the target\'s by their fields: installed ones by their package.json, the others by the lockfile, fetched and placed where it says', async (t) => {
    const dir = scratch(t);
    const cacheRoot = path.join(dir, 'pack-cache');
    linuxInstalledProject(dir, cacheRoot);
    assert.deepEqual(await treeOf(dir, 'linux-amd64', cacheRoot), [
      'node_modules/@esb/linux-x64/bin/esb 755',
      'node_modules/@esb/linux-x64/package.json 644',
      'node_modules/esb/lib/main.js 644',
      'node_modules/esb/package.json 644',
      'node_modules/lcss-linux-x64-gnu/lcss.linux-x64-gnu.node 644',
      'node_modules/lcss-linux-x64-gnu/package.json 644',
      'node_modules/lcss/index.js 644',
      'node_modules/lcss/package.json 644',
    ]);
    assert.deepEqual(await treeOf(dir, 'windows-amd64', cacheRoot), [
      'node_modules/@esb/win32-x64/esb.exe 755',
      'node_modules/@esb/win32-x64/package.json 644',
      'node_modules/esb/lib/main.js 644',
      'node_modules/esb/package.json 644',
      'node_modules/lcss/index.js 644',
      'node_modules/lcss/node_modules/lcss-win32-x64-msvc/lcss.win32-x64-msvc.node 644',
      'node_modules/lcss/node_modules/lcss-win32-x64-msvc/package.json 644',
      'node_modules/lcss/package.json 644',
    ]);
  });

  test('a required dependency npm would not install on the target is refused in one line', async (t) => {
    const dir = scratch(t);
    writeFiles(dir, {
      'package.json': JSON.stringify({ name: 'app', version: '1.0.0', main: 'index.js', dependencies: { 'only-linux': '1.0.0' } }),
      'index.js': '1\n',
    });
    writePackage(path.join(dir, 'node_modules'), { name: 'only-linux', version: '1.0.0', os: ['linux'] }, { 'index.js': '1\n' });
    assert.deepEqual(await treeOf(dir, 'linux-amd64', path.join(dir, 'pack-cache')),
      ['node_modules/only-linux/index.js 644', 'node_modules/only-linux/package.json 644']);
    await assert.rejects(treeOf(dir, 'windows-amd64', path.join(dir, 'pack-cache')), (err) => err instanceof PackError && err.message ===
      'the dependency "only-linux" of the app is for another platform than windows-amd64 (by its "os", "cpu" or "libc" field); npm would not install it there');
  });

  test('a platform package fetched for the target keeps its executable\'s mode', async (t) => {
    const dir = scratch(t);
    const cacheRoot = path.join(dir, 'pack-cache');
    // Installed on Windows: only the Windows package is there.
    writeFiles(dir, {
      'package.json': JSON.stringify({ name: 'app', version: '1.0.0', main: 'index.js', dependencies: { tool: '1.0.0' } }),
      'index.js': 'require("tool")\n',
    });
    const nm = path.join(dir, 'node_modules');
    const optional = { '@x/tool-linux-x64-gnu': '1.0.0', '@x/tool-win32-x64-msvc': '1.0.0' };
    writePackage(nm, { name: 'tool', version: '1.0.0', optionalDependencies: optional }, { 'main.js': 'loader\n' });
    writePackage(nm, { name: '@x/tool-win32-x64-msvc', version: '1.0.0', os: ['win32'], cpu: ['x64'] }, { 'tool.exe': windowsBinary() });
    // No lockfile: fetched by the registry's own integrity.
    const registry = fakeRegistry(t, dir);
    registry.publish('@x/tool-linux-x64-gnu', '1.0.0', packageArchive(dir,
      { name: '@x/tool-linux-x64-gnu', version: '1.0.0', os: ['linux'], cpu: ['x64'], libc: ['glibc'] },
      { 'bin/tool': linuxBinary(), 'README.md': 'readme\n' }, ['bin/tool']));
    assert.deepEqual(await treeOf(dir, 'linux-amd64', cacheRoot), [
      'node_modules/@x/tool-linux-x64-gnu/README.md 644',
      'node_modules/@x/tool-linux-x64-gnu/bin/tool 755',
      'node_modules/@x/tool-linux-x64-gnu/package.json 644',
      'node_modules/tool/main.js 644',
      'node_modules/tool/package.json 644',
    ]);
  });
});
