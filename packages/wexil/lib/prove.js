// @ts-check
// The proof that the runtime member the cache keeps is the runtime it was
// kept for: it inflates to `size` bytes of SHA-256 `digest`. Inflating and
// hashing a runtime takes most of a repack's time, so the proof runs on a
// thread of its own, started as soon as the runtime is known; the pack
// meanwhile bundles the app, reads the member again into the payload and
// writes its output, and only the rename that publishes the output waits
// for the proof. The worker reads the member itself and answers with the
// member's digest: the pack's own copy is the proven one when it has that
// same digest.
import crypto from 'node:crypto';
import { Readable } from 'node:stream';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import zlib from 'node:zlib';
import { lookup } from './cache.js';

// Inflated in pieces and hashed as they come: the inflating runs on
// libuv's pool while this thread hashes, and no buffer ever holds the whole
// runtime (inflating in one call grows and copies one, three times slower).
/**
 * @param {Uint8Array} gz
 * @param {string} digest
 * @param {number} size
 * @returns {Promise<boolean>}
 */
export async function inflatesTo(gz, digest, size) {
  const hash = crypto.createHash('sha256');
  let inflated = 0;
  try {
    for await (const piece of Readable.from([gz]).pipe(zlib.createGunzip({ chunkSize: 1 << 20 }))) {
      inflated += piece.length;
      if (inflated > size) return false;
      hash.update(piece);
    }
  } catch {
    return false;
  }
  return inflated === size && hash.digest('hex') === digest;
}

/**
 * The digest of the member the cache at `root` keeps for the runtime of
 * `digest`, `size` and `crc` (undefined when not known), once it is proven
 * to inflate to that runtime; null when there is no sound member.
 * @param {string} root
 * @param {string} digest
 * @param {number} size
 * @param {number | undefined} crc
 */
export async function provenMember(root, digest, size, crc) {
  const hit = lookup(root, digest, size, crc);
  return hit && (await inflatesTo(hit.gz, digest, size)) ? hit.gzDigest : null;
}

/**
 * provenMember on a worker thread; where no worker can be started, here.
 * @param {string} root
 * @param {string} digest
 * @param {number} size
 * @param {number | undefined} crc
 * @returns {Promise<string | null>}
 */
export function proveKeptMember(root, digest, size, crc) {
  return new Promise((resolve) => {
    let worker;
    try {
      worker = new Worker(new URL(import.meta.url), { workerData: { wexilProof: true, root, digest, size, crc } });
    } catch {
      resolve(provenMember(root, digest, size, crc));
      return;
    }
    // A worker that fails or ends without an answer proves nothing.
    worker.once('message', (gzDigest) => resolve(typeof gzDigest === 'string' ? gzDigest : null));
    worker.once('error', () => resolve(null));
    worker.once('exit', () => resolve(null));
  });
}

if (!isMainThread && workerData?.wexilProof === true) {
  const { root, digest, size, crc } = workerData;
  provenMember(root, digest, size, crc).then((gzDigest) => parentPort?.postMessage(gzDigest), () => parentPort?.postMessage(null));
}
