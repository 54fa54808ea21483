// @ts-check
// An independent reader of packed launchers for the tests: it finds the
// payload (Linux trailer or Windows resource), checks every rule of the
// payload format and returns the fields and the inflated blobs.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import * as ResEdit from 'resedit';

/**
 * @typedef {{ offset: number, length: number, gzDigest: string, digest: string, size: number,
 *   gzPieces: Buffer[], pieces: Buffer[], gz: Buffer, content: Buffer }} ParsedBlob
 * @typedef {{ name: string, size: number, digest: string, mode: number }} Row
 * @typedef {{ target: string, tableSize: number, totalSize: number, runtime: ParsedBlob, bundle: ParsedBlob,
 *   libraries: ParsedBlob, table: Row[], nodeFlags: string[], flags: number,
 *   appTree?: { entry: string, rows: { path: string, size: number, digest: string, mode: number }[] } }} Parsed
 */

/** @param {Buffer} b */
const sha256 = (b) => crypto.createHash('sha256').update(b).digest('hex');
const HEX = /^[0-9a-f]{64}$/;

class Cursor {
  /**
   * @param {Buffer} buf
   * @param {number} at
   * @param {number} end
   */
  constructor(buf, at, end) {
    this.buf = buf;
    this.at = at;
    this.end = end;
  }
  /** @param {number} n */
  take(n) {
    if (n > this.end - this.at) throw new Error(`table field past the table end at ${this.at}`);
    const b = this.buf.subarray(this.at, this.at + n);
    this.at += n;
    return b;
  }
  u32() {
    return this.take(4).readUInt32LE(0);
  }
  u64() {
    const v = this.take(8).readBigUInt64LE(0);
    if (v > BigInt(Number.MAX_SAFE_INTEGER)) throw new Error(`u64 too large: ${v}`);
    return Number(v);
  }
  str() {
    const n = this.u32();
    if (n > 4096) throw new Error(`string of ${n} bytes`);
    const b = this.take(n);
    if (b.includes(0)) throw new Error('string with NUL');
    return new TextDecoder('utf-8', { fatal: true }).decode(b);
  }
  // A piece list: the packer writes the pieces of everything larger than
  // one piece, so the count is exactly what `size` has.
  /** @param {number} size @param {number} pieceSize */
  pieces(size, pieceSize) {
    const n = this.u32();
    const want = size <= pieceSize ? 0 : Math.ceil(size / pieceSize);
    if (n !== want) throw new Error(`${n} pieces for ${size} bytes, expected ${want}`);
    return Array.from({ length: n }, () => Buffer.from(this.take(32)));
  }
  hex() {
    const h = this.take(64).toString('latin1');
    if (!HEX.test(h)) throw new Error(`not a lower-case digest: ${h}`);
    return h;
  }
}

// The single gzip member `gz` inflated, after checking the fixed header.
/** @param {Buffer} gz */
export function inflateSingle(gz) {
  const header = Buffer.from([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3]);
  if (!gz.subarray(0, 10).equals(header)) throw new Error(`gzip header ${gz.subarray(0, 10).toString('hex')}`);
  const body = gz.subarray(10, gz.length - 8);
  // With `info`, zlib returns the engine beside the bytes.
  const r = /** @type {{ buffer: Buffer, engine: { bytesWritten: number } }} */ (
    /** @type {unknown} */ (zlib.inflateRawSync(body, { info: true })));
  if (r.engine.bytesWritten !== body.length) throw new Error('bytes after the deflate stream');
  const whole = zlib.gunzipSync(gz); // checks the CRC and size of the trailer
  if (!whole.equals(r.buffer)) throw new Error('more than one member');
  if (gz.readUInt32LE(gz.length - 4) !== r.buffer.length % 2 ** 32) throw new Error('trailer size');
  return r.buffer;
}

// Parses a payload; throws on any broken rule.
/**
 * @param {Buffer} p
 * @returns {Parsed}
 */
