// @ts-check
// The payload a packer adds to a prebuilt launcher (docs/payload-format.md):
// a 32-byte header, a table of fields, then the three blobs, each at a
// multiple of 16. With an app tree (flags bit 0), the bundle blob holds the
// tree's archive and the table ends with the entry and the tree's rows.
import crypto from 'node:crypto';
import zlib from 'node:zlib';

import { fail, quote } from './errors.js';

export const PAYLOAD_MAGIC = 'WEXILPAY';
export const PAYLOAD_VERSION = 2;
// The size of a piece: the launcher proves a large file or blob piece by
// piece, the pieces spread over its cores. 1 MiB keeps the 125 MB runtime
// at about 120 pieces, many more than cores, with a table of 4 KiB.
export const PIECE_SIZE = 1 << 20;
export const TRAILER_MAGIC = 'WEXILEND';
export const MAX_LIBRARIES = 65536;
export const MAX_FLAGS = 1024;
export const MAX_STRING = 4096;
export const MAX_APP_FILES = 1048576;
export const FLAG_APP_TREE = 1;

/**
 * A compressed blob: the gzip member, its digest, and the digest and size
 * of the bytes it inflates to, with their pieces when known (otherwise they
 * come from inflating the member).
 * @typedef {{ gz: Buffer, gzDigest: string, digest: string, size: number, pieces?: Buffer[] }} Blob
 * A row's pieces: none for a file of one piece or less.
 * @typedef {{ name: string, size: number, digest: string, mode: number, pieces?: Buffer[] }} LibraryRow
 * @typedef {{ path: string, size: number, digest: string, mode: number, pieces?: Buffer[] }} AppRow
 * The app tree: the path of the file the runtime runs, and the rows in
 * ascending byte order of path (the archive's order).
 * @typedef {{ entry: string, rows: AppRow[] }} AppTree
 * @typedef {{ parts: Buffer[], size: number, buffer?: ArrayBuffer }} Payload
 */

/** @param {number} n */
const align16 = (n) => Math.ceil(n / 16) * 16;

/** @param {number} size */
const pieceCount = (size) => (size <= PIECE_SIZE ? 0 : Math.ceil(size / PIECE_SIZE));

// The SHA-256 digests of each PIECE_SIZE bytes of `data`, none when it is
// one piece or less (the whole digest proves it then).
/** @param {Buffer} data */
export function pieceDigests(data) {
  /** @type {Buffer[]} */
  const out = [];
  if (data.length <= PIECE_SIZE) return out;
  for (let at = 0; at < data.length; at += PIECE_SIZE) {
    out.push(crypto.createHash('sha256').update(data.subarray(at, at + PIECE_SIZE)).digest());
  }
  return out;
}

class Writer {
  constructor() {
    /** @type {Buffer[]} */
    this.parts = [];
    this.length = 0;
  }
  /** @param {Buffer} b */
  push(b) {
    this.parts.push(b);
    this.length += b.length;
  }
  /** @param {number} v */
  u32(v) {
    const b = Buffer.alloc(4);
    b.writeUInt32LE(v);
    this.push(b);
  }
  /** @param {number} v */
  u64(v) {
    const b = Buffer.alloc(8);
    b.writeBigUInt64LE(BigInt(v));
    this.push(b);
  }
  /**
   * @param {string} s
   * @param {string} what
   */
  str(s, what) {
    const b = checkString(s, what);
    this.u32(b.length);
    this.push(b);
  }
  /** @param {string} h */
  hex(h) {
    this.push(Buffer.from(h, 'latin1'));
  }
  /** @param {Buffer[]} list */
  pieces(list) {
    this.u32(list.length);
    for (const d of list) this.push(d);
  }
}

// A string of the table as UTF-8, refused when the format cannot hold it.
/**
 * @param {string} s
 * @param {string} what
 */
function checkString(s, what) {
  const b = Buffer.from(s, 'utf8');
  if (b.length > MAX_STRING) fail(`${what} ${quote(s)} is longer than ${MAX_STRING} bytes`);
  if (b.includes(0)) fail(`${what} ${quote(s)} holds a NUL byte`);
  return b;
}

// Refuses runtime options the table cannot hold; the command line checks
// them with its other arguments, before any input is read.
/** @param {string[]} nodeFlags */
export function checkRuntimeOptions(nodeFlags) {
  if (nodeFlags.length > MAX_FLAGS) fail(`too many runtime options (${nodeFlags.length}; at most ${MAX_FLAGS})`);
  for (const f of nodeFlags) checkString(f, 'runtime option');
}

/**
 * @param {LibraryRow[]} libraryRows
 * @param {string[]} nodeFlags
 * @param {AppTree | undefined} appTree
 */
function checkCounts(libraryRows, nodeFlags, appTree) {
  if (libraryRows.length > MAX_LIBRARIES)
    fail(`too many libraries (${libraryRows.length}; at most ${MAX_LIBRARIES})`);
  if (nodeFlags.length > MAX_FLAGS) fail(`too many runtime options (${nodeFlags.length}; at most ${MAX_FLAGS})`);
  if (appTree) {
    if (appTree.rows.length === 0) fail('the app tree holds no files');
    if (appTree.rows.length > MAX_APP_FILES)
      fail(`too many files in the app tree (${appTree.rows.length}; at most ${MAX_APP_FILES})`);
    if (!appTree.rows.some((r) => r.path === appTree.entry))
      fail(`the entry ${quote(appTree.entry)} is not one of the app tree's files`);
  }
}

