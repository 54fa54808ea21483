// @ts-check
// The library archive and the app tree's archive: plain ustar streams with
// one member per file, in the given order, no owners or times, then two
// zero blocks. And a small reader for the package archives of the npm
// registry.
import { fail, quote } from './errors.js';

const block = 512;

// A numeric field: octal digits, zero-padded to width-1, then NUL.
/**
 * @param {Buffer} h
 * @param {number} at
 * @param {number} width
 * @param {number} v
 */
function putOctal(h, at, width, v) {
  h.write(v.toString(8).padStart(width - 1, '0'), at, width - 1, 'latin1');
  h[at + width - 1] = 0;
}

/** @typedef {{ name: string, mode: number, content: Buffer }} LibraryFile */
/** @typedef {{ path: string, mode: number, content: Buffer }} TreeFile */

// One member's header: `name` and `prefix` as they go in their fields,
// `type` '0' for a regular file, 'x' for PAX records.
/**
 * @param {Buffer} name @param {Buffer} prefix @param {number} mode @param {number} size @param {string} type
 */
function header(name, prefix, mode, size, type) {
  const h = Buffer.alloc(block);
  name.copy(h, 0, 0, Math.min(name.length, 100));
  putOctal(h, 100, 8, mode & 0o7777);
  putOctal(h, 108, 8, 0); // uid
  putOctal(h, 116, 8, 0); // gid
  putOctal(h, 124, 12, size);
  putOctal(h, 136, 12, 0); // mtime
  h.write(type, 156, 'latin1');
  h.write('ustar\0', 257, 'latin1');
  h.write('00', 263, 'latin1');
  putOctal(h, 329, 8, 0); // devmajor
  putOctal(h, 337, 8, 0); // devminor
  prefix.copy(h, 345);
  // The checksum is the byte sum with its own field taken as spaces,
  // written as six octal digits, NUL, space.
  h.fill(0x20, 148, 156);
  let sum = 0;
  for (const c of h) sum += c;
  putOctal(h, 148, 7, sum);
  h[155] = 0x20;
  return h;
}

/** @param {Buffer[]} parts @param {Buffer} content */
function pushContent(parts, content) {
  parts.push(content);
  const pad = (block - (content.length % block)) % block;
  if (pad) parts.push(Buffer.alloc(pad));
}

/** @param {LibraryFile[]} files */
export function ustarArchive(files) {
  const parts = [];
  for (const f of files) {
    const name = Buffer.from(f.name, 'utf8');
    // A plain name has no directory part to move into the prefix field.
    if (name.length > 100) fail(`library name ${quote(f.name)} is longer than 100 bytes`);
    // Eleven octal digits hold sizes below 8 GiB.
    if (f.content.length >= 2 ** 33) fail(`library ${quote(f.name)} is larger than a ustar member can be`);
    parts.push(header(name, Buffer.alloc(0), f.mode, f.content.length, '0'));
    pushContent(parts, f.content);
  }
  parts.push(Buffer.alloc(2 * block));
  return Buffer.concat(parts);
}

// Where a path goes in the ustar fields: the name field alone (100 bytes),
// or split at a '/' into prefix (155) and name; null when neither holds it.
/** @param {Buffer} p */
function ustarFields(p) {
  if (p.length <= 100) return { name: p, prefix: Buffer.alloc(0) };
  for (let at = p.indexOf(0x2f); at >= 0; at = p.indexOf(0x2f, at + 1)) {
    if (at > 155) break;
    if (p.length - at - 1 <= 100 && at > 0) return { name: p.subarray(at + 1), prefix: p.subarray(0, at) };
  }
  return null;
}

// A PAX record "<length> <key>=<value>\n", its length counting itself.
/** @param {string} key @param {Buffer} value */
function paxRecord(key, value) {
  const rest = Buffer.byteLength(` ${key}=`) + value.length + 1;
  let n = rest + 1;
  while (String(n).length + rest !== n) n = String(n).length + rest;
  return Buffer.concat([Buffer.from(`${n} ${key}=`, 'utf8'), value, Buffer.from('\n')]);
}

