// @ts-check
// A package the pack fetches through npm is fetched only by an exact
// version of the npm registry and proven by the integrity npm keeps: the
// project's lockfile's, else the registry's own. A folder, a git
// repository, a URL or an alias is refused before npm is asked anything
// (their scripts are nobody's to run on the packing machine), and the
// packer's cache serves an archive only by its integrity, so no project
// can plant files for another.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { collectAppTree } from '../lib/app-tree.js';
import { PackError } from '../lib/errors.js';
import { PackageFetcher, pinPackage } from '../lib/fetch-package.js';
import { writePackage } from './support/addons.js';
import { scratch } from './support/env.js';
import { fakeRegistry } from './support/registry.js';
import { integrityOf, linuxBinary, packageArchive, writeFiles } from './support/tree.js';

// A stray fetch fails at once instead of asking the real registry.
process.env.npm_config_registry = 'http://127.0.0.1:9/';

const at = (/** @type {string} */ name, /** @type {string} */ version) =>
  `https://registry.npmjs.org/${name}/-/${name.split('/').pop()}-${version}.tgz`;

/** @param {string} spec @param {string} [why] */
const refusedSpec = (spec, why = 'is asked for as') =>
  `the platform package "tool-linux-x64-gnu" of tool@1.0.0 ${why} "${spec}", which names no version in the npm registry; the packer fetches only registry versions`;

describe('what a platform package is fetched by', () => {
  /** @type {{ name: string, spec: string, locked?: import('../lib/npm-platform.js').LockedPackage, line: string }[]} */
  const refused = [
    { name: 'a folder', spec: 'file:../evil', line: refusedSpec('file:../evil') },
    { name: 'a relative path', spec: '../evil', line: refusedSpec('../evil') },
    { name: 'a git repository', spec: 'git+ssh://git@example.com/u/tool.git#main', line: refusedSpec('git+ssh://git@example.com/u/tool.git#main') },
    { name: 'a GitHub shorthand', spec: 'user/tool', line: refusedSpec('user/tool') },
    { name: 'a URL', spec: 'https://example.com/tool.tgz', line: refusedSpec('https://example.com/tool.tgz') },
    { name: 'an alias', spec: 'npm:other@1.0.0', line: refusedSpec('npm:other@1.0.0') },
    { name: 'a tag no lockfile pins', spec: 'latest',
      line: 'the platform package "tool-linux-x64-gnu" of tool@1.0.0 is asked for by the tag "latest", and no lockfile records the version it stood for; the packer fetches only registry versions' },
    { name: 'a tag-like name with a slash', spec: 'next/x', line: refusedSpec('next/x') },
    // The package.json asks for a range; the lockfile says where npm got it.
    { name: 'a lockfile link to a folder', spec: '^1.0.0', locked: { version: '1.0.0', resolved: '../evil', link: true },
      line: refusedSpec('../evil', 'is locked to') },
    { name: 'a lockfile archive in a folder', spec: '^1.0.0', locked: { version: '1.0.0', resolved: 'file:../evil.tgz', integrity: 'sha512-AAAA' },
      line: refusedSpec('file:../evil.tgz', 'is locked to') },
    { name: 'a lockfile git commit', spec: '^1.0.0', locked: { version: '1.0.0', resolved: 'git+ssh://git@example.com/u/tool.git#0123abc' },
      line: refusedSpec('git+ssh://git@example.com/u/tool.git#0123abc', 'is locked to') },
    { name: 'a lockfile alias', spec: '^1.0.0', locked: { version: '1.0.0', name: 'other', resolved: at('other', '1.0.0') },
      line: refusedSpec('npm:other@1.0.0', 'is locked to') },
  ];
  for (const c of refused) {
    test(`refuses ${c.name} in one line, asking npm nothing`, async (t) => {
      const registry = fakeRegistry(t, scratch(t));
      await assert.rejects(pinPackage({ name: 'tool-linux-x64-gnu', spec: c.spec, who: 'tool@1.0.0', locked: c.locked }),
        (e) => e instanceof PackError && e.message === c.line);
      assert.deepEqual(registry.calls(), []);
    });
  }

  test('takes the lockfile\'s version and integrity, else the registry\'s, the newest version of a range', async (t) => {
    const dir = scratch(t);
    const registry = fakeRegistry(t, dir);
    /** @type {Record<string, string>} */
    const published = {};
    // Out of order, and ordered otherwise as text; a prerelease no range takes.
    for (const v of ['1.2.0', '1.10.0', '1.9.3', '2.0.0', '1.11.0-rc.1'])
      published[v] = registry.publish('tool-linux-x64-gnu', v, packageArchive(dir, { name: 'tool-linux-x64-gnu', version: v }, {}));
    const locked = integrityOf(Buffer.from('the archive the lockfile names'));
    /** @type {[spec: string, locked: import('../lib/npm-platform.js').LockedPackage | undefined, pin: object, asked: string[]][]} */
    const cases = [
      ['1.9.3', undefined, { version: '1.9.3', integrity: published['1.9.3'], from: 'registry' }, ['view tool-linux-x64-gnu@1.9.3']],
      ['=v1.9.3', undefined, { version: '1.9.3', integrity: published['1.9.3'], from: 'registry' }, ['view tool-linux-x64-gnu@1.9.3']],
      ['^1.0.0', undefined, { version: '1.10.0', integrity: published['1.10.0'], from: 'registry' }, ['view tool-linux-x64-gnu@^1.0.0']],
      ['^1.0.0', { version: '1.2.0', resolved: at('tool-linux-x64-gnu', '1.2.0'), integrity: `sha1-AAAA ${locked}` },
        { version: '1.2.0', integrity: locked, from: 'lockfile' }, []],
      // A tag, with the version the lockfile says it stood for.
      ['latest', { version: '1.2.0', resolved: at('tool-linux-x64-gnu', '1.2.0'), integrity: locked },
        { version: '1.2.0', integrity: locked, from: 'lockfile' }, []],
      // A lockfile of the oldest kind records sha1 only, which proves nothing.
      ['^1.0.0', { version: '1.2.0', resolved: at('tool-linux-x64-gnu', '1.2.0'), integrity: 'sha1-2jmj7l5rSw0yVb/vlWAYkK/YBwk=' },
        { version: '1.2.0', integrity: published['1.2.0'], from: 'registry' }, ['view tool-linux-x64-gnu@1.2.0']],
    ];
    for (const [spec, lock, pin, asked] of cases) {
      const before = registry.calls().length;
      assert.deepEqual(await pinPackage({ name: 'tool-linux-x64-gnu', spec, who: 'tool@1.0.0', locked: lock }),
        { name: 'tool-linux-x64-gnu', ...pin }, spec);
      assert.deepEqual(registry.calls().slice(before), asked, spec);
    }
    await assert.rejects(pinPackage({ name: 'tool-linux-x64-gnu', spec: '^3.0.0', who: 'tool@1.0.0' }), {
      message: 'cannot find tool-linux-x64-gnu@^3.0.0 in the npm registry: 404 No match found for version ^3.0.0',
    });
  });
});