// The table: its size does not depend on the offsets, so it is written
// once with placeholders to learn it, then for real.
/**
 * @param {string} target
 * @param {{ gz: { length: number }, gzDigest: string, digest: string, size: number,
 *   gzPieces: Buffer[], pieces: Buffer[] }[]} blobs
 * @param {LibraryRow[]} libraryRows
 * @param {string[]} nodeFlags
 * @param {AppTree | undefined} appTree
 * @param {number[]} offsets
 */
function table(target, blobs, libraryRows, nodeFlags, appTree, offsets) {
  const w = new Writer();
  w.str(target, 'target');
  w.u32(PIECE_SIZE);
  blobs.forEach((b, i) => {
    w.u64(offsets[i]);
    w.u64(b.gz.length);
    w.hex(b.gzDigest);
    w.hex(b.digest);
    w.u64(b.size);
    w.pieces(b.gzPieces);
    w.pieces(b.pieces);
  });
  w.u32(libraryRows.length);
  for (const r of libraryRows) {
    w.str(r.name, 'library name');
    w.u64(r.size);
    w.hex(r.digest);
    w.u32(r.mode);
    w.pieces(r.pieces ?? []);
  }
  w.u32(nodeFlags.length);
  for (const f of nodeFlags) w.str(f, 'runtime option');
  if (appTree) {
    w.str(appTree.entry, 'app entry');
    w.u32(appTree.rows.length);
    for (const r of appTree.rows) {
      w.str(r.path, 'app file');
      w.u64(r.size);
      w.hex(r.digest);
      w.u32(r.mode);
      w.pieces(r.pieces ?? []);
    }
  }
  return w;
}

/**
 * @param {number} tableSize
 * @param {number[]} gzSizes
 */
function layout(tableSize, gzSizes) {
  /** @type {number[]} */
  const offsets = [];
  let end = 32 + tableSize;
  for (const n of gzSizes) {
    const at = align16(end);
    offsets.push(at);
    end = at + n;
  }
  return { tableSize, offsets, size: end };
}

// Where the blobs go and the payload's size, from the compressed and
// inflated sizes of the runtime, the bundle and the libraries:
// { tableSize, offsets, size }.
/**
 * @param {{ target: string, gzSizes: number[], sizes: number[], libraryRows: LibraryRow[], nodeFlags: string[],
 *   appTree?: AppTree }} what
 */
export function payloadLayout({ target, gzSizes, sizes, libraryRows, nodeFlags, appTree }) {
  checkCounts(libraryRows, nodeFlags, appTree);
  const zero = '0'.repeat(64);
  // The table holds the pieces of every blob larger than one piece, as
  // stored and inflated (buildPayload), so its size depends on both sizes.
  /** @param {number} n */
  const room = (n) => Array.from({ length: pieceCount(n) }, () => Buffer.alloc(32));
  const blobs = gzSizes.map((n, i) => ({
    gz: { length: n }, gzDigest: zero, digest: zero, size: sizes[i], gzPieces: room(n), pieces: room(sizes[i]),
  }));
  return layout(table(target, blobs, libraryRows, nodeFlags, appTree, [0, 0, 0]).length, gzSizes);
}

// blob: { gz, gzDigest, digest, size } (the compressed bytes, their digest,
// the digest and size of the inflated bytes).
// libraries: [{ name, size, digest, mode }]
// appTree: { entry, rows: [{ path, size, digest, mode }] } for an app tree
// (flags 1; the bundle blob is then the tree's archive).
// Returns { parts, size }; with `into`, an ArrayBuffer of the payload's
// size, the payload is written there instead (a blob whose bytes already
// are a view of it at their offset is not copied) and is the one part,
// `buffer` being `into`.
/**
 * @param {{ target: string, runtime: Blob, bundle: Blob, libraries: Blob, libraryRows: LibraryRow[],
 *   nodeFlags: string[], appTree?: AppTree, into?: ArrayBuffer }} what
 * @returns {Payload}
 */
export function buildPayload({ target, runtime, bundle, libraries, libraryRows, nodeFlags, appTree, into }) {
  checkCounts(libraryRows, nodeFlags, appTree);
  const blobs = [runtime, bundle, libraries].map((b) => ({
    ...b,
    gzPieces: pieceDigests(b.gz),
    pieces: b.pieces ?? (pieceCount(b.size) === 0 ? [] : pieceDigests(zlib.gunzipSync(b.gz))),
  }));
  const tableSize = table(target, blobs, libraryRows, nodeFlags, appTree, [0, 0, 0]).length;
  const { offsets, size: totalSize } = layout(tableSize, blobs.map((b) => b.gz.length));

  const header = Buffer.alloc(32);
  header.write(PAYLOAD_MAGIC, 0, 'latin1');
  header.writeUInt32LE(PAYLOAD_VERSION, 8);
  header.writeUInt32LE(appTree ? FLAG_APP_TREE : 0, 12);
  header.writeBigUInt64LE(BigInt(tableSize), 16);
  header.writeBigUInt64LE(BigInt(totalSize), 24);

  const w = new Writer();
  w.push(header);
  for (const part of table(target, blobs, libraryRows, nodeFlags, appTree, offsets).parts) w.push(part);
  blobs.forEach((b, i) => {
    if (offsets[i] > w.length) w.push(Buffer.alloc(offsets[i] - w.length));
    w.push(b.gz);
  });
  if (w.length !== totalSize) throw new Error('payload size mismatch');
  if (into === undefined) {
    // The parts, not one buffer: the caller writes them out without a copy.
    return { parts: w.parts, size: totalSize };
  }
  if (into.byteLength !== totalSize) throw new Error('payload size mismatch');
  const view = Buffer.from(into);
  let at = 0;
  for (const p of w.parts) {
    if (p.buffer !== into || p.byteOffset !== at) p.copy(view, at);
    at += p.length;
  }
  return { parts: [view], size: totalSize, buffer: into };
}
