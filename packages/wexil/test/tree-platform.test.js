// @ts-check
// The app tree packed for the other target: each package's platform
// packages chosen as npm chooses them on the target (by their os, cpu and
// libc fields, installed ones by their package.json, the others by the
// lockfile), fetched from the packer's cache when not installed and placed
// where npm would place them, their executables still executable.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';
import { collectAppTree } from '../lib/app-tree.js';
import { writePackage } from './support/addons.js';
import { scratch } from './support/env.js';
import { keepFetched, linuxBinary, windowsBinary, writeFiles } from './support/tree.js';

/** @typedef {import('../lib/targets.js').Target} Target */

/**
 * The files of the tree below node_modules/ as "path mode", for `target`.
 * @param {string} dir @param {Target} target @param {string} cacheRoot
 */
async function treeOf(dir, target, cacheRoot) {
  const tree = await collectAppTree({ appDir: dir, target, entry: 'index.js', cacheRoot });
  return tree.files.filter((f) => f.path.startsWith('node_modules/'))
    .map((f) => `${f.path} ${f.mode.toString(8)}`);
}

describe('platform packages in the app tree', () => {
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
    keepFetched(cacheRoot, dir, { name: '@x/tool-linux-x64-gnu', version: '1.0.0', os: ['linux'], cpu: ['x64'], libc: ['glibc'] },
      { 'bin/tool': linuxBinary(), 'README.md': 'readme\n' }, ['bin/tool']);
    assert.deepEqual(await treeOf(dir, 'linux-amd64', cacheRoot), [
      'node_modules/@x/tool-linux-x64-gnu/README.md 644',
      'node_modules/@x/tool-linux-x64-gnu/bin/tool 755',
      'node_modules/@x/tool-linux-x64-gnu/package.json 644',
      'node_modules/tool/main.js 644',
      'node_modules/tool/package.json 644',
    ]);
  });
});