// The app tree's archive: one regular-file member per file, in the given
// order (the caller sorts), named by its '/' path: in the ustar fields when
// it fits them, else with a PAX "path" record before it. No owners, no
// times, no folder members: the same files give the same bytes.
/** @param {TreeFile[]} files */
export function treeArchive(files) {
  const parts = [];
  for (const f of files) {
    const p = Buffer.from(f.path, 'utf8');
    if (f.content.length >= 2 ** 33) fail(`the app file ${quote(f.path)} is larger than a ustar member can be`);
    const fields = ustarFields(p);
    if (fields) {
      parts.push(header(fields.name, fields.prefix, f.mode, f.content.length, '0'));
    } else {
      const records = paxRecord('path', p);
      parts.push(header(Buffer.from('././@PaxHeader'), Buffer.alloc(0), 0o644, records.length, 'x'));
      pushContent(parts, records);
      // The name field holds the path's last 100 bytes or fewer, cut at a
      // '/', for readers that ignore PAX records.
      const cut = p.indexOf(0x2f, p.length - 101);
      parts.push(header(p.subarray(cut >= 0 ? cut + 1 : p.length - 100), Buffer.alloc(0), f.mode, f.content.length, '0'));
    }
    pushContent(parts, f.content);
  }
  parts.push(Buffer.alloc(2 * block));
  return Buffer.concat(parts);
}

/**
 * @param {Buffer} h
 * @param {number} at
 * @param {number} len
 */
function field(h, at, len) {
  const raw = h.subarray(at, at + len);
  const end = raw.indexOf(0);
  return raw.subarray(0, end < 0 ? len : end).toString('utf8');
}

/**
 * @param {Buffer} h
 * @param {number} at
 * @param {number} len
 */
function octal(h, at, len) {
  const s = field(h, at, len).trim();
  if (!/^[0-7]*$/.test(s)) return NaN;
  return s === '' ? 0 : parseInt(s, 8);
}

// The members of a tar stream as [{ path, type, mode, content }]; long
// names (pax "path" records and GNU long-name members) are applied. Throws
// on a malformed stream.
/**
 * @param {Buffer} tar
 * @returns {{ path: string, type: string, mode: number, content: Buffer }[]}
 */
export function readTar(tar) {
  const out = [];
  let pos = 0;
  /** @type {string | null} */
  let nextPath = null;
  while (pos + block <= tar.length) {
    const h = tar.subarray(pos, pos + block);
    if (h.every((b) => b === 0)) break;
    let sum = 0;
    for (let i = 0; i < block; i++) sum += i >= 148 && i < 156 ? 0x20 : h[i];
    if (octal(h, 148, 8) !== sum) throw new Error(`bad tar header checksum at ${pos}`);
    const size = octal(h, 124, 12);
    if (!Number.isSafeInteger(size)) throw new Error(`bad tar member size at ${pos}`);
    const type = String.fromCharCode(h[156] || 0x30);
    const start = pos + block;
    if (start + size > tar.length) throw new Error('the tar stream is truncated');
    const content = tar.subarray(start, start + size);
    pos = start + Math.ceil(size / block) * block;
    if (type === 'x') {
      for (const rec of content.toString('utf8').split('\n')) {
        const m = /^\d+ path=(.*)$/.exec(rec);
        if (m) nextPath = m[1];
      }
      continue;
    }
    if (type === 'L') {
      nextPath = field(content, 0, content.length);
      continue;
    }
    if (type === 'g') continue;
    let path = field(h, 0, 100);
    const prefix = h.subarray(257, 263).toString('latin1') === 'ustar\0' ? field(h, 345, 155) : '';
    if (prefix) path = prefix + '/' + path;
    if (nextPath !== null) path = nextPath;
    nextPath = null;
    out.push({ path, type, mode: octal(h, 100, 8) || 0, content });
  }
  return out;
}
