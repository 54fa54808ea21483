// @ts-check
// Reading the inputs in the packer's own process: what is read is what was
// checked, the modes recorded do not depend on the host, and a large input
// is read in bounded pieces.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { PackError } from '../lib/errors.js';
import { gatherLibraries, limits, readInputFile } from '../lib/inputs.js';
import { pack } from '../lib/pack.js';
import { bundleFixture, fakeLinuxLauncher, scratch } from './support/env.js';

// Runs `body` with fs[name] replaced by `wrap(original)`, then puts it back.
/**
 * @template {keyof typeof fs} K
 * @template T
 * @param {K} name @param {(original: (typeof fs)[K]) => (typeof fs)[K]} wrap @param {() => T} body
 */
function withPatched(name, wrap, body) {
  const original = fs[name];
  fs[name] = wrap(original);
  try {
    return body();
  } finally {
    fs[name] = original;
  }
}

// The runtime is read twice (scanned, then compressed on a cache miss);
// between the two it gets other bytes of the same size and CRC-32.
test('a runtime that changes between its two reads is refused', async (t) => {
  const dir = scratch(t);
  const runtime = path.join(dir, 'node');
  const before = Buffer.alloc(3 << 20, 'a runtime\n');
  fs.writeFileSync(runtime, before);
  const after = Buffer.from(before);
  [0x41, 0x06, 0x71, 0xdb, 0x01].forEach((d, i) => { after[100 + i] ^= d; });
  let opens = 0;
  let writing = false;
  /** @param {typeof fs.openSync} original @returns {typeof fs.openSync} */
  const open = (original) => (file, ...rest) => {
    if (file === runtime && !writing && ++opens === 2) {
      writing = true;
      fs.writeFileSync(runtime, after);
      writing = false;
    }
    return original(file, ...rest);
  };
  /** @type {import('../lib/project.js').PackOptions} */
  const o = { target: 'linux-amd64', mode: 'bundle', runtime, bundle: bundleFixture, projectDir: dir, libs: [], nodeFlags: [],
    out: path.join(dir, 'app'), launcher: fakeLinuxLauncher(dir) };
  const original = fs.openSync;
  fs.openSync = open(original);
  try {
    await assert.rejects(pack(o, { env: { XDG_CACHE_HOME: path.join(dir, 'cache') } }),
      (err) => err instanceof PackError && err.message === `cannot read the runtime "${runtime}": the file changed while it was read`);
  } finally {
    fs.openSync = original;
  }
  assert.equal(opens, 2, 'the runtime was read twice');
  assert.equal(fs.existsSync(o.out), false);
});

// The swap lands exactly between the listing and the open: the library
// becomes a link to a private file just before the packer opens it.
test('a library swapped for a link before it is opened is refused, not followed', (t) => {
  const dir = scratch(t);
  const libs = path.join(dir, 'libs');
  fs.mkdirSync(libs);
  const lib = path.join(libs, 'libA.so');
  fs.writeFileSync(lib, 'a library\n');
  const secret = path.join(dir, 'secret');
  fs.writeFileSync(secret, 'a private file\n', { mode: 0o600 });
  let swapped = false;
  /** @param {typeof fs.openSync} original @returns {typeof fs.openSync} */
  const open = (original) => (file, ...rest) => {
    if (file === lib && !swapped) {
      swapped = true;
      fs.unlinkSync(lib);
      fs.symlinkSync(secret, lib);
    }
    return original(file, ...rest);
  };
  /** @type {ReturnType<typeof gatherLibraries> | undefined} */
  let got;
  /** @type {unknown} */
  let error;
  withPatched('openSync', open, () => {
    try {
      got = gatherLibraries(libs, [], false);
    } catch (err) {
      error = err;
    }
  });
  assert.ok(swapped, 'the library was opened');
  assert.equal(got, undefined, `the private file was embedded: ${JSON.stringify(got?.map((l) => String(l.content)))}`);
  assert.ok(error instanceof PackError, String(error));
  assert.equal(error.message, `library "${lib}" is a symbolic link`);
});

test('a library\'s recorded mode depends only on whether its owner may execute it', (t) => {
  const dir = scratch(t);
  const cases = [
    { mode: 0o755, recorded: 0o755 },
    { mode: 0o700, recorded: 0o755 },
    { mode: 0o500, recorded: 0o755 },
    { mode: 0o777, recorded: 0o755 },
    { mode: 0o644, recorded: 0o644 },
    { mode: 0o600, recorded: 0o644 },
    { mode: 0o666, recorded: 0o644 },
    { mode: 0o400, recorded: 0o644 },
    // Execute for others but not for the owner: not an executable.
    { mode: 0o655, recorded: 0o644 },
  ];
  for (const c of cases) {
    const name = `lib-${c.mode.toString(8)}.so`;
    fs.writeFileSync(path.join(dir, name), 'x');
    fs.chmodSync(path.join(dir, name), c.mode);
  }
  const got = new Map(gatherLibraries(dir, [], false).map((l) => [l.name, l.mode]));
  for (const c of cases)
    assert.equal(got.get(`lib-${c.mode.toString(8)}.so`)?.toString(8), c.recorded.toString(8), `mode ${c.mode.toString(8)}`);
});

test('an input is read in pieces no larger than the limit', (t) => {
  const dir = scratch(t);
  const file = path.join(dir, 'input');
  const content = Buffer.from(Array.from({ length: 100 }, (_, i) => i));
  fs.writeFileSync(file, content);
  /** @type {number[]} */
  const asked = [];
  // The packer reads with the positional form: buffer, offset, length, position.
  /** @param {typeof fs.readSync} original @returns {typeof fs.readSync} */
  const read = (original) => /** @type {typeof fs.readSync} */ (
    /**
     * @param {number} fd @param {NodeJS.ArrayBufferView} buf @param {number} offset @param {number} length
     * @param {fs.ReadPosition | null} position
     */
    (fd, buf, offset, length, position) => {
      asked.push(length);
      return original(fd, buf, offset, length, position);
    });
  const saved = limits.piece;
  limits.piece = 7;
  try {
    const got = withPatched('readSync', read, () => readInputFile('bundle', file));
    assert.deepEqual(got, content);
  } finally {
    limits.piece = saved;
  }
  assert.ok(asked.length >= Math.ceil(100 / 7), `${asked.length} reads`);
  assert.ok(asked.every((n) => n <= 7), `reads of ${asked.join(', ')} bytes`);
});
