// @ts-check
// Which packages npm installs on each target, by their "os", "cpu" and
// "libc" fields.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileNamedForTarget, fitsTarget, isPlatformPackage, lockedPackages, namedForTarget } from '../lib/npm-platform.js';
import { targetNames } from '../lib/targets.js';
import { scratch } from './support/env.js';

test('a package fits a target as npm decides by its os, cpu and libc fields', () => {
  /** @type {[string, import('../lib/npm-platform.js').PlatformFields, boolean, boolean, boolean][]} */
  const cases = [
    // fields, fits linux-amd64, fits windows-amd64, fits linux-arm64
    ['no fields', {}, true, true, true],
    ['@esbuild/win32-x64', { os: ['win32'], cpu: ['x64'] }, false, true, false],
    ['@esbuild/linux-x64', { os: ['linux'], cpu: ['x64'] }, true, false, false],
    ['@esbuild/linux-arm64', { os: ['linux'], cpu: ['arm64'] }, false, false, true],
    ['@esbuild/win32-arm64', { os: ['win32'], cpu: ['arm64'] }, false, false, false],
    ['a gnu napi-rs package', { os: ['linux'], cpu: ['x64'], libc: ['glibc'] }, true, false, false],
    ['a musl napi-rs package', { os: ['linux'], cpu: ['x64'], libc: ['musl'] }, false, false, false],
    ['an arm64 gnu napi-rs package', { os: ['linux'], cpu: ['arm64'], libc: ['glibc'] }, false, false, true],
    ['an arm64 musl napi-rs package', { os: ['linux'], cpu: ['arm64'], libc: ['musl'] }, false, false, false],
    ['a 32-bit ARM package', { os: ['linux'], cpu: ['arm'], libc: ['glibc'] }, false, false, false],
    ['a string field', { os: 'win32', cpu: 'x64' }, false, true, false],
    ['negations only', { os: ['!win32'] }, true, false, true],
    ['"any"', { os: ['any'], cpu: 'any' }, true, true, true],
    ['a negation beside a match', { os: ['linux', '!win32'], cpu: ['!arm64'] }, true, false, false],
    ['libc outside Linux', { os: ['win32', 'linux'], libc: ['glibc'] }, true, false, true],
  ];
  for (const [what, fields, linux, windows, arm64] of cases) {
    assert.equal(fitsTarget(fields, 'linux-amd64'), linux, `${what} on linux-amd64`);
    assert.equal(fitsTarget(fields, 'windows-amd64'), windows, `${what} on windows-amd64`);
    assert.equal(fitsTarget(fields, 'linux-arm64'), arm64, `${what} on linux-arm64`);
  }
});

test('without fields, a package or addon file named for a platform is that target\'s', () => {
  // name, the targets it is named for
  /** @type {[string, import('../lib/targets.js').Target[]][]} */
  const packages = [
    ['@node-rs/crc32-linux-x64-gnu', ['linux-amd64']],
    ['@node-rs/crc32-linux-arm64-gnu', ['linux-arm64']],
    ['@node-rs/crc32-linux-arm64-musl', []],
    ['@img/sharp-linux-arm64', ['linux-arm64']],
    ['@img/sharp-libvips-linux-arm64', ['linux-arm64']],
    ['@esbuild/linux-arm64', ['linux-arm64']],
    ['@esbuild/win32-arm64', []],
    ['lightningcss-win32-x64-msvc', ['windows-amd64']],
    ['crc32', []],
  ];
  for (const [name, named] of packages)
    for (const target of targetNames) assert.equal(namedForTarget(name, target), named.includes(target), `${name} for ${target}`);
  // A file that names no platform is anyone's.
  /** @type {[string, import('../lib/targets.js').Target[]][]} */
  const files = [
    ['crc32.linux-arm64-gnu.node', ['linux-arm64']],
    ['crc32.linux-x64-gnu.node', ['linux-amd64']],
    ['crc32.linux-arm64-musl.node', []],
    ['crc32.linux-arm-gnueabihf.node', []],
    ['sharp-linux-arm64-0.35.6.node', ['linux-arm64']],
    ['sharp-win32-x64-0.35.6.node', ['windows-amd64']],
    ['addon.node', ['linux-amd64', 'linux-arm64', 'windows-amd64']],
  ];
  for (const [base, named] of files)
    for (const target of targetNames) assert.equal(fileNamedForTarget(base, target), named.includes(target), `${base} for ${target}`);
});

test('a package restricted by any of the fields is a platform package', () => {
  assert.equal(isPlatformPackage({}), false);
  assert.equal(isPlatformPackage({ os: [], cpu: 'any' }), false);
  assert.equal(isPlatformPackage({ cpu: ['x64'] }), true);
  assert.equal(isPlatformPackage({ libc: 'musl' }), true);
});

test('the lockfile gives the platform fields of every installed path', (t) => {
  const dir = scratch(t);
  fs.writeFileSync(path.join(dir, 'package-lock.json'), JSON.stringify({
    lockfileVersion: 3,
    packages: {
      '': { name: 'app' },
      'node_modules/esbuild': { version: '0.28.2', optionalDependencies: { '@esbuild/win32-x64': '0.28.2' } },
      'node_modules/@esbuild/win32-x64': { version: '0.28.2', os: ['win32'], cpu: ['x64'], optional: true,
        resolved: 'https://registry.npmjs.org/@esbuild/win32-x64/-/win32-x64-0.28.2.tgz', integrity: 'sha512-x' },
    },
  }));
  const fields = lockedPackages(dir);
  assert.deepEqual(fields.get('node_modules/@esbuild/win32-x64'), { os: ['win32'], cpu: ['x64'], libc: undefined, version: '0.28.2',
    resolved: 'https://registry.npmjs.org/@esbuild/win32-x64/-/win32-x64-0.28.2.tgz', integrity: 'sha512-x', name: undefined, link: undefined });
  assert.equal(isPlatformPackage(/** @type {any} */ (fields.get('node_modules/esbuild'))), false);
  assert.equal(lockedPackages(scratch(t)).size, 0);
});
