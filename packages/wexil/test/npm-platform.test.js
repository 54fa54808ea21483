// @ts-check
// Which packages npm installs on each target, by their "os", "cpu" and
// "libc" fields.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fitsTarget, isPlatformPackage, lockedPackages } from '../lib/npm-platform.js';
import { scratch } from './support/env.js';

test('a package fits a target as npm decides by its os, cpu and libc fields', () => {
  /** @type {[string, import('../lib/npm-platform.js').PlatformFields, boolean, boolean][]} */
  const cases = [
    // fields, fits linux-amd64, fits windows-amd64
    ['no fields', {}, true, true],
    ['@esbuild/win32-x64', { os: ['win32'], cpu: ['x64'] }, false, true],
    ['@esbuild/linux-x64', { os: ['linux'], cpu: ['x64'] }, true, false],
    ['@esbuild/linux-arm64', { os: ['linux'], cpu: ['arm64'] }, false, false],
    ['a gnu napi-rs package', { os: ['linux'], cpu: ['x64'], libc: ['glibc'] }, true, false],
    ['a musl napi-rs package', { os: ['linux'], cpu: ['x64'], libc: ['musl'] }, false, false],
    ['a string field', { os: 'win32', cpu: 'x64' }, false, true],
    ['negations only', { os: ['!win32'] }, true, false],
    ['"any"', { os: ['any'], cpu: 'any' }, true, true],
    ['a negation beside a match', { os: ['linux', '!win32'], cpu: ['!arm64'] }, true, false],
    ['libc outside Linux', { os: ['win32', 'linux'], libc: ['glibc'] }, true, false],
  ];
  for (const [what, fields, linux, windows] of cases) {
    assert.equal(fitsTarget(fields, 'linux-amd64'), linux, `${what} on linux-amd64`);
    assert.equal(fitsTarget(fields, 'windows-amd64'), windows, `${what} on windows-amd64`);
  }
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
