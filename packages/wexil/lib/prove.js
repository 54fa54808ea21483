// @ts-check
// The proof that a kept gzip member is the runtime it was kept for: it
// inflates to `size` bytes of SHA-256 `digest`. Inflating and hashing a
// runtime takes most of a repack's time, so the proof runs on a thread of
// its own while the pack builds and writes its output; only the rename
// that publishes the output waits for it.
import crypto from 'node:crypto';
import { Readable } from 'node:stream';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import zlib from 'node:zlib';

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
 * inflatesTo on a worker thread; where no worker can be started, here.
 * @param {Buffer} gz
 * @param {string} digest
 * @param {number} size
 * @returns {Promise<boolean>}
 */
export function proveMember(gz, digest, size) {
  // Shared memory is handed to the worker as it is; anything else is
  // copied and the copy handed over (`gz` may be a view into the payload
  // being built). Buffer.from(gz) would copy byte by byte; copy() is one
  // memcpy.
  let shared = gz;
  /** @type {ArrayBuffer[]} */
  const transferList = [];
  if (!(gz.buffer instanceof SharedArrayBuffer)) {
    shared = Buffer.allocUnsafeSlow(gz.length);
    gz.copy(shared);
    transferList.push(/** @type {ArrayBuffer} */ (shared.buffer));
  }
  return new Promise((resolve) => {
    let worker;
    try {
      worker = new Worker(new URL(import.meta.url), {
        workerData: { wexilProof: true, gz: shared, digest, size }, transferList,
      });
    } catch {
      resolve(inflatesTo(gz, digest, size));
      return;
    }
    // A worker that fails or ends without an answer proves nothing.
    worker.once('message', (ok) => resolve(ok === true));
    worker.once('error', () => resolve(false));
    worker.once('exit', () => resolve(false));
  });
}

if (!isMainThread && workerData?.wexilProof === true) {
  const { gz, digest, size } = workerData;
  inflatesTo(gz, digest, size).then((ok) => parentPort?.postMessage(ok));
}
