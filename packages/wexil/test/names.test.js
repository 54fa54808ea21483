// @ts-check
// The rule for library names, from the table the launcher's tests read
// too: the packer accepts exactly the names the launcher accepts, and
// refuses the others when a library directory holds them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { PackError } from '../lib/errors.js';
import { gatherLibraries } from '../lib/inputs.js';
import { canonicalFileName, windowsNameProblem } from '../lib/names.js';
import { bundleFixture, fakeLinuxLauncher, fixtures, runtimeFixture, scratch, wexil } from './support/env.js';
import { readPacked } from './support/payload-reader.js';

// The rows of test/fixtures/file-names.txt: `plain "name"`, `refused "name"` or
// `refused-on-windows "name"`, the name with \\, \" and \xHH escapes, as UTF-8.
// The pairs of names one Windows directory cannot hold together
// ("clash-on-windows") are left to the launcher's tests.
/** @param {string} file */
function readTable(file) {
  const rows = [];
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    if (line === '' || line.startsWith('#') || line.startsWith('clash-on-windows ')) continue;
    const m = /^(plain|refused|refused-on-windows) "((?:[^"\\]|\\\\|\\"|\\x[0-9a-fA-F]{2})*)"$/.exec(line);
    assert.ok(m, `malformed row: ${line}`);
    const bytes = [];
    for (const part of m[2].matchAll(/\\x([0-9a-fA-F]{2})|\\(.)|([^\\]+)/gs)) {
      if (part[1] !== undefined) bytes.push(Buffer.from([parseInt(part[1], 16)]));
      else bytes.push(Buffer.from(part[2] ?? part[3], 'utf8'));
    }
    const name = Buffer.concat(bytes).toString('utf8');
    rows.push({ name, plain: m[1] !== 'refused', windows: m[1] === 'plain' });
  }
  return rows;
}

const rows = readTable(path.join(fixtures, 'file-names.txt'));

test('the table holds every kind of name, escapes undone', () => {
  assert.ok(rows.some((r) => r.plain) && rows.some((r) => !r.plain));
  assert.ok(rows.some((r) => r.plain && !r.windows));
  assert.ok(rows.some((r) => r.name.includes('\0')) && rows.some((r) => r.name.includes('\\')));
});

test('canonicalFileName follows the table', () => {
  for (const r of rows) assert.equal(canonicalFileName(r.name), r.plain, JSON.stringify(r.name));
});

// Every name a Linux directory can hold goes through the packer as the
// table says: a plain name is packed under that name, another is refused.
test('the packer takes plain names and refuses the others', (t) => {
  for (const r of rows) {
    if (r.name.includes('/') || r.name.includes('\0') || r.name === '' || r.name === '.' || r.name === '..') continue;
    const dir = scratch(t);
    const libs = path.join(dir, 'libs');
    fs.mkdirSync(libs);
    fs.writeFileSync(path.join(libs, r.name), 'x');
    const out = path.join(dir, 'app');
    const res = wexil(['pack', '--target', 'linux-amd64', '--runtime', runtimeFixture, '--bundle', bundleFixture,
      '--libs-dir', libs, '--out', out, '--launcher', fakeLinuxLauncher(dir)]);
    if (r.plain) {
      assert.equal(res.status, 0, res.stderr);
      assert.deepEqual(readPacked('linux-amd64', fs.readFileSync(out)).table.map((l) => l.name), [r.name]);
    } else {
      assert.equal(res.status, 2);
      assert.match(res.stderr, /^wexil: invalid library name /);
    }
  }
});

test('windowsNameProblem follows the table', () => {
  for (const r of rows.filter((x) => x.plain))
    assert.equal(windowsNameProblem(r.name) === null, r.windows, JSON.stringify(r.name));
});

// Each name a Windows directory cannot hold is refused for windows-amd64
// with the reason, and packs for linux-amd64 as it is.
test('the libraries for Windows are held to the names Windows can hold', (t) => {
  for (const r of rows.filter((x) => x.plain && !x.windows)) {
    const libs = scratch(t);
    fs.writeFileSync(path.join(libs, r.name), 'x');
    assert.deepEqual(gatherLibraries(libs, [], false).map((l) => l.name), [r.name]);
    assert.throws(() => gatherLibraries(libs, [], true), (err) => err instanceof PackError &&
      err.message.startsWith(`invalid library name "${r.name}" for windows-amd64: `), JSON.stringify(r.name));
  }
});