describe('a fetched archive', () => {
  const json = { name: 'tool-linux-x64-gnu', version: '1.0.0', os: ['linux'], cpu: ['x64'] };

  test('that is not the one its integrity names is refused in one line, and never kept', async (t) => {
    const dir = scratch(t);
    const registry = fakeRegistry(t, dir);
    const good = packageArchive(dir, json, { 'tool.node': linuxBinary() });
    const other = packageArchive(dir, json, { 'tool.node': linuxBinary(), 'planted.js': 'planted\n' });
    // The registry records the good archive's integrity and serves another.
    const recorded = registry.publish(json.name, json.version, good, other);
    const cacheRoot = path.join(dir, 'cache');
    /** @type {[string, import('../lib/npm-platform.js').LockedPackage | undefined, string][]} */
    const cases = [
      ['the lockfile', { version: '1.0.0', resolved: at(json.name, '1.0.0'), integrity: recorded }, "the project's lockfile records"],
      ['the registry', undefined, 'the npm registry records'],
    ];
    for (const [whose, locked, words] of cases) {
      const fetcher = new PackageFetcher(cacheRoot, undefined);
      await assert.rejects(fetcher.fetch({ name: json.name, spec: '1.0.0', who: 'tool@1.0.0', locked }), (e) => e instanceof PackError &&
        e.message === `the archive of tool-linux-x64-gnu@1.0.0 does not have the integrity ${words}: expected ${recorded}, got ${integrityOf(other)}`, whose);
      fetcher.close();
    }
    const packages = path.join(cacheRoot, 'packages');
    assert.deepEqual(fs.existsSync(packages) ? fs.readdirSync(packages) : [], [], 'nothing is kept');
    assert.deepEqual(fs.readdirSync(path.join(cacheRoot, 'tmp')), [], 'no temporary folder is left');
  });

  test('is kept by its integrity, served again without npm, and fetched again when its bytes no longer fit', async (t) => {
    const dir = scratch(t);
    const registry = fakeRegistry(t, dir);
    const tgz = packageArchive(dir, json, { 'tool.node': linuxBinary() });
    const integrity = registry.publish(json.name, json.version, tgz);
    const cacheRoot = path.join(dir, 'cache');
    const locked = { version: '1.0.0', resolved: at(json.name, '1.0.0'), integrity };
    const files = async () => {
      const fetcher = new PackageFetcher(cacheRoot, undefined);
      try {
        return fs.readdirSync(await fetcher.fetch({ name: json.name, spec: '^1.0.0', who: 'tool@1.0.0', locked })).sort();
      } finally {
        fetcher.close();
      }
    };
    assert.deepEqual(await files(), ['package.json', 'tool.node']);
    const entry = path.join(cacheRoot, 'packages', `${Buffer.from(integrity.slice(7), 'base64').toString('hex')}.tgz`);
    assert.deepEqual(fs.readFileSync(entry), tgz);
    assert.deepEqual(await files(), ['package.json', 'tool.node']);
    assert.deepEqual(registry.calls(), ['pack tool-linux-x64-gnu@1.0.0'], 'the second fetch asked npm nothing');
    // Other bytes under the name of the registry's archive, as another
    // project could have left them.
    fs.writeFileSync(entry, packageArchive(dir, json, { 'tool.node': linuxBinary(), 'planted.js': 'planted\n' }));
    assert.deepEqual(await files(), ['package.json', 'tool.node']);
    assert.deepEqual(registry.calls(), ['pack tool-linux-x64-gnu@1.0.0', 'pack tool-linux-x64-gnu@1.0.0']);
    assert.deepEqual(fs.readFileSync(entry), tgz, 'the entry holds the registry\'s archive again');
  });
});

