// @ts-check
// Deterministic gzip members: zlib at level 9 (memory level 9, 32 KiB
// window), one member, with the header fixed byte by byte whatever the zlib
// build writes: no flags, modification time 0, XFL 2, OS 3 (Unix).
import zlib from 'node:zlib';

export const GZIP_HEADER = Buffer.from([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3]);
const options = { level: 9, memLevel: 9, windowBits: 15, strategy: zlib.constants.Z_DEFAULT_STRATEGY };
export const sliceSize = 1 << 20;

/** @param {Buffer} gz */
function fixHeader(gz) {
  // zlib's own gzip header has no optional fields, so it is exactly ten
  // bytes; only MTIME, XFL and OS may differ between builds.
  if (gz.length < 18 || gz[0] !== 0x1f || gz[1] !== 0x8b || gz[2] !== 8 || gz[3] !== 0)
    throw new Error('zlib wrote an unexpected gzip header');
  GZIP_HEADER.copy(gz, 0);
  return gz;
}

// The gzip member of `data`, fed to zlib in slices of one size so the
// bytes never depend on how the caller reports progress. `onProgress(done)`
// is called with the input bytes compressed so far. `data` is a buffer, or
// a function that returns the next slice of `sliceSize` bytes (only the
// last shorter; each a buffer of its own), then null.
/**
 * @param {Buffer | (() => Buffer | null)} data
 * @param {(done: number) => void} [onProgress]
 * @returns {Promise<Buffer>}
 */
export function gzipMember(data, onProgress) {
  const next = typeof data === 'function' ? data : (() => {
    let pos = 0;
    return () => {
      if (pos >= data.length) return null;
      const end = Math.min(pos + sliceSize, data.length);
      const slice = data.subarray(pos, end);
      pos = end;
      return slice;
    };
  })();
  return new Promise((resolve, reject) => {
    const z = zlib.createGzip(options);
    /** @type {Buffer[]} */
    const chunks = [];
    z.on('data', (/** @type {Buffer} */ c) => chunks.push(c));
    z.on('error', reject);
    z.on('end', () => resolve(fixHeader(Buffer.concat(chunks))));
    let pos = 0;
    const feed = () => {
      for (;;) {
        let slice;
        try {
          slice = next();
        } catch (err) {
          z.destroy();
          reject(err);
          return;
        }
        if (slice === null) break;
        const end = (pos += slice.length);
        const more = z.write(slice, () => onProgress?.(end));
        if (!more) {
          z.once('drain', feed);
          return;
        }
      }
      z.end();
    };
    feed();
  });
}

// The same member for small inputs, at once.
/** @param {Buffer} data */
export function gzipMemberSync(data) {
  return fixHeader(zlib.gzipSync(data, options));
}

const crcTable = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

// The CRC-32 of `data`, continuing from `crc` (that of the bytes before).
/**
 * @param {Uint8Array} data
 * @param {number} [crc]
 */
export function crc32(data, crc = 0) {
  if (typeof zlib.crc32 === 'function') return zlib.crc32(data, crc) >>> 0;
  let c = (crc ^ 0xffffffff) >>> 0;
  for (let i = 0; i < data.length; i++) c = crcTable[(c ^ data[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
