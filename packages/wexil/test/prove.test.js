// @ts-check
// The proof of a kept runtime member, on its worker thread: the member is
// handed over as read, only one that has the digest its entry names and
// inflates to the runtime is proven, with the piece digests of what it
// inflates to, and a proof no longer wanted can be stopped.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { gzipMemberSync } from '../lib/gzip.js';
import { pieceDigests } from '../lib/payload.js';
import { proveKeptMember } from '../lib/prove.js';
import { scratch } from './support/env.js';

const sha = (/** @type {crypto.BinaryLike} */ b) => crypto.createHash('sha256').update(b).digest('hex');

// Bytes that do not compress, bigger than one piece of the proof (1 MiB)
// in both forms, so that the member is hashed and inflated in several; the
// last piece is a short one.
const data = Buffer.concat([
  ...Array.from({ length: 1 << 16 }, (_, i) => crypto.createHash('sha256').update(`${i}`).digest()),
  Buffer.alloc(100, 7),
]);
const digest = sha(data);
const gz = gzipMemberSync(data);
assert.ok(gz.length > 1 << 20);
const other = Buffer.from(data);
other[other.length >> 1] ^= 1;

/**
 * @param {string} root
 * @param {Buffer} member
 * @param {string} [gzDigest]
 */
function keep(root, member, gzDigest = sha(member)) {
  fs.mkdirSync(path.join(root, 'runtimes'), { recursive: true });
  fs.writeFileSync(path.join(root, 'runtimes', `${digest}.gz`),
    Buffer.concat([Buffer.from(`wexil runtime cache 1\n${digest} ${data.length} ${gzDigest}\n`), member]));
}

describe('the proof of a kept runtime member', () => {
  /** @type {{ name: string, member: Buffer, gzDigest?: string, proven: boolean }[]} */
  const cases = [
    { name: 'a sound member', member: gz, proven: true },
    // Each of these passes the checks of the entry's header and of the
    // member's gzip header and trailer; only hashing or inflating it tells.
    { name: 'a member whose entry names another digest', member: gz, gzDigest: sha('other'), proven: false },
    { name: 'a consistent member of other bytes of the same size', member: gzipMemberSync(other), proven: false },
    // An empty member first: the two inflate to the runtime together.
    { name: 'a member after an empty one', member: Buffer.concat([gzipMemberSync(Buffer.alloc(0)), gz]), proven: true },
    { name: 'a member with a byte changed inside', member: (() => {
      const b = Buffer.from(gz);
      b[b.length >> 1] ^= 0x40;
      return b;
    })(), proven: false },
  ];
  for (const c of cases) {
    test(`${c.name} is ${c.proven ? '' : 'not '}proven`, async (t) => {
      const root = scratch(t);
      keep(root, c.member, c.gzDigest);
      const { member, proven } = proveKeptMember(root, digest, data.length, undefined);
      // The pack embeds the bytes handed over, whatever the proof finds.
      const given = await member;
      assert.ok(given);
      assert.ok(given.gz.equals(c.member));
      assert.equal(given.gzDigest, c.gzDigest ?? sha(c.member));
      const proof = await proven;
      if (!c.proven) return assert.equal(proof, null);
      assert.equal(proof?.gzDigest, sha(c.member));
      // The payload's pieces of the runtime, from the same pass.
      assert.deepEqual(proof?.pieces, pieceDigests(data));
    });
  }

  test('an entry for another size gives no member and proves nothing', async (t) => {
    const root = scratch(t);
    keep(root, gz);
    const { member, proven } = proveKeptMember(root, digest, data.length + 1, undefined);
    assert.equal(await member, null);
    assert.equal(await proven, null);
  });

  test('a stopped proof proves nothing', async (t) => {
    const root = scratch(t);
    keep(root, gz);
    const { proven, stop } = proveKeptMember(root, digest, data.length, undefined);
    stop();
    assert.equal(await proven, null);
  });
});
