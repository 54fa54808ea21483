// @ts-check
// Windows metadata: the icon and the version information given on the
// command line are in the packed file's resources, read back with resedit,
// beside the payload; without them the launcher's resources are unchanged
// but for the payload.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import * as ResEdit from 'resedit';
import { bundleFixture, launcherFromEnv, packOk, runtimeFixture, scratch } from './support/env.js';
import { readPacked, windowsPayload } from './support/payload-reader.js';
import { fromEnv, runProgram } from './support/run.js';

// A 16x16, 32-bit icon: ICONDIR, one ICONDIRENTRY, then the DIB (header,
// colour pixels, AND mask).
function makeIcon() {
  const dib = Buffer.alloc(40 + 16 * 16 * 4 + 16 * 4);
  dib.writeUInt32LE(40, 0);
  dib.writeInt32LE(16, 4);
  dib.writeInt32LE(32, 8); // twice the height: colour and mask
  dib.writeUInt16LE(1, 12);
  dib.writeUInt16LE(32, 14);
  for (let i = 0; i < 256; i++) dib.writeUInt32LE(0xff2060a0 + i, 40 + i * 4);
  const head = Buffer.alloc(6 + 16);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(1, 4);
  head[6] = 16;
  head[7] = 16;
  head.writeUInt16LE(1, 10);
  head.writeUInt16LE(32, 12);
  head.writeUInt32LE(dib.length, 14);
  head.writeUInt32LE(22, 18);
  return { ico: Buffer.concat([head, dib]), dib };
}

const base = () => ['--target', 'windows-amd64', '--runtime', runtimeFixture, '--bundle', bundleFixture,
  '--launcher', launcherFromEnv('windows-amd64')];

test('the version information and icon are readable from the packed file', (t) => {
  const dir = scratch(t);
  const { ico, dib } = makeIcon();
  fs.writeFileSync(path.join(dir, 'app.ico'), ico);
  const out = path.join(dir, 'app.exe');
  packOk([...base(), '--out', out, '--windows-icon', path.join(dir, 'app.ico'),
    '--windows-product-name', 'Wexil Sample', '--windows-file-version', '1.2.3.4',
    '--windows-company', 'Example Company', '--windows-description', 'A sample tool — ünïcode',
    '--windows-copyright', '© 2026 Example']);
  const file = fs.readFileSync(out);
  const { entries } = windowsPayload(file);
  const infos = ResEdit.Resource.VersionInfo.fromEntries(entries);
  assert.equal(infos.length, 1);
  const vi = infos[0];
  assert.deepEqual(
    [vi.fixedInfo.fileVersionMS, vi.fixedInfo.fileVersionLS, vi.fixedInfo.productVersionMS, vi.fixedInfo.productVersionLS],
    [0x00010002, 0x00030004, 0x00010002, 0x00030004]);
  const strings = vi.getStringValues({ lang: 1033, codepage: 1200 });
  assert.equal(strings.ProductName, 'Wexil Sample');
  assert.equal(strings.CompanyName, 'Example Company');
  assert.equal(strings.FileDescription, 'A sample tool — ünïcode');
  assert.equal(strings.LegalCopyright, '© 2026 Example');
  assert.equal(strings.FileVersion, '1.2.3.4');
  assert.equal(strings.ProductVersion, '1.2.3.4');

  const groups = ResEdit.Resource.IconGroupEntry.fromEntries(entries);
  assert.equal(groups.length, 1);
  assert.equal(groups[0].icons.length, 1);
  const iconId = groups[0].icons[0].iconID;
  const image = entries.find((e) => e.type === 3 && e.id === iconId);
  assert.ok(image, 'the icon image is a resource');
  assert.deepEqual(Buffer.from(image.bin), dib);

  // The payload is there, whole, beside them.
  assert.deepEqual(readPacked('windows-amd64', file).runtime.content, fs.readFileSync(runtimeFixture));
});

