// @ts-check
// Linked packages in the app tree (an npm workspace, a "file:" dependency
// outside the app directory): carried as the files npm would publish from
// their own folders, never the rest of those folders; their own installed
// dependencies found as node finds them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { collectAppTree } from '../lib/app-tree.js';
import { PackError } from '../lib/errors.js';
import { writePackage } from './support/addons.js';
import { scratch } from './support/env.js';
import { linuxBinary, writeFiles } from './support/tree.js';

// What a package's folder holds besides what npm publishes from it.
const unpublished = {
  '.env': 'TOKEN=secret\n',
  '.npmrc': '//registry.npmjs.org/:_authToken=secret\n',
  '.git/config': '[remote "origin"]\n',
  'notes.txt': 'work in progress\n',
};

/**
 * An app at root/app with the workspace package packages/ws and the
 * "file:" dependency root/shared beside it, each linked into node_modules
 * and holding `unpublished`, and each with a dependency installed in its
 * own node_modules.
 * @param {string} root
 */
function linkedProject(root) {
  const app = path.join(root, 'app');
  writeFiles(app, {
    'package.json': JSON.stringify({ name: 'app', version: '1.0.0', main: 'index.js', files: ['index.js'], workspaces: ['packages/*'],
      dependencies: { ws: '1.0.0', shared: 'file:../shared' } }),
    'index.js': 'require("ws"); require("shared");\n',
  });
  // "files" names what ws publishes; shared leaves the rest out by .gitignore.
  writeFiles(path.join(app, 'packages', 'ws'), {
    'package.json': JSON.stringify({ name: 'ws', version: '1.0.0', files: ['index.js'], dependencies: { 'ws-dep': '1' } }),
    'index.js': 'ws\n', ...unpublished,
  });
  writePackage(path.join(app, 'packages', 'ws', 'node_modules'), { name: 'ws-dep', version: '1.0.0' }, { 'index.js': 'ws-dep\n', '.env': 'installed\n' });
  writeFiles(path.join(root, 'shared'), {
    'package.json': JSON.stringify({ name: 'shared', version: '2.0.0', dependencies: { 'shared-dep': '1' } }),
    'index.js': 'shared\n', '.gitignore': '.env\nnotes.txt\n', ...unpublished,
  });
  writePackage(path.join(root, 'shared', 'node_modules'), { name: 'shared-dep', version: '1.0.0' }, { 'index.js': 'shared-dep\n' });
  fs.mkdirSync(path.join(app, 'node_modules'));
  fs.symlinkSync('../packages/ws', path.join(app, 'node_modules', 'ws'));
  fs.symlinkSync('../../shared', path.join(app, 'node_modules', 'shared'));
  return app;
}

test('a linked package is carried as the files npm publishes from its folder, inside the app directory or beside it', async (t) => {
  const root = scratch(t);
  const app = linkedProject(root);
  const tree = await collectAppTree({ appDir: app, target: 'linux-amd64', entry: 'index.js', cacheRoot: path.join(root, 'pack-cache') });
  assert.deepEqual(tree.files.map((f) => `${f.path} ${f.package}`), [
    'index.js app@1.0.0',
    'node_modules/shared/index.js shared@2.0.0',
    'node_modules/shared/node_modules/shared-dep/index.js shared-dep@1.0.0',
    'node_modules/shared/node_modules/shared-dep/package.json shared-dep@1.0.0',
    'node_modules/shared/package.json shared@2.0.0',
    'node_modules/ws/index.js ws@1.0.0',
    // An installed dependency is carried as installed.
    'node_modules/ws/node_modules/ws-dep/.env ws-dep@1.0.0',
    'node_modules/ws/node_modules/ws-dep/index.js ws-dep@1.0.0',
    'node_modules/ws/node_modules/ws-dep/package.json ws-dep@1.0.0',
    'node_modules/ws/package.json ws@1.0.0',
    'package.json app@1.0.0',
  ]);
});

test('a linked package built on install carries its build for this host, and refuses another target in one line', async (t) => {
  const root = scratch(t);
  const app = linkedProject(root);
  const ws = path.join(app, 'packages', 'ws');
  fs.writeFileSync(path.join(ws, 'binding.gyp'), '{ "targets": [] }\n');
  fs.writeFileSync(path.join(ws, 'package.json'), JSON.stringify({ name: 'ws', version: '1.0.0', files: ['index.js', 'binding.gyp'] }));
  writeFiles(ws, { 'build/Release/ws.node': linuxBinary(), 'build/Release/obj.target/ws.o': 'object\n', 'build/Makefile': 'all:\n' });
  /** @param {import('../lib/targets.js').Target} target */
  const collect = (target) => collectAppTree({ appDir: app, target, entry: 'index.js', cacheRoot: path.join(root, 'pack-cache') });
  assert.deepEqual((await collect('linux-amd64')).files.map((f) => f.path).filter((p) => p.startsWith('node_modules/ws/')), [
    'node_modules/ws/binding.gyp',
    'node_modules/ws/build/Release/ws.node',
    'node_modules/ws/index.js',
    'node_modules/ws/package.json',
  ]);
  await assert.rejects(collect('windows-amd64'), (err) => err instanceof PackError && err.message ===
    'the native addon of ws@1.0.0 (build/Release/ws.node) is a Linux x86-64 library, built on install for this host, and the package ships no build for windows-amd64; pack on windows-amd64, or use a version of ws with prebuilt binaries for windows-amd64');
});

test('a published file of a linked package that links outside its folder is refused in one line', async (t) => {
  const root = scratch(t);
  const app = linkedProject(root);
  fs.writeFileSync(path.join(root, 'secret.txt'), 'secret\n');
  fs.rmSync(path.join(root, 'shared', 'index.js'));
  fs.symlinkSync(path.join(root, 'secret.txt'), path.join(root, 'shared', 'index.js'));
  // Were a link among the files npm lists, the tree refuses it by its path
  // there. (Each package here publishes these two.)
  const listFiles = async () => ['index.js', 'package.json'];
  await assert.rejects(collectAppTree({ appDir: app, target: 'linux-amd64', entry: 'index.js', cacheRoot: path.join(root, 'pack-cache'), listFiles }),
    (err) => err instanceof PackError && err.message ===
      `the link "node_modules/shared/index.js" in the app directory points outside it (to "${root}/secret.txt"); only links inside the app directory, and links to a package's own folder, are carried`);
});
