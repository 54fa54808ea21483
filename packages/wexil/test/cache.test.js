// @ts-check
// The compressed-runtime cache: a first pack keeps the runtime's gzip
// member under the runtime's digest, a second pack takes it from there, and
// an entry whose recorded digests, size or member do not match is ignored
// and replaced, never copied into an output.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { describe, test } from 'node:test';
import { cacheRoot } from '../lib/cache.js';
import { bundleFixture, packOk, runtimeFixture, scratch, structureLauncher, wexil } from './support/env.js';
import { readPacked } from './support/payload-reader.js';

const runtime = fs.readFileSync(runtimeFixture);
const digest = crypto.createHash('sha256').update(runtime).digest('hex');
const header = Buffer.from([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3]);

// A gzip member of `data` at `level` with the fixed header.
/** @param {Buffer} data @param {number} level */
function member(data, level) {
  const gz = zlib.gzipSync(data, { level });
  header.copy(gz);
  return gz;
}

const sha = (/** @type {crypto.BinaryLike} */ b) => crypto.createHash('sha256').update(b).digest('hex');

// An entry as the packer writes it: the header line, then the member.
/** @param {Buffer} gz @param {{ key?: string, size?: number, gzDigest?: string }} [fields] */
function makeEntry(gz, { key = digest, size = runtime.length, gzDigest = sha(gz) } = {}) {
  return Buffer.concat([Buffer.from(`wexil runtime cache 1\n${key} ${size} ${gzDigest}\n`), gz]);
}

/** @param {import('node:test').TestContext} t @param {string} [target] */
function setup(t, target = 'linux-amd64') {
  const dir = scratch(t);
  const cache = path.join(dir, 'cache');
  const entry = path.join(cache, 'wexil-pack', 'runtimes', `${digest}.gz`);
  const args = ['--target', target, '--runtime', runtimeFixture, '--bundle', bundleFixture,
    '--launcher', structureLauncher(target, dir)];
  let n = 0;
  // Packs and returns the runtime blob of the output.
  const pack = () => {
    const out = path.join(dir, `app${n++}`);
    packOk([...args, '--out', out], { cacheHome: cache });
    const p = readPacked(target, fs.readFileSync(out));
    assert.deepEqual(p.runtime.content, runtime);
    return p.runtime.gz;
  };
  return { dir, cache, entry, pack };
}