// Windows' own reader (GetFileVersionInfoW, VerQueryValueW, under Wine)
// finds what the options said, and the packed program still runs.
test('Windows reads the version information of the packed file', (t) => {
  const dir = scratch(t);
  const out = path.join(dir, 'app.exe');
  packOk([...base(), '--out', out, '--windows-product-name', 'Wexil Sample', '--windows-file-version', '1.2.3.4',
    '--windows-company', 'Example Company', '--windows-description', 'A sample tool — ünïcode',
    '--windows-copyright', '© 2026 Example']);
  const r = runProgram('windows-amd64', fromEnv('WEXIL_VERSION_INFO_WINDOWS'), [`Z:${out}`], path.join(dir, 'cache'));
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.stdout.trim().split(/\r?\n/), [
    'fixed 1.2.3.4 1.2.3.4',
    'ProductName=Wexil Sample',
    'FileVersion=1.2.3.4',
    'ProductVersion=1.2.3.4',
    'CompanyName=Example Company',
    'FileDescription=A sample tool — ünïcode',
    'LegalCopyright=© 2026 Example',
  ]);
});

test('a short file version is padded with zeros', (t) => {
  const dir = scratch(t);
  const out = path.join(dir, 'app.exe');
  packOk([...base(), '--out', out, '--windows-file-version', '7.5']);
  const [vi] = ResEdit.Resource.VersionInfo.fromEntries(windowsPayload(fs.readFileSync(out)).entries);
  assert.deepEqual([vi.fixedInfo.fileVersionMS, vi.fixedInfo.fileVersionLS], [0x00070005, 0]);
  assert.equal(vi.getStringValues({ lang: 1033, codepage: 1200 }).FileVersion, '7.5.0.0');
});

test('without metadata options only the payload resource is added', (t) => {
  const dir = scratch(t);
  const out = path.join(dir, 'app.exe');
  packOk([...base(), '--out', out]);
  const launcher = fs.readFileSync(launcherFromEnv('windows-amd64'));
  const before = ResEdit.NtExecutableResource.from(ResEdit.NtExecutable.from(launcher)).entries;
  const { entries } = windowsPayload(fs.readFileSync(out));
  const key = (/** @type {(typeof entries)[number]} */ e) => `${e.type}/${e.id}/${e.lang}/${Buffer.from(e.bin).toString('base64')}`;
  const added = entries.filter((e) => !before.some((b) => key(b) === key(e)));
  assert.deepEqual(added.map((e) => [e.type, e.id, e.lang]), [[10, 'WEXIL', 0]]);
  assert.equal(entries.length, before.length + 1);
});

// The PE image checksum as Windows defines it: the file's 16-bit words, the
// CheckSum field left out, added with end-around carry, plus the length.
/** @param {Buffer} file */
function imageChecksum(file) {
  const field = file.readUInt32LE(0x3c) + 88;
  let sum = 0;
  for (let i = 0; i < file.length; i += 2) {
    if (i === field || i === field + 2) continue;
    sum += i + 1 < file.length ? file.readUInt16LE(i) : file[i];
    sum = (sum & 0xffff) + (sum >>> 16);
  }
  return { field, value: sum + file.length };
}

test('the image checksum is that of the packed file', (t) => {
  const dir = scratch(t);
  const launcher = fs.readFileSync(launcherFromEnv('windows-amd64'));
  const { field, value } = imageChecksum(launcher);
  assert.equal(launcher.readUInt32LE(field), value, 'the launcher carries its checksum');
  // A library of several MiB of varied bytes makes the file span many
  // words of every value.
  const lib = Buffer.alloc(9 << 20);
  let x = 12345;
  for (let i = 0; i < lib.length; i += 4) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    lib.writeUInt32LE(x, i);
  }
  fs.writeFileSync(path.join(dir, 'data.bin'), lib);
  const cases = [[], ['--windows-product-name', 'Sum', '--windows-file-version', '1.2']];
  for (const extra of cases) {
    const out = path.join(dir, 'app.exe');
    packOk([...base(), '--out', out, '--lib', path.join(dir, 'data.bin'), ...extra]);
    const file = fs.readFileSync(out);
    assert.equal(file.readUInt32LE(field), imageChecksum(file).value, `with ${JSON.stringify(extra)}`);
  }
});
