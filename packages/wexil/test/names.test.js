// @ts-check
// The rule for library names, from the table the launcher's tests read
// too: the packer accepts exactly the names the launcher accepts, and
// refuses the others when a library directory holds them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { PackError, quote } from '../lib/errors.js';
import { gatherLibraries } from '../lib/inputs.js';
import { canonicalFileName, windowsNameKey, windowsNameProblem } from '../lib/names.js';
import { checkTreePaths } from '../lib/tree-paths.js';
import { bundleFixture, fakeLinuxLauncher, fixtures, runtimeFixture, scratch, wexil } from './support/env.js';
import { readPacked } from './support/payload-reader.js';

// The rows of test/fixtures/file-names.txt: `plain "name"`, `refused "name"`,
// `refused-on-windows "name"` or `clash-on-windows "name" "name"`, each name
// with \\, \" and \xHH escapes, as UTF-8.
/** @param {string} file */
function readTable(file) {
  const quoted = String.raw`"((?:[^"\\]|\\\\|\\"|\\x[0-9a-fA-F]{2})*)"`;
  const rowForm = new RegExp(`^(plain|refused|refused-on-windows) ${quoted}$|^clash-on-windows ${quoted} ${quoted}$`);
  /** @param {string} text */
  const unescape = (text) => {
    const bytes = [];
    for (const part of text.matchAll(/\\x([0-9a-fA-F]{2})|\\(.)|([^\\]+)/gs)) {
      if (part[1] !== undefined) bytes.push(Buffer.from([parseInt(part[1], 16)]));
      else bytes.push(Buffer.from(part[2] ?? part[3], 'utf8'));
    }
    return Buffer.concat(bytes).toString('utf8');
  };
  const rows = [];
  /** @type {[string, string][]} */
  const clashes = [];
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    if (line === '' || line.startsWith('#')) continue;
    const m = rowForm.exec(line);
    assert.ok(m, `malformed row: ${line}`);
    if (m[1] === undefined) {
      const pair = /** @type {[string, string]} */ ([unescape(m[3]), unescape(m[4])]);
      clashes.push(pair);
    } else {
      rows.push({ name: unescape(m[2]), plain: m[1] !== 'refused', windows: m[1] === 'plain' });
    }
  }
  return { rows, clashes };
}

const { rows, clashes } = readTable(path.join(fixtures, 'file-names.txt'));

test('the table holds every kind of name, escapes undone', () => {
  assert.ok(rows.some((r) => r.plain) && rows.some((r) => !r.plain));
  assert.ok(rows.some((r) => r.plain && !r.windows));
  assert.ok(rows.some((r) => r.name.includes('\0')) && rows.some((r) => r.name.includes('\\')));
  assert.ok(clashes.length > 0);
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
      err.message.startsWith(`invalid library name ${quote(r.name)} for windows-amd64: `), JSON.stringify(r.name));
  }
});

// The two names of a clash row share one key, and no two plain names do.
test('windowsNameKey tells the clashes of the table', () => {
  for (const [a, b] of clashes) assert.equal(windowsNameKey(a), windowsNameKey(b), `${a} ${b}`);
  /** @type {Map<string, string>} */
  const keys = new Map();
  for (const r of rows.filter((x) => x.windows)) {
    const earlier = keys.get(windowsNameKey(r.name));
    assert.ok(earlier === undefined || earlier === r.name, `${earlier} ${r.name}`);
    keys.set(windowsNameKey(r.name), r.name);
  }
});

/** A check that the error is a PackError saying `message`. @param {string} message */
const refusal = (message) => (/** @type {unknown} */ err) => err instanceof PackError && err.message === message;

// Both names of a clash row, as libraries and as app files, are refused
// together for windows-amd64 and taken for linux-amd64.
test('the names Windows cannot hold apart are refused together', (t) => {
  for (const [a, b] of clashes) {
    const libs = scratch(t);
    fs.writeFileSync(path.join(libs, a), 'a');
    fs.writeFileSync(path.join(libs, b), 'b');
    const [first, second] = [a, b].sort((x, y) => Buffer.compare(Buffer.from(x), Buffer.from(y)));
    assert.deepEqual(gatherLibraries(libs, [], false).map((l) => l.name), [first, second]);
    assert.throws(() => gatherLibraries(libs, [], true),
      refusal(`duplicate library ${quote(second)}: ${quote(first)} has the same name in another letter case`));
    checkTreePaths([`d/${a}`, `d/${b}`], 'linux-amd64');
    assert.throws(() => checkTreePaths([`d/${a}`, `d/${b}`], 'windows-amd64'), refusal(`the app files ${quote(`d/${a}`)} and ${quote(`d/${b}`)} differ only in letter case, which windows-amd64 cannot hold apart`));
    assert.throws(() => checkTreePaths([`${a}/x`, `${b}/y`], 'windows-amd64'), refusal(`the app folders ${quote(a)} and ${quote(b)} differ only in letter case, which windows-amd64 cannot hold apart`));
  }
});
