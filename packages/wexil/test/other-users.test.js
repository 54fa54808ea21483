// @ts-check
// Two users of one Linux machine, as root runs them with setpriv (no
// accounts needed): another user plants folders named like the packer's
// temporaries in the folders a pack shares with others (the system's
// temporary folder, the output's folder), and swaps a subfolder of each
// for a link to the victim's files and back, over and over, while the
// victim packs. The victim's pack removes nothing of the victim's; its own
// temporaries lie in its cache's private folder, which no one else can
// write. Without root the test is skipped.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import zlib from 'node:zlib';
import { treeArchive } from '../lib/tar.js';
import { bundleFixture, fakeLinuxLauncher, scratch, wexilBin } from './support/env.js';

const setpriv = ['/usr/bin/setpriv', '/bin/setpriv'].find((f) => fs.existsSync(f));
const skip = process.getuid?.() !== 0 ? 'needs root, to run as two other users through setpriv'
  : setpriv === undefined ? 'needs setpriv (util-linux)' : false;
const attacker = 4101;
const victim = 4102;

/** @param {number} uid */
const as = (uid) => [/** @type {string} */ (setpriv), `--reuid=${uid}`, `--regid=${uid}`, '--clear-groups'];

// The other users must be able to run this packer: a checkout in a home
// only root may enter cannot be run by them.
const unreadable = skip === false &&
  spawnSync(as(victim)[0], [...as(victim).slice(1), process.execPath, wexilBin, '--help'], { stdio: 'ignore' }).status !== 0
  ? `another user cannot run the packer at ${wexilBin} (a folder above it is closed to others)` : false;

// A process id that no longer runs, as a packer that was killed left.
const deadPid = spawnSync(process.execPath, ['-e', '']).pid;

// Plants each folder (a file and a subfolder "sub" of files in it), then
// swaps each "sub" for a link to VICTIM and back, each swap one rename,
// until STOP exists: a remover that looked at "sub" as a folder may list
// and remove through the link. What a remover takes is planted again.
const swapper = `
const fs = require('fs'), path = require('path');
const [victim, stop, ...planted] = process.argv.slice(1);
for (const p of planted) {
  // Open to all, so that a remover that followed the link would not be
  // stopped by the folder's permissions first.
  fs.mkdirSync(path.join(p, 'sub'), { recursive: true });
  fs.chmodSync(p, 0o777);
  fs.writeFileSync(path.join(p, 'x'), 'x');
  for (let i = 0; i < 5; i++) fs.writeFileSync(path.join(p, 'sub', 'f' + i), 'f');
  fs.symlinkSync(victim, path.join(p, 'link'));
  fs.symlinkSync(victim, path.join(p, 'sub.link'));
}
fs.writeFileSync(stop + '.planted', '');
while (!fs.existsSync(stop)) {
  for (const p of planted) {
    const at = (n) => path.join(p, n);
    try { fs.symlinkSync(victim, at('sub.link')); } catch {}
    try { fs.mkdirSync(at('sub')); } catch {}
    try {
      fs.renameSync(at('sub'), at('sub.real'));
      fs.renameSync(at('sub.link'), at('sub'));
      fs.renameSync(at('sub'), at('sub.link'));
      fs.renameSync(at('sub.real'), at('sub'));
    } catch {}
  }
}
`;

// A stand-in for npm that packs a runtime, refusing a call that could run
// scripts.
const fakeNpm = `#!/usr/bin/env node
const fs = require('fs'), path = require('path');
const args = process.argv.slice(2);
if (!args.includes('--ignore-scripts')) process.exit(1);
const dest = args[args.indexOf('--pack-destination') + 1];
fs.copyFileSync(process.env.FAKE_NPM_TGZ, path.join(dest, 'node.tgz'));
process.stdout.write(JSON.stringify([{ filename: 'node.tgz' }]));
`;

/** Every path under `root`, sorted. @param {string} root */
function listing(root) {
  return fs.readdirSync(root, { recursive: true, encoding: 'utf8' }).sort();
}

