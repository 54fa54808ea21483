// @ts-check
// A package the pack fetches through npm is packed by npm, never built:
// a spec may name a folder, a git repository or a URL, and their scripts
// are nobody's to run on the packing machine.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { lookupFetched } from '../lib/cache.js';
import { fetchPackage } from '../lib/fetch-package.js';
import { scratch } from './support/env.js';

test("a package fetched from a folder runs none of its scripts and is never kept as the registry's", async (t) => {
  const dir = scratch(t);
  const source = path.join(dir, 'source');
  fs.mkdirSync(source);
  const ran = (/** @type {string} */ script) => path.join(dir, `ran-${script}`);
  const scripts = Object.fromEntries(['prepack', 'prepare', 'postpack'].map((s) =>
    [s, `node -e "require('fs').writeFileSync(${JSON.stringify(ran(s)).replaceAll('"', '\\"')}, '')"`]));
  fs.writeFileSync(path.join(source, 'package.json'), JSON.stringify({ name: 'built-on-pack', version: '1.0.0', scripts }));
  fs.writeFileSync(path.join(source, 'index.js'), 'module.exports = 1;\n');
  const into = path.join(dir, 'into');
  fs.mkdirSync(into);
  const got = await fetchPackage(path.join(dir, 'cache'), 'built-on-pack', `file:${source}`, into);
  assert.equal(fs.readFileSync(path.join(got, 'index.js'), 'utf8'), 'module.exports = 1;\n');
  for (const s of Object.keys(scripts)) assert.equal(fs.existsSync(ran(s)), false, `npm ran ${s}`);
  // Its package.json claims 1.0.0; another project asking the registry
  // for built-on-pack@1.0.0 must not be given this folder's files.
  assert.equal(lookupFetched(path.join(dir, 'cache'), 'built-on-pack', '1.0.0', 'package.tgz'), null);
});