describe('the runtime cache', () => {
  // Each target: a Windows payload is built in one buffer, the cached
  // member read straight into it.
  for (const target of ['linux-amd64', 'windows-amd64']) {
    test(`keeps the first pack's member and gives it to the next pack (${target})`, (t) => {
      const { entry, pack } = setup(t, target);
      const fresh = pack();
      assert.deepEqual(fs.readFileSync(entry), makeEntry(fresh));
      // The launchers' runtime cache shares the base directory; its root has
      // modes of its own to check, so only a launcher may create it.
      assert.deepEqual(fs.readdirSync(path.dirname(path.dirname(path.dirname(entry)))), ['wexil-pack']);
      assert.deepEqual(fs.readdirSync(path.dirname(entry)), [`${digest}.gz`]);
      // Another sound member of the same runtime in the entry: the next pack
      // carries exactly it, so it came from the cache.
      const other = member(runtime, 1);
      assert.notDeepEqual(other, fresh);
      fs.writeFileSync(entry, makeEntry(other));
      assert.deepEqual(pack(), other);
    });
  }

  // Each row makes an entry from the sound one (`good`, the member alone).
  /** @param {Buffer} gz @param {number} at */
  const flip = (gz, at) => {
    const b = Buffer.from(gz);
    b[at] ^= 1;
    return b;
  };
  /** @type {[name: string, make: (good: Buffer) => Buffer][]} */
  const tampered = [
    ['garbage', () => Buffer.from('not an entry at all')],
    ['nothing in it', () => Buffer.alloc(0)],
    ['the member alone', (good) => good],
    ['a flipped byte in the member', (good) => Buffer.concat([makeEntry(good).subarray(0, -100), flip(good.subarray(-100), 50)])],
    ['a truncated member', (good) => makeEntry(good).subarray(0, -1)],
    ['a byte after the member', (good) => Buffer.concat([makeEntry(good), Buffer.from([0])])],
    ['the member of another runtime', (good) => Buffer.concat([
      makeEntry(good).subarray(0, makeEntry(good).length - good.length), member(Buffer.concat([runtime, Buffer.from('#')]), 9)])],
    ['another runtime size', (good) => makeEntry(good, { size: runtime.length + 1 })],
    ['another runtime digest', (good) => makeEntry(good, { key: sha('other') })],
    ['a header without the member digest', (good) => Buffer.concat([Buffer.from(`wexil runtime cache 1\n${digest} ${runtime.length}\n`), good])],
    // Consistent entries (their digests recorded) whose member cannot be
    // the runtime's: its header or trailer does not fit.
    ['a whole entry of another runtime', () => makeEntry(member(Buffer.concat([runtime, Buffer.from('#')]), 9))],
    ['a whole entry with a modification time', () => {
      const gz = member(runtime, 9);
      gz.writeUInt32LE(1234, 4);
      return makeEntry(gz);
    }],
    ['a whole entry with a wrong CRC', () => {
      const gz = member(runtime, 9);
      gz[gz.length - 8] ^= 1;
      return makeEntry(gz);
    }],
  ];
  // The same size and CRC-32 as the runtime, other bytes: a difference of
  // the CRC's own polynomial leaves the CRC as it was.
  const sameCrc = (() => {
    const b = Buffer.from(runtime);
    [0x41, 0x06, 0x71, 0xdb, 0x01].forEach((d, i) => { b[10 + i] ^= d; });
    assert.equal(zlib.crc32(b), zlib.crc32(runtime));
    assert.notDeepEqual(b, runtime);
    return b;
  })();
  tampered.push(['a whole entry of other bytes of the same size and CRC', () => makeEntry(member(sameCrc, 9))]);
  for (const [name, make] of tampered) {
    for (const target of ['linux-amd64', 'windows-amd64']) {
      test(`ignores and replaces an entry with ${name} (${target})`, (t) => {
        const { entry, pack } = setup(t, target);
        const fresh = pack();
        fs.writeFileSync(entry, make(fresh));
        assert.deepEqual(pack(), fresh);
        assert.deepEqual(fs.readFileSync(entry), makeEntry(fresh));
        assert.deepEqual(fs.readdirSync(path.dirname(entry)), [`${digest}.gz`], 'no temporary file is left');
      });
    }
  }

  test('a cache that cannot be written does not fail a pack', (t) => {
    const { cache, entry, pack } = setup(t);
    // The cache's directory is a file.
    fs.writeFileSync(cache, 'in the way');
    const first = pack();
    // And an entry that is a directory.
    fs.rmSync(cache);
    fs.mkdirSync(entry, { recursive: true });
    assert.deepEqual(pack(), first);
    assert.ok(fs.statSync(entry).isDirectory());
  });

  // The cache is the user's alone: a folder of it that others may write is
  // made private again before it is used, and one that belongs to someone
  // else is refused.
  test('is kept private', (t) => {
    const { cache, entry, pack } = setup(t);
    pack();
    const root = path.join(cache, 'wexil-pack');
    for (const dir of [root, path.dirname(entry)]) assert.equal(fs.statSync(dir).mode & 0o777, 0o700, dir);
    for (const dir of [root, path.dirname(entry)]) {
      fs.chmodSync(dir, 0o777);
      pack();
      assert.equal(fs.statSync(dir).mode & 0o777, 0o700, `${dir} is made private again`);
    }
  });

  test('refuses a folder of another user', { skip: process.getuid?.() !== 0 && 'needs root to give a folder away' }, (t) => {
    const { dir, cache } = setup(t);
    const root = path.join(cache, 'wexil-pack');
    fs.mkdirSync(root, { recursive: true, mode: 0o700 });
    fs.chownSync(root, 65534, 65534);
    const r = wexil(['pack', '--target', 'linux-amd64', '--runtime', runtimeFixture, '--bundle', bundleFixture,
      '--launcher', structureLauncher('linux-amd64', dir), '--out', path.join(dir, 'app')], { cacheHome: cache });
    assert.equal(r.stderr,
      `wexil: the packer's cache "${root}" belongs to another user (uid 65534); remove it or set XDG_CACHE_HOME\n`);
    assert.equal(r.status, 2);
    assert.equal(fs.existsSync(path.join(dir, 'app')), false);
  });

  test('lives in the host\'s cache directory', () => {
    const home = (/** @type {string} */ p) => p.startsWith(path.join(process.env.HOME ?? '', ''));
    assert.equal(cacheRoot({ XDG_CACHE_HOME: '/x/cache' }, 'linux'), path.join('/x/cache', 'wexil-pack'));
    // A relative XDG_CACHE_HOME is ignored, as the base directory rules say.
    const rel = cacheRoot({ XDG_CACHE_HOME: 'rel' }, 'linux');
    assert.ok(rel.endsWith(path.join('.cache', 'wexil-pack')) && home(rel), rel);
    assert.ok(cacheRoot({}, 'darwin').endsWith(path.join('Library', 'Caches', 'wexil-pack')));
    assert.equal(cacheRoot({ LOCALAPPDATA: '/l' }, 'win32'), path.join('/l', 'wexil-pack'));
  });
});
