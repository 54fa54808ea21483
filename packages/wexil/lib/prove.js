// @ts-check
// The proof that the runtime member the cache keeps is the runtime it was
// kept for: it inflates to `size` bytes of SHA-256 `digest`. Inflating and
// hashing a runtime takes most of a repack's time, so the proof runs on a
// thread of its own, started as soon as the runtime is known; the pack
// meanwhile loads its tools, bundles the app and writes its output, and
// only the rename that publishes the output waits for the proof.
import crypto from 'node:crypto';
import { Readable } from 'node:stream';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import zlib from 'node:zlib';
import { readEntry } from './cache.js';
import { PIECE_SIZE } from './payload.js';

// Inflated in pieces and hashed as they come: the inflating runs on
// libuv's pool while this thread hashes, and no buffer ever holds the whole
// runtime (inflating in one call grows and copies one, three times slower).
// The member's own bytes are hashed a piece after each inflated piece, in
// the time this thread would otherwise wait for the next one (hashing the
// member first, or as it is fed to the inflater, holds the inflating back).
// The payload's piece digests of the runtime come out of the same pass:
// the pack embeds them without inflating the member again.
/**
 * The SHA-256 of the gzip member `gz`, and the digests of each PIECE_SIZE
 * bytes it inflates to (none for one piece or less, as payload.js's
 * pieceDigests), when it inflates to `size` bytes of SHA-256 `digest`;
 * null when it does not.
 * @param {Uint8Array} gz
 * @param {string} digest
 * @param {number} size
 * @returns {Promise<Proof | null>}
 */
export async function inflatesTo(gz, digest, size) {
  const gzHash = crypto.createHash('sha256');
  const hash = crypto.createHash('sha256');
  /** @type {Buffer[]} */
  const pieces = [];
  let pieceHash = crypto.createHash('sha256');
  let inPiece = 0;
  let inflated = 0;
  let gzHashed = 0;
  try {
    for await (const chunk of Readable.from([gz]).pipe(zlib.createGunzip({ chunkSize: PIECE_SIZE }))) {
      inflated += chunk.length;
      if (inflated > size) return null;
      hash.update(chunk);
      for (let at = 0; at < chunk.length;) {
        const take = Math.min(PIECE_SIZE - inPiece, chunk.length - at);
        pieceHash.update(chunk.subarray(at, at + take));
        at += take;
        inPiece += take;
        if (inPiece === PIECE_SIZE) {
          pieces.push(pieceHash.digest());
          pieceHash = crypto.createHash('sha256');
          inPiece = 0;
        }
      }
      if (gzHashed < gz.length) {
        const end = Math.min(gz.length, gzHashed + PIECE_SIZE);
        gzHash.update(gz.subarray(gzHashed, end));
        gzHashed = end;
      }
    }
  } catch {
    return null;
  }
  if (inflated !== size || hash.digest('hex') !== digest) return null;
  if (inPiece > 0) pieces.push(pieceHash.digest());
  // Bytes after a member must be another member, for this inflater as for
  // the launcher's; either way every byte is hashed.
  return { gzDigest: gzHash.update(gz.subarray(gzHashed)).digest('hex'), pieces: size <= PIECE_SIZE ? [] : pieces };
}

/**
 * @typedef {{ gzDigest: string, pieces: Buffer[] }} Proof
 * A proven member's digest and the piece digests of what it inflates to.
 */

/**
 * @typedef {{ gz: Buffer, gzDigest: string }} Member
 * A kept member as read, with the digest its entry claims for it.
 */

/**
 * The member the cache at `root` keeps for the runtime of `digest`, `size`
 * and `crc` (undefined when not known), read once, then proven: gives the
 * member's digest once it is proven to be the one its entry names and to
 * inflate to that runtime; null when it is not, or there is no sound
 * entry, with the pieces of what it inflates to. `onMember` is given the
 * member as soon as it is read (null for none).
 * @param {string} root
 * @param {string} digest
 * @param {number} size
 * @param {number | undefined} crc
 * @param {(n: number) => Buffer} place where the member is read
 * @param {(member: Member | null) => void} onMember
 * @returns {Promise<Proof | null>}
 */
async function proveMember(root, digest, size, crc, place, onMember) {
  const entry = readEntry(root, digest, size, crc, place);
  onMember(entry);
  if (!entry) return null;
  const proof = await inflatesTo(entry.gz, digest, size);
  return proof?.gzDigest === entry.gzDigest ? proof : null;
}

/**
 * proveMember on a worker thread; where no worker can be started, here.
 * The worker reads the member into shared memory and hands it over at
 * once: the pack embeds those very bytes, which the worker goes on to hash
 * and inflate, so the member is read and hashed once. `member` gives the
 * member (null for none) and `proven` its digest once proven (null when it
 * is not); `stop()` ends a proof whose answer is no longer wanted (a pack
 * that failed), so that it does not hold the process.
 * @param {string} root
 * @param {string} digest
 * @param {number} size
 * @param {number | undefined} crc
 * @returns {{ member: Promise<Member | null>, proven: Promise<Proof | null>, stop: () => void }}
 */
export function proveKeptMember(root, digest, size, crc) {
  /** @type {(member: Member | null) => void} */
  let giveMember = () => {};
  /** @type {Promise<Member | null>} */
  const member = new Promise((resolve) => {
    giveMember = resolve;
  });
  /** @type {Worker | undefined} */
  let worker;
  /** @type {Promise<Proof | null>} */
  const proven = new Promise((resolve) => {
    try {
      worker = new Worker(new URL(import.meta.url), { workerData: { wexilProof: true, root, digest, size, crc } });
    } catch {
      resolve(proveMember(root, digest, size, crc, (n) => Buffer.allocUnsafe(n), giveMember));
      return;
    }
    worker.on('message', (/** @type {{ member?: { gz: SharedArrayBuffer, gzDigest: string } | null, proven?: { gzDigest: string, pieces: Uint8Array } | null }} */ m) => {
      if ('member' in m) giveMember(m.member ? { gz: Buffer.from(m.member.gz), gzDigest: m.member.gzDigest } : null);
      if ('proven' in m) {
        const p = m.proven;
        if (!p) return resolve(null);
        const run = Buffer.from(p.pieces.buffer, p.pieces.byteOffset, p.pieces.byteLength);
        /** @type {Buffer[]} */
        const pieces = [];
        for (let at = 0; at < run.length; at += 32) pieces.push(run.subarray(at, at + 32));
        resolve({ gzDigest: p.gzDigest, pieces });
      }
    });
    // A worker that fails or ends without an answer gives nothing and
    // proves nothing.
    const none = () => {
      giveMember(null);
      resolve(null);
    };
    worker.once('error', none);
    worker.once('exit', none);
  });
  return { member, proven, stop: () => void worker?.terminate() };
}

if (!isMainThread && workerData?.wexilProof === true) {
  const { root, digest, size, crc } = workerData;
  const shared = (/** @type {number} */ n) => Buffer.from(new SharedArrayBuffer(n));
  /** @param {Member | null} m */
  const handOver = (m) => parentPort?.postMessage({ member: m && { gz: m.gz.buffer, gzDigest: m.gzDigest } });
  proveMember(root, digest, size, crc, shared, handOver).then(
    // The pieces go as one run of 32-byte digests.
    (proof) => parentPort?.postMessage({ proven: proof && { gzDigest: proof.gzDigest, pieces: Buffer.concat(proof.pieces) } }),
    () => parentPort?.postMessage({ member: null, proven: null }),
  );
}
