// @ts-check
// A fetched package's archive is the registry's, or a folder's, or a
// URL's: whatever it holds, unpacking it ends in the package's folder or
// in a one-line refusal naming the package, never in an internal error
// or a packer out of memory.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import zlib from 'node:zlib';
import { storePackage } from '../lib/cache.js';
import { PackError } from '../lib/errors.js';
import { fetchPackage, limits } from '../lib/fetch-package.js';
import { treeArchive } from '../lib/tar.js';
import { scratch } from './support/env.js';
import { integrityOf } from './support/tree.js';

const manifest = { path: 'package/package.json', mode: 0o644, content: Buffer.from('{"name":"odd","version":"1.0.0"}') };
const long = (/** @type {string} */ c, /** @type {number} */ n) => c.repeat(n);

/** @type {{ name: string, files: import('../lib/tar.js').TreeFile[], error?: string, unpacked?: string }[]} */
const cases = [
  {
    // 1 MiB of zeros is about a kilobyte of gzip; the bound is set to 64 KiB.
    name: 'an archive that inflates past the bound',
    files: [manifest, { path: 'package/zeros', mode: 0o644, content: Buffer.alloc(1 << 20) }],
    error: 'the package odd@1.0.0 inflates to more than 65536 bytes',
  },
  {
    name: 'a file name longer than file systems take',
    files: [manifest, { path: `package/${long('a', 256)}`, mode: 0o644, content: Buffer.from('x') }],
    error: `the package odd@1.0.0 holds a file name longer than 255 bytes: "package/${long('a', 256)}"`,
  },
  {
    name: 'a file where the archive has a folder',
    files: [manifest, { path: 'package/lib', mode: 0o644, content: Buffer.from('x') },
      { path: 'package/lib/index.js', mode: 0o644, content: Buffer.from('x') }],
    error: 'cannot unpack the package odd@1.0.0: "package/lib/index.js": File exists',
  },
  {
    // Past the 255 bytes of ustar's name fields, in a pax record.
    name: 'a path of 300 bytes in names that fit',
    files: [manifest, { path: `package/${long('b', 200)}/${long('c', 91)}`, mode: 0o644, content: Buffer.from('deep') }],
    unpacked: `${long('b', 200)}/${long('c', 91)}`,
  },
];

test('a fetched archive unpacks, or is refused in one line naming the package', async (t) => {
  const saved = limits.inflated;
  limits.inflated = 64 << 10;
  t.after(() => { limits.inflated = saved; });
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const dir = scratch(t);
      const cache = path.join(dir, 'cache');
      const tgz = zlib.gzipSync(treeArchive(c.files));
      storePackage(cache, tgz);
      const unpacking = fetchPackage(cache, { name: 'odd', version: '1.0.0', integrity: integrityOf(tgz), from: 'lockfile' }, dir);
      if (c.error !== undefined) {
        await assert.rejects(unpacking, (e) => {
          assert.ok(e instanceof PackError, String(e));
          assert.equal(e.message, c.error);
          return true;
        });
      } else {
        const got = await unpacking;
        assert.equal(fs.readFileSync(path.join(got, c.unpacked ?? ''), 'utf8'), 'deep');
      }
    });
  }
});
