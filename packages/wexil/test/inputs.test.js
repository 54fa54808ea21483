// Reading the inputs in the packer's own process: what is read is what was
// checked, the modes recorded do not depend on the host, and a large input
// is read in bounded pieces.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { PackError } from '../lib/errors.js';
import { gatherLibraries, limits, readInputFile } from '../lib/inputs.js';
import { scratch } from './support/env.js';

// Runs `body` with fs[name] replaced by `wrap(original)`, then puts it back.
function withPatched(name, wrap, body) {
  const original = fs[name];
  fs[name] = wrap(original);
  try {
    return body();
  } finally {
    fs[name] = original;
  }
}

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
  const open = (original) => (file, ...rest) => {
    if (file === lib && !swapped) {
      swapped = true;
      fs.unlinkSync(lib);
      fs.symlinkSync(secret, lib);
    }
    return original(file, ...rest);
  };
  let got;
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
  const asked = [];
  const read = (original) => (fd, buf, offset, length, position) => {
    asked.push(length);
    return original(fd, buf, offset, length, position);
  };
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