export function parsePayload(p) {
  if (p.length < 32) throw new Error('short payload');
  if (p.toString('latin1', 0, 8) !== 'WEXILPAY') throw new Error('magic');
  const version = p.readUInt32LE(8);
  const flags = p.readUInt32LE(12);
  if (version !== 2) throw new Error(`version ${version}`);
  if (flags !== 0 && flags !== 1) throw new Error(`flags ${flags}`);
  const tableSize = Number(p.readBigUInt64LE(16));
  const totalSize = Number(p.readBigUInt64LE(24));
  if (totalSize !== p.length) throw new Error(`totalSize ${totalSize} for ${p.length} bytes`);
  const tableEnd = 32 + tableSize;
  if (tableEnd > totalSize) throw new Error('table beyond the payload');
  const c = new Cursor(p, 32, tableEnd);
  const target = c.str();
  const pieceSize = c.u32();
  if (pieceSize < 2 ** 16 || pieceSize > 2 ** 30 || (pieceSize & (pieceSize - 1)) !== 0)
    throw new Error(`pieceSize ${pieceSize}`);
  // Every piece of `data` against its digest in `list`.
  /** @param {Buffer[]} list @param {Buffer} data @param {string} what */
  const provePieces = (list, data, what) => {
    list.forEach((d, k) => {
      const got = crypto.createHash('sha256').update(data.subarray(k * pieceSize, (k + 1) * pieceSize)).digest();
      if (!got.equals(d)) throw new Error(`${what} piece ${k + 1}`);
    });
  };
  /** @type {Record<string, ParsedBlob>} */
  const blobs = {};
  let lastEnd = tableEnd;
  for (const name of ['runtime', 'bundle', 'libraries']) {
    const fields = { offset: c.u64(), length: c.u64(), gzDigest: c.hex(), digest: c.hex(), size: c.u64() };
    const head = { ...fields, gzPieces: c.pieces(fields.length, pieceSize), pieces: c.pieces(fields.size, pieceSize) };
    /** @type {ParsedBlob} */
    const b = { ...head, gz: Buffer.alloc(0), content: Buffer.alloc(0) };
    if (b.offset % 16 !== 0) throw new Error(`${name} offset ${b.offset} not a multiple of 16`);
    if (b.offset < lastEnd || b.offset + b.length > totalSize) throw new Error(`${name} out of place`);
    const gap = p.subarray(lastEnd, b.offset);
    if (gap.length >= 16 || gap.some((x) => x !== 0)) throw new Error(`padding before ${name}`);
    b.gz = p.subarray(b.offset, b.offset + b.length);
    if (sha256(b.gz) !== b.gzDigest) throw new Error(`${name} compressed digest`);
    b.content = inflateSingle(b.gz);
    if (b.content.length !== b.size) throw new Error(`${name} size`);
    if (sha256(b.content) !== b.digest) throw new Error(`${name} digest`);
    provePieces(b.gzPieces, b.gz, `${name} compressed`);
    provePieces(b.pieces, b.content, name);
    lastEnd = b.offset + b.length;
    blobs[name] = b;
  }
  if (lastEnd !== totalSize) throw new Error('bytes after the last blob');
  const libCount = c.u32();
  if (libCount > 65536) throw new Error('libCount');
  const table = [];
  for (let i = 0; i < libCount; i++) {
    const row = { name: c.str(), size: c.u64(), digest: c.hex(), mode: c.u32() };
    if (row.mode > 0o777) throw new Error(`mode ${row.mode}`);
    c.pieces(row.size, pieceSize);
    table.push(row);
  }
  const flagCount = c.u32();
  if (flagCount > 1024) throw new Error('flagCount');
  const nodeFlags = [];
  for (let i = 0; i < flagCount; i++) nodeFlags.push(c.str());
  let appTree;
  if (flags === 1) {
    const entry = c.str();
    const count = c.u32();
    if (count < 1 || count > 1048576) throw new Error(`appCount ${count}`);
    const rows = [];
    for (let i = 0; i < count; i++) {
      const row = { path: c.str(), size: c.u64(), digest: c.hex(), mode: c.u32() };
      if (row.mode > 0o777) throw new Error(`mode ${row.mode}`);
      c.pieces(row.size, pieceSize);
      rows.push(row);
    }
    if (!rows.some((r) => r.path === entry)) throw new Error(`entry ${entry} is not a row`);
    appTree = { entry, rows };
  }
  if (c.at !== tableEnd) throw new Error(`${tableEnd - c.at} trailing table bytes`);
  return {
    target, tableSize, totalSize, runtime: blobs.runtime, bundle: blobs.bundle, libraries: blobs.libraries, table, nodeFlags,
    flags, appTree,
  };
}

