// @ts-check
// What a dependency's spec asks npm for, as npm reads it: exact versions,
// ranges and tags of the registry, and everything else, which the packer
// never fetches; and the order semver gives versions, which picks a
// range's newest.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { compareVersions, exactVersion, isRange, isRegistryArchive, isTag } from '../lib/npm-versions.js';

test('specs: exact versions, ranges, tags, and what names no registry version', () => {
  /** @type {[spec: string, kind: string][]} */
  const cases = [
    ['1.2.3', 'exact 1.2.3'], ['=v1.2.3', 'exact 1.2.3'], ['1.2.3-rc.1+build.5', 'exact 1.2.3-rc.1'],
    ['^1.2.0', 'range'], ['~1.2', 'range'], ['1.x || >=3.0.0', 'range'], ['>=1.0.0 <2', 'range'], ['1.0.0 - 2.0.0', 'range'],
    ['*', 'range'], ['', 'range'], ['x', 'range'],
    ['latest', 'tag'], ['next', 'tag'], ['beta-2', 'tag'],
    ['file:../x', 'none'], ['../x', 'none'], ['/abs/x', 'none'], ['~/x', 'none'], ['user/repo', 'none'], ['github:user/repo', 'none'],
    ['git+ssh://git@example.com/u/r.git#v1', 'none'], ['https://example.com/x.tgz', 'none'], ['npm:other@1.0.0', 'none'],
    ['workspace:*', 'none'], ['1.2.3; rm -rf', 'none'],
  ];
  for (const [spec, kind] of cases) {
    const exact = exactVersion(spec);
    const got = exact !== null ? `exact ${exact}` : isRange(spec) ? 'range' : isTag(spec) ? 'tag' : 'none';
    assert.equal(got, kind, JSON.stringify(spec));
  }
});

test('versions order as semver orders them', () => {
  const sorted = ['0.9.9', '1.0.0-1', '1.0.0-2', '1.0.0-10', '1.0.0-alpha', '1.0.0-alpha.1', '1.0.0-alpha.beta', '1.0.0-beta.2',
    '1.0.0-beta.11', '1.0.0-rc.1', '1.0.0', '1.2.0', '1.10.0', '10.0.0'];
  const shuffled = [...sorted].reverse().sort((a, b) => (a < b ? -1 : 1));
  assert.deepEqual(shuffled.sort(compareVersions), sorted);
});

test("a lockfile's archive is a registry's only by a registry's path", () => {
  /** @type {[resolved: unknown, ok: boolean][]} */
  const cases = [
    ['https://registry.npmjs.org/@esbuild/win32-x64/-/win32-x64-0.20.2.tgz', true],
    ['https://npm.example.com/api/npm/remote/lcss/-/lcss-0.20.2.tgz', true],
    ['https://example.com/lcss-0.20.2.tgz', false],
    ['file:../lcss-0.20.2.tgz', false],
    ['git+ssh://git@github.com/u/r.git#0.20.2', false],
    ['https://registry.npmjs.org/lcss/-/lcss-0.20.1.tgz', false],
    [undefined, false],
  ];
  for (const [resolved, ok] of cases) assert.equal(isRegistryArchive(resolved, '0.20.2'), ok, String(resolved));
});
