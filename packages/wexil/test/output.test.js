// @ts-check
// The output is written to a temporary file beside it and renamed into
// place: the temporary's name fits wherever the output's does, and the
// temporaries a killed packer left are removed by the next pack.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { bundleFixture, fakeLinuxLauncher, packOk, runtimeFixture, scratch, wexilBin } from './support/env.js';
import { readPacked } from './support/payload-reader.js';

// The id of a process that has ended.
function endedPid() {
  const r = spawnSync(process.execPath, ['-e', 'process.stdout.write(String(process.pid))'], { encoding: 'utf8' });
  return Number(r.stdout);
}

test('an output name as long as the file system allows', (t) => {
  const dir = scratch(t);
  for (const length of [200, 232, 255]) {
    const out = path.join(dir, 'a'.repeat(length));
    packOk(['--target', 'linux-amd64', '--runtime', runtimeFixture, '--bundle', bundleFixture, '--out', out,
      '--launcher', fakeLinuxLauncher(dir)], { cacheHome: path.join(dir, 'cache') });
    assert.equal(readPacked('linux-amd64', fs.readFileSync(out)).target, 'linux-amd64', `${length} bytes`);
  }
});

test('the temporaries of packers that no longer run are removed, no others', (t) => {
  const dir = scratch(t);
  const cache = path.join(dir, 'cache');
  const runtimes = path.join(cache, 'wexil-pack', 'runtimes');
  fs.mkdirSync(runtimes, { recursive: true, mode: 0o700 });
  const digest = crypto.createHash('sha256').update(fs.readFileSync(runtimeFixture)).digest('hex');
  const dead = endedPid();
  const files = [
    { at: dir, name: `.wexil-tmp-${dead}-0123abcd`, gone: true },
    { at: runtimes, name: `${digest}.gz.tmp-${dead}-0123abcd`, gone: true },
    // This test's own process runs.
    { at: dir, name: `.wexil-tmp-${process.pid}-0123abcd`, gone: false },
    { at: runtimes, name: `${digest}.gz.tmp-${process.pid}-0123abcd`, gone: false },
    // Not the packer's naming.
    { at: dir, name: `.wexil-tmp-${dead}-not-hex`, gone: false },
    { at: dir, name: `app.wexil-tmp-${dead}-0123abcd`, gone: false },
  ];
  for (const f of files) fs.writeFileSync(path.join(f.at, f.name), 'left behind');
  packOk(['--target', 'linux-amd64', '--runtime', runtimeFixture, '--bundle', bundleFixture,
    '--out', path.join(dir, 'app'), '--launcher', fakeLinuxLauncher(dir)], { cacheHome: cache });
  for (const f of files) assert.equal(fs.existsSync(path.join(f.at, f.name)), !f.gone, f.name);
});

// A program that packs in its own process keeps its own signal handling
// once the pack is done: the packer listens only while it has temporaries.
test('the signal handlers last only as long as the pack', async (t) => {
  const { pack } = await import('../lib/pack.js');
  const dir = scratch(t);
  const before = ['SIGINT', 'SIGTERM', 'SIGHUP'].map((s) => process.listenerCount(s));
  await pack({ target: 'linux-amd64', mode: 'bundle', runtime: runtimeFixture, bundle: bundleFixture, projectDir: dir, libs: [], nodeFlags: [],
    out: path.join(dir, 'app'), launcher: fakeLinuxLauncher(dir) }, { env: { XDG_CACHE_HOME: path.join(dir, 'cache') } });
  await new Promise((resolve) => setImmediate(() => setImmediate(resolve)));
  assert.deepEqual(['SIGINT', 'SIGTERM', 'SIGHUP'].map((s) => process.listenerCount(s)), before);
});

// Interrupted while the output is written: the write holds still (a
// preloaded module makes it wait) until the signal has been sent.
test('an interrupted write leaves no temporary file', async (t) => {
  const dir = scratch(t);
  const outDir = path.join(dir, 'out');
  fs.mkdirSync(outDir);
  const mark = path.join(dir, 'writing');
  const preload = path.join(dir, 'slow-write.mjs');
  fs.writeFileSync(preload, `
    import fs from 'node:fs';
    import path from 'node:path';
    const write = fs.writeSync;
    let held = false;
    fs.writeSync = function (fd, ...rest) {
      let file = '';
      try { file = fs.readlinkSync('/proc/self/fd/' + fd); } catch {}
      if (!held && path.dirname(file) === ${JSON.stringify(outDir)}) {
        held = true;
        fs.closeSync(fs.openSync(${JSON.stringify(mark)}, 'w'));
        Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 3000);
      }
      return write.call(this, fd, ...rest);
    };
  `);
  const child = spawn(process.execPath, ['--import', pathToFileURL(preload).href, wexilBin, 'pack',
    '--target', 'linux-amd64', '--runtime', runtimeFixture, '--bundle', bundleFixture,
    '--out', path.join(outDir, 'app'), '--launcher', fakeLinuxLauncher(dir)],
  { env: { ...process.env, XDG_CACHE_HOME: path.join(dir, 'cache') }, stdio: 'ignore' });
  const ended = new Promise((resolve) => child.on('exit', (code, sig) => resolve({ code, sig })));
  for (let i = 0; i < 600 && !fs.existsSync(mark); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(fs.existsSync(mark), 'the output was being written');
  child.kill('SIGINT');
  assert.deepEqual(await ended, { code: null, sig: 'SIGINT' });
  assert.deepEqual(fs.readdirSync(outDir).filter((f) => f !== 'app'), [], 'no temporary file is left');
});
