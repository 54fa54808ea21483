// The compressed-runtime cache: a first pack keeps the runtime's gzip
// member under the runtime's digest, a second pack takes it from there, and
// an entry that is not exactly one fixed-header member of that runtime is
// ignored and replaced, never copied into an output.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { describe, test } from 'node:test';
import { cacheRoot } from '../lib/cache.js';
import { bundleFixture, fakeLinuxLauncher, packOk, runtimeFixture, scratch } from './support/env.js';
import { readPacked } from './support/payload-reader.js';

const runtime = fs.readFileSync(runtimeFixture);
const digest = crypto.createHash('sha256').update(runtime).digest('hex');
const header = Buffer.from([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3]);

// A gzip member of `data` at `level` with the fixed header.
function member(data, level) {
  const gz = zlib.gzipSync(data, { level });
  header.copy(gz);
  return gz;
}

function setup(t) {
  const dir = scratch(t);
  const cache = path.join(dir, 'cache');
  const entry = path.join(cache, 'wexil', 'runtimes', `${digest}.gz`);
  const args = ['--target', 'linux-amd64', '--runtime', runtimeFixture, '--bundle', bundleFixture,
    '--launcher', fakeLinuxLauncher(dir)];
  let n = 0;
  // Packs and returns the runtime blob of the output.
  const pack = () => {
    const out = path.join(dir, `app${n++}`);
    packOk([...args, '--out', out], { cacheHome: cache });
    const p = readPacked('linux-amd64', fs.readFileSync(out));
    assert.deepEqual(p.runtime.content, runtime);
    return p.runtime.gz;
  };
  return { dir, cache, entry, pack };
}

describe('the runtime cache', () => {
  test('keeps the first pack\'s member and gives it to the next pack', (t) => {
    const { entry, pack } = setup(t);
    const fresh = pack();
    assert.deepEqual(fs.readFileSync(entry), fresh);
    assert.deepEqual(fs.readdirSync(path.dirname(entry)), [`${digest}.gz`]);
    // Another sound member of the same runtime in the entry: the next pack
    // carries exactly it, so it came from the cache.
    const other = member(runtime, 1);
    assert.notDeepEqual(other, fresh);
    fs.writeFileSync(entry, other);
    assert.deepEqual(pack(), other);
  });

  const twoMembers = () => Buffer.concat([member(runtime.subarray(0, 10), 9), member(runtime.subarray(10), 9)]);
  const tampered = [
    ['garbage', () => Buffer.from('not a gzip member at all')],
    ['empty', () => Buffer.alloc(0)],
    ['truncated', () => member(runtime, 9).subarray(0, 30)],
    ['another runtime', () => member(Buffer.concat([runtime, Buffer.from('#')]), 9)],
    ['two members of the runtime', twoMembers],
    ['a byte after the member', () => Buffer.concat([member(runtime, 9), Buffer.from([0])])],
    ['a byte between the deflate stream and the trailer', () => {
      const gz = member(runtime, 9);
      return Buffer.concat([gz.subarray(0, gz.length - 8), Buffer.from([0]), gz.subarray(gz.length - 8)]);
    }],
    ['a modification time', () => {
      const gz = member(runtime, 9);
      gz.writeUInt32LE(1234, 4);
      return gz;
    }],
    ['a wrong CRC', () => {
      const gz = member(runtime, 9);
      gz[gz.length - 8] ^= 1;
      return gz;
    }],
    ['a wrong size', () => {
      const gz = member(runtime, 9);
      gz[gz.length - 4] ^= 1;
      return gz;
    }],
  ];
  for (const [name, make] of tampered) {
    test(`ignores and replaces an entry with ${name}`, (t) => {
      const { entry, pack } = setup(t);
      const fresh = pack();
      fs.writeFileSync(entry, make());
      assert.deepEqual(pack(), fresh);
      assert.deepEqual(fs.readFileSync(entry), fresh);
      assert.deepEqual(fs.readdirSync(path.dirname(entry)), [`${digest}.gz`], 'no temporary file is left');
    });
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

  test('lives in the host\'s cache directory', () => {
    const home = (p) => p.startsWith(path.join(process.env.HOME ?? '', ''));
    assert.equal(cacheRoot({ XDG_CACHE_HOME: '/x/cache' }, 'linux'), path.join('/x/cache', 'wexil'));
    // A relative XDG_CACHE_HOME is ignored, as the base directory rules say.
    const rel = cacheRoot({ XDG_CACHE_HOME: 'rel' }, 'linux');
    assert.ok(rel.endsWith(path.join('.cache', 'wexil')) && home(rel), rel);
    assert.ok(cacheRoot({}, 'darwin').endsWith(path.join('Library', 'Caches', 'wexil')));
    assert.equal(cacheRoot({ LOCALAPPDATA: '/l' }, 'win32'), path.join('/l', 'wexil'));
  });
});