test("another user's planted folders and swapped links cost the victim's pack nothing", { skip: skip || unreadable }, async (t) => {
  const dir = scratch(t);
  fs.chmodSync(dir, 0o755);
  // The victim's own files, in a home only the victim can read.
  const home = path.join(dir, 'home');
  const files = path.join(home, 'files');
  for (let i = 0; i < 60; i++) {
    fs.mkdirSync(path.join(files, `d${i % 6}`), { recursive: true });
    fs.writeFileSync(path.join(files, `d${i % 6}`, `f${i}`), `file ${i}\n`);
  }
  const before = listing(files);
  spawnSync('chown', ['-R', `${victim}:${victim}`, home]);
  fs.chmodSync(home, 0o700);
  // Shared as /tmp is: writable by all, sticky. It is the victim's TMPDIR
  // and the folder of the output.
  const shared = path.join(dir, 'shared');
  fs.mkdirSync(shared);
  fs.chmodSync(shared, 0o1777);
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'npm'), fakeNpm, { mode: 0o755 });
  const tgz = path.join(dir, 'node.tgz');
  const runtime = Buffer.from('#!/bin/sh\necho a runtime\n');
  fs.writeFileSync(tgz, zlib.gzipSync(treeArchive([{ path: 'package/bin/node', mode: 0o755, content: runtime }])));
  fs.chmodSync(tgz, 0o644);
  const launcher = fakeLinuxLauncher(dir);
  fs.chmodSync(launcher, 0o644);

  // Named like the output's temporary, the packer's fetch folders of old
  // and its temporary folders now.
  const planted = [`.wexil-tmp-${deadPid}-0123abcd`, `wexil-fetch-${deadPid}-0123abcd`, `fetch-${deadPid}-0123abcd`,
    `packages-${deadPid}-0123abcd`].map((n) => path.join(shared, n));
  const signals = path.join(dir, 'signals');
  fs.mkdirSync(signals);
  fs.chmodSync(signals, 0o777);
  const stop = path.join(signals, 'stop');
  const swapping = spawn(as(attacker)[0], [...as(attacker).slice(1), process.execPath, '-e', swapper, files, stop, ...planted],
    { stdio: 'inherit' });
  const swapped = new Promise((resolve) => swapping.on('exit', resolve));
  try {
    for (let i = 0; i < 200 && !fs.existsSync(`${stop}.planted`); i++) await new Promise((r) => setTimeout(r, 50));
    assert.ok(fs.existsSync(`${stop}.planted`), 'the other user planted its folders');

    const env = {
      HOME: home, XDG_CACHE_HOME: path.join(home, 'cache'), TMPDIR: shared, npm_execpath: '', FAKE_NPM_TGZ: tgz,
      PATH: `${bin}${path.delimiter}${path.dirname(process.execPath)}${path.delimiter}${process.env.PATH}`,
    };
    const out = path.join(shared, 'app');
    for (let round = 0; round < 3; round++) {
      // Each round fetches again, so each makes and sweeps its temporaries.
      fs.rmSync(path.join(home, 'cache'), { recursive: true, force: true });
      const r = spawnSync(as(victim)[0], [...as(victim).slice(1), process.execPath, wexilBin, 'pack', '--target', 'linux-amd64',
        '--node-version', '22.23.3', '--bundle', bundleFixture, '--launcher', launcher, '--out', out],
      { env, encoding: 'utf8' });
      assert.equal(r.status, 0, r.stderr);
      assert.deepEqual(listing(files), before, `round ${round}: the victim's files are all there`);
    }
  } finally {
    fs.writeFileSync(stop, '');
    await swapped;
  }
  // The other user's folders are theirs to remove; the victim's pack left
  // them and nothing of its own beside the output.
  assert.deepEqual(fs.readdirSync(shared).sort(), ['app', ...planted.map((p) => path.basename(p))].sort());
  assert.deepEqual(fs.readdirSync(path.join(home, 'cache', 'wexil-pack', 'tmp')), []);
  assert.equal(fs.statSync(path.join(home, 'cache', 'wexil-pack', 'tmp')).uid, victim);
});