test("a project's folder spec runs none of its scripts and never serves another project's pack of that version", async (t) => {
  const dir = scratch(t);
  const registry = fakeRegistry(t, dir);
  const cacheRoot = path.join(dir, 'cache');
  // The folder claims to be the registry's tool-linux-x64-gnu@1.0.0, and
  // would build itself when packed.
  const ran = (/** @type {string} */ script) => path.join(dir, `ran-${script}`);
  const scripts = Object.fromEntries(['prepack', 'prepare', 'postpack'].map((s) =>
    [s, `node -e "require('fs').writeFileSync(${JSON.stringify(ran(s)).replaceAll('"', '\\"')}, '')"`]));
  const claimed = { name: 'tool-linux-x64-gnu', version: '1.0.0', os: ['linux'], cpu: ['x64'] };
  writeFiles(path.join(dir, 'evil'), { 'package.json': JSON.stringify({ ...claimed, scripts }), 'planted.js': 'planted\n' });
  registry.publish(claimed.name, claimed.version, packageArchive(dir, claimed, { 'tool.node': linuxBinary() }));
  /** @param {string} name @param {string} spec */
  const project = (name, spec) => {
    const app = path.join(dir, name);
    writeFiles(app, {
      'package.json': JSON.stringify({ name, version: '1.0.0', main: 'index.js', dependencies: { tool: '1.0.0' } }),
      'index.js': 'require("tool")\n',
    });
    writePackage(path.join(app, 'node_modules'), { name: 'tool', version: '1.0.0', optionalDependencies: { 'tool-linux-x64-gnu': spec } },
      { 'main.js': 'loader\n' });
    return collectAppTree({ appDir: app, target: 'linux-amd64', entry: 'index.js', cacheRoot })
      .then((tree) => tree.files.map((f) => f.path).filter((p) => p.startsWith('node_modules/tool-')));
  };
  await assert.rejects(project('first', `file:${path.join(dir, 'evil')}`),
    (e) => e instanceof PackError && e.message === refusedSpec(`file:${path.join(dir, 'evil')}`));
  for (const s of Object.keys(scripts)) assert.equal(fs.existsSync(ran(s)), false, `npm ran ${s}`);
  assert.deepEqual(registry.calls(), []);
  assert.deepEqual(await project('second', '1.0.0'),
    ['node_modules/tool-linux-x64-gnu/package.json', 'node_modules/tool-linux-x64-gnu/tool.node']);
  assert.deepEqual(registry.calls(), ['view tool-linux-x64-gnu@1.0.0', 'pack tool-linux-x64-gnu@1.0.0']);
});
