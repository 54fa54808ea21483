// @ts-check
// The files of an app that npm would not publish (no name or no version in
// its package.json) are listed by npm's own rules all the same.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { appFiles, publishedFiles } from '../lib/published-files.js';
import { scratch } from './support/env.js';

/** @param {string} dir @param {Record<string, string>} files */
function write(dir, files) {
  for (const [rel, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), text);
  }
}

test('an app without a name or a version lists what npm would publish of it with them', async (t) => {
  const files = {
    'lib/a.js': 'a', 'lib/secret.js': 'no', 'lib/.npmignore': 'secret.js\n', 'lib/deep/b.js': 'b',
    'lib/deep/package.json': JSON.stringify({ files: ['b.js'] }),
    'README.md': 'always', 'other.js': 'left out by "files"', 'node_modules/dep/index.js': 'installed',
  };
  /** @type {[string, Record<string, unknown>][]} */
  const manifests = [
    ['no version', { name: 'app', main: 'lib/a.js', files: ['lib'] }],
    ['no name', { version: '1.0.0', main: 'lib/a.js', files: ['lib'] }],
    ['neither', { private: true, main: 'lib/a.js', files: ['lib'] }],
  ];
  const reference = scratch(t);
  write(reference, { ...files, 'package.json': JSON.stringify({ name: 'app', version: '1.0.0', main: 'lib/a.js', files: ['lib'] }) });
  const expected = (await publishedFiles(reference)).filter((p) => p !== 'package.json').sort();
  assert.ok(expected.includes('lib/a.js') && !expected.includes('lib/secret.js') && !expected.includes('other.js'), String(expected));
  for (const [what, manifest] of manifests) {
    const dir = scratch(t);
    write(dir, { ...files, 'package.json': JSON.stringify(manifest) });
    fs.mkdirSync(path.join(dir, '.git'));
    fs.writeFileSync(path.join(dir, '.git', 'config'), 'never listed');
    const listed = await appFiles(dir);
    assert.deepEqual(listed.filter((p) => p !== 'package.json').sort(), expected, what);
    assert.ok(listed.includes('package.json'), what);
  }
});

test('a failure of npm names the app folder, not the stand-in, which lies in the packer\'s private folder and goes', async (t) => {
  const dir = scratch(t);
  const cache = path.join(scratch(t), 'wexil-pack');
  write(dir, { 'package.json': JSON.stringify({ name: 'app' }) });
  await assert.rejects(appFiles(dir, async (standIn) => {
    assert.equal(path.dirname(standIn), path.join(cache, 'tmp'));
    assert.equal(fs.statSync(path.dirname(standIn)).mode & 0o777, 0o700);
    throw new (await import('../lib/errors.js')).PackError(`cannot list the files of the app directory "${standIn}" with npm pack: boom`);
  }, cache), { message: `cannot list the files of the app directory "${dir}" with npm pack: boom` });
  assert.deepEqual(fs.readdirSync(dir), ['package.json'], 'the app folder is left as it was');
  assert.deepEqual(fs.readdirSync(path.join(cache, 'tmp')), [], 'the stand-in is gone');
});