// The payload bytes of a packed Linux launcher, and the launcher before it.
/** @param {Buffer} file */
export function linuxPayload(file) {
  if (file.toString('latin1', file.length - 8) !== 'WEXILEND') throw new Error('no trailer');
  const offset = Number(file.readBigUInt64LE(file.length - 24));
  const size = Number(file.readBigUInt64LE(file.length - 16));
  if (offset % 4096 !== 0) throw new Error(`payload offset ${offset}`);
  if (offset + size + 24 !== file.length) throw new Error('file size');
  return { payload: file.subarray(offset, offset + size), launcher: file.subarray(0, offset) };
}

// The resource entries of a packed Windows launcher and its payload.
/** @param {Buffer} file */
export function windowsPayload(file) {
  const exe = ResEdit.NtExecutable.from(file);
  const res = ResEdit.NtExecutableResource.from(exe);
  const found = res.entries.filter((e) => e.type === 10 && e.id === 'WEXIL');
  if (found.length !== 1) throw new Error(`${found.length} WEXIL resources`);
  if (found[0].lang !== 0) throw new Error(`resource language ${found[0].lang}`);
  return { payload: Buffer.from(found[0].bin), entries: res.entries };
}

/**
 * @param {string} target
 * @param {Buffer} file
 */
export function readPacked(target, file) {
  const { payload } = target === 'windows-amd64' ? windowsPayload(file) : linuxPayload(file);
  const parsed = parsePayload(payload);
  if (parsed.target !== target) throw new Error(`target ${parsed.target}`);
  return parsed;
}

/**
 * @param {Buffer} h
 * @param {number} at
 * @param {number} len
 */
function octal(h, at, len) {
  return parseInt(h.toString('latin1', at, at + len).replace(/\0.*$/s, '') || '0', 8);
}

// Checks a ustar stream against the table rows and the source files.
/**
 * @param {Buffer} tar
 * @param {Row[]} rows
 * @param {string} [dir]
 */
export function checkArchive(tar, rows, dir) {
  let pos = 0;
  for (const row of rows) {
    const h = tar.subarray(pos, pos + 512);
    assert.equal(h.length, 512, `header of ${row.name}`);
    const nameField = Buffer.alloc(100);
    Buffer.from(row.name).copy(nameField);
    assert.deepEqual(h.subarray(0, 100), nameField, 'name');
    assert.equal(octal(h, 100, 8), row.mode, 'mode');
    assert.equal(h.toString('latin1', 108, 116), '0000000\0', 'uid');
    assert.equal(h.toString('latin1', 116, 124), '0000000\0', 'gid');
    assert.equal(octal(h, 124, 12), row.size, 'size');
    assert.equal(h.toString('latin1', 136, 148), '00000000000\0', 'mtime');
    assert.equal(h[156], 0x30, 'type');
    assert.ok(h.subarray(157, 257).every((b) => b === 0), 'link name');
    assert.equal(h.toString('latin1', 257, 265), 'ustar\x0000', 'magic and version');
    assert.ok(h.subarray(265, 329).every((b) => b === 0), 'owner names');
    assert.ok(h.subarray(345, 500).every((b) => b === 0), 'prefix');
    let sum = 0;
    for (let i = 0; i < 512; i++) sum += i >= 148 && i < 156 ? 0x20 : h[i];
    assert.equal(octal(h, 148, 8), sum, 'header checksum');
    assert.equal(h.toString('latin1', 154, 156), '\0 ', 'checksum field ends with NUL, space');
    const content = tar.subarray(pos + 512, pos + 512 + row.size);
    assert.equal(sha256(content), row.digest);
    if (dir) assert.deepEqual(content, fs.readFileSync(path.join(dir, row.name)));
    const padded = Math.ceil(row.size / 512) * 512;
    assert.ok(tar.subarray(pos + 512 + row.size, pos + 512 + padded).every((b) => b === 0), 'padding');
    pos += 512 + padded;
  }
  assert.deepEqual(tar.subarray(pos), Buffer.alloc(1024), 'two zero blocks end the archive');
}

