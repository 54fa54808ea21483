// @ts-check
// What the packer writes, read back by an independent reader: the launcher
// is copied unchanged, the payload sits where the format says, the blobs
// are single fixed-header gzip members matching their digests and sizes,
// the library archive is the deterministic ustar stream of the table, and
// the runtime options and target are carried as given.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  bundleFixture, libsFixture, packOk, runtimeFixture, scratch, structureLauncher,
} from './support/env.js';
import { checkArchive, linuxPayload, readPacked, windowsPayload } from './support/payload-reader.js';

const sha256 = (/** @type {Buffer} */ b) => crypto.createHash('sha256').update(b).digest('hex');
const targets = ['linux-amd64', 'windows-amd64'];
const flags = ['--max-old-space-size=64', 'a "quoted" \\ fläg', '--title=x y'];

for (const target of targets) {
  describe(`the ${target} output`, () => {
    test('carries the fixture runtime, bundle, libraries and options', (t) => {
      const dir = scratch(t);
      const launcher = structureLauncher(target, dir);
      const out = path.join(dir, 'app');
      packOk(['--target', target, '--runtime', runtimeFixture, '--bundle', bundleFixture,
        '--libs-dir', libsFixture, ...flags.flatMap((f) => ['--node-flag', f]),
        '--out', out, '--launcher', launcher]);
      const file = fs.readFileSync(out);
      const p = readPacked(target, file);
      assert.equal(p.target, target);
      assert.deepEqual(p.runtime.content, fs.readFileSync(runtimeFixture));
      assert.deepEqual(p.bundle.content, fs.readFileSync(bundleFixture));
      assert.deepEqual(p.nodeFlags, flags);

      // The table: the fixture directory's files in byte order of the
      // names, with their sizes, digests and permission bits.
      assert.deepEqual(p.table.map((l) => l.name), ['libA.so', 'libz.so.1']);
      for (const l of p.table) {
        const src = path.join(libsFixture, l.name);
        const content = fs.readFileSync(src);
        assert.equal(l.size, content.length);
        assert.equal(l.digest, sha256(content));
        assert.equal(l.mode, fs.statSync(src).mode & 0o777);
        assert.notEqual(l.mode & 0o400, 0);
      }
      // The executable bit comes from the file, not from a fixed mode.
      assert.equal(p.table[0].mode & 0o100, 0);
      assert.equal(p.table[1].mode & 0o100, 0o100);
      checkArchive(p.libraries.content, p.table, libsFixture);

      // The executable mode does not depend on the umask.
      assert.equal(fs.statSync(out).mode & 0o777, 0o755);
      if (target === 'linux-amd64') {
        // The launcher's bytes come first, unchanged, then zero padding.
        const src = fs.readFileSync(launcher);
        const { launcher: head } = linuxPayload(file);
        assert.deepEqual(head.subarray(0, src.length), src);
        assert.ok(head.subarray(src.length).every((b) => b === 0));
        assert.equal(head.length, Math.ceil(src.length / 4096) * 4096);
      } else {
        // The launcher's own resources stay; the payload is one more.
        const { entries } = windowsPayload(file);
        assert.equal(entries.filter((e) => e.type === 10).length, 1);
      }
    });

    test('without libraries carries the empty archive and no options', (t) => {
      const dir = scratch(t);
      const empty = path.join(dir, 'empty-libs');
      fs.mkdirSync(empty);
      const outputs = [];
      for (const extra of [[], ['--libs-dir', empty]]) {
        const out = path.join(dir, `app${outputs.length}`);
        packOk(['--target', target, '--runtime', runtimeFixture, '--bundle', bundleFixture,
          ...extra, '--out', out, '--launcher', structureLauncher(target, dir)]);
        const file = fs.readFileSync(out);
        const p = readPacked(target, file);
        assert.deepEqual(p.table, []);
        assert.deepEqual(p.libraries.content, Buffer.alloc(1024));
        outputs.push(file);
      }
      const p = readPacked(target, outputs[0]);
      assert.deepEqual(p.nodeFlags, []);
      assert.deepEqual(outputs[0], outputs[1], 'no directory and an empty one give the same output');
    });
  });
}
