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
import { readEntry } from './cache.js';

const pieceSize = 1 << 20;

// Inflated in pieces and hashed as they come: the inflating runs on
// libuv's pool while this thread hashes, and no buffer ever holds the whole
// runtime (inflating in one call grows and copies one, three times slower).
// The member itself is hashed piece by piece as it is handed to the
// inflater, in the time this thread would otherwise wait for it.
/**
 * The SHA-256 of the gzip member `gz` when it inflates to `size` bytes of
 * SHA-256 `digest`; null when it does not.
 * @param {Uint8Array} gz
 * @param {string} digest
 * @param {number} size
 * @returns {Promise<string | null>}
 */
export async function inflatesTo(gz, digest, size) {
  const gzHash = crypto.createHash('sha256');
  const hash = crypto.createHash('sha256');
  function* pieces() {
    for (let at = 0; at < gz.length; at += pieceSize) {
      const piece = gz.subarray(at, Math.min(gz.length, at + pieceSize));
      gzHash.update(piece);
      yield piece;
    }
  }
  let inflated = 0;
  try {
    for await (const piece of Readable.from(pieces()).pipe(zlib.createGunzip({ chunkSize: pieceSize }))) {
      inflated += piece.length;
      if (inflated > size) return null;
      hash.update(piece);
    }
  } catch {
    return null;
  }
  // Bytes after a member must be another member, for this inflater as for
  // the launcher's; either way every byte given was hashed.
  return inflated === size && hash.digest('hex') === digest ? gzHash.digest('hex') : null;
}

/**
 * The digest of the member the cache at `root` keeps for the runtime of
 * `digest`, `size` and `crc` (undefined when not known), once it is proven
 * to be the digest its entry names and to inflate to that runtime; null
 * when there is no sound member.
 * @param {string} root
 * @param {string} digest
 * @param {number} size
 * @param {number | undefined} crc
 */
export async function provenMember(root, digest, size, crc) {
  const entry = readEntry(root, digest, size, crc);
  if (!entry) return null;
  const gzDigest = await inflatesTo(entry.gz, digest, size);
  return gzDigest === entry.gzDigest ? gzDigest : null;
}

/**
 * provenMember on a worker thread; where no worker can be started, here.
 * `stop()` ends a proof whose answer is no longer wanted (a pack that
 * failed), so that it does not hold the process.
 * @param {string} root
 * @param {string} digest
 * @param {number} size
 * @param {number | undefined} crc
 * @returns {{ proven: Promise<string | null>, stop: () => void }}
 */
export function proveKeptMember(root, digest, size, crc) {
  /** @type {Worker | undefined} */
  let worker;
  const proven = new Promise((resolve) => {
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
  return { proven, stop: () => void worker?.terminate() };
}

if (!isMainThread && workerData?.wexilProof === true) {
  const { root, digest, size, crc } = workerData;
  provenMember(root, digest, size, crc).then((gzDigest) => parentPort?.postMessage(gzDigest), () => parentPort?.postMessage(null));
}
