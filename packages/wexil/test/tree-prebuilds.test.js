// @ts-check
// A node-gyp-build package's prebuilds in the app tree: only the folders
// and files node-gyp-build would load on the target, by its own rules.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { collectAppTree } from '../lib/app-tree.js';
import { writePackage } from './support/addons.js';
import { scratch } from './support/env.js';
import { linuxBinary, windowsBinary, writeFiles } from './support/tree.js';

test('a node-gyp-build package carries the prebuilds node-gyp-build loads on the target', async (t) => {
  // Each row: a file of the package, whether it is carried for
  // linux-amd64, for windows-amd64 and for linux-arm64 (the files in the
  // folders for arm64 alone are arm64 builds).
  /** @type {[string, boolean, boolean, boolean][]} */
  const rows = [
    ['prebuilds/linux-x64/addon.glibc.node', true, false, false],
    ['prebuilds/linux-x64/addon.musl.node', false, false, false],
    ['prebuilds/linux-x64/addon.napi.node', true, false, false],
    ['prebuilds/linux-x64/addon.node.napi.node', true, false, false],
    ['prebuilds/linux-x64/addon.electron.napi.node', false, false, false],
    ['prebuilds/linux-x64/addon.node-webkit.abi115.node', false, false, false],
    // Any ABI: the runtime's is chosen among them when the addon loads.
    ['prebuilds/linux-x64/addon.abi115.uv1.node', true, false, false],
    ['prebuilds/linux-x64/addon.uv2.node', false, false, false],
    ['prebuilds/linux-x64/addon.armv7.node', false, false, false],
    // A tag node-gyp-build does not know is no reason to leave a build out.
    ['prebuilds/linux-x64/addon.napi.lto.node', true, false, false],
    ['prebuilds/linux-x64/libhelper.so.1', true, false, false],
    ['prebuilds/linux-arm64+x64/addon.napi.node', true, false, false],
    ['prebuilds/linux-x64abc/addon.node', false, false, false],
    ['prebuilds/linux-x64-musl/addon.node', false, false, false],
    ['prebuilds/linuxmusl-x64/addon.node', false, false, false],
    ['prebuilds/linux-x64.node', false, false, false],
    // node-gyp-build takes glibc for the C library on Windows too.
    ['prebuilds/win32-x64/argon2.glibc.node', false, true, false],
    ['prebuilds/win32-x64/argon2.musl.node', false, false, false],
    ['prebuilds/win32-x64/addon.napi.node', false, true, false],
    ['prebuilds/win32-ia32/addon.napi.node', false, false, false],
    ['prebuilds/darwin-x64+arm64/addon.napi.node', false, false, false],
    // On arm64 node-gyp-build sees ARM version 8.
    ['prebuilds/linux-arm64/addon.napi.node', false, false, true],
    ['prebuilds/linux-arm64/addon.armv8.node', false, false, true],
    ['prebuilds/linux-arm64/addon.armv7.node', false, false, false],
    ['prebuilds/linux-arm64/addon.glibc.node', false, false, true],
    ['prebuilds/linux-arm64/addon.musl.node', false, false, false],
  ];
  const dir = scratch(t);
  writeFiles(dir, {
    'package.json': JSON.stringify({ name: 'app', version: '1.0.0', main: 'index.js', dependencies: { gyp: '1.0.0' } }),
    'index.js': 'require("gyp")\n',
  });
  const nm = path.join(dir, 'node_modules');
  /** @type {Record<string, Buffer>} */
  const files = {};
  for (const [file] of rows)
    files[file] = file.includes('/win32-') ? windowsBinary() : file.includes('/linux-arm64/') ? linuxBinary(183) : linuxBinary();
  writePackage(nm, { name: 'gyp', version: '1.0.0', dependencies: { 'node-gyp-build': '4.8.0' } }, files);
  writePackage(nm, { name: 'node-gyp-build', version: '4.8.0' }, { 'index.js': 'loader\n' });
  for (const [target, column] of /** @type {const} */ ([['linux-amd64', 1], ['windows-amd64', 2], ['linux-arm64', 3]])) {
    const tree = await collectAppTree({ appDir: dir, target, entry: 'index.js', cacheRoot: path.join(dir, 'pack-cache') });
    const carried = tree.files.map((f) => f.path).filter((p) => p.startsWith('node_modules/gyp/prebuilds/'))
      .map((p) => p.slice('node_modules/gyp/'.length));
    assert.deepEqual(carried, rows.filter((row) => row[column]).map(([file]) => file).sort(), target);
  }
});
