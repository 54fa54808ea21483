// @ts-check
// The prebuilt launchers and the two ways a payload goes into one.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { fail, quote } from './errors.js';
import { binaryKind } from './needed.js';
import { TRAILER_MAGIC } from './payload.js';
import { isWindows, targets } from './targets.js';

/**
 * @typedef {import('./targets.js').Target} Target
 * @typedef {import('./payload.js').Payload} Payload
 * @typedef {{ icon: import('resedit').Data.IconFile | null, productName?: string, fileVersion?: number[],
 *   company?: string, description?: string, copyright?: string, hasVersionInfo: boolean }} WindowsMeta
 * @typedef {(payload: Payload, meta: WindowsMeta) => Buffer[]} ImageMaker
 * @typedef {typeof import('resedit')} ResEdit
 */

// resedit, loaded only by a pack for Windows: a quarter of the packer's
// start-up otherwise, before the pack can begin its longer steps.
/** @returns {Promise<ResEdit>} */
const loadResEdit = () => import('resedit');

export const RT_RCDATA = 10;
export const RESOURCE_NAME = 'WEXIL';
export const PAGE = 4096;

// The launcher shipped in this package: launchers/<target>/<file>.
/** @param {Target} target */
export function shippedLauncher(target) {
  const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
  return path.join(root, 'launchers', target, targets[target].launcher);
}

/** @param {Buffer} b */
const isElf = (b) => b.length >= 4 && b[0] === 0x7f && b.toString('latin1', 1, 4) === 'ELF';
/** @param {Buffer} b */
function isPe(b) {
  if (b.length < 0x40 || b.toString('latin1', 0, 2) !== 'MZ') return false;
  const at = b.readUInt32LE(0x3c);
  return at + 4 <= b.length && b.toString('latin1', at, at + 4) === 'PE\0\0';
}

// What an executable is, for a message: "a Linux arm64 executable", "a
// Linux executable for another processor".
/** @param {Buffer} data */
const executableWhat = (data) => binaryKind(data).what.replace(/ library\b/, ' executable');

// Refuses a runtime built for another target (the common mix-up): of the
// other system, or of this one for another processor; other files (a
// script standing in for a runtime, say) pass. `data` is the file's first
// bytes, its headers among them.
/**
 * @param {Target} target
 * @param {string} file
 * @param {Buffer} data
 */
export function checkRuntimeKind(target, file, data) {
  const { os, words } = targets[target];
  const elf = isElf(data);
  if (!elf && !isPe(data)) return;
  const what = (os === 'windows') === elf ? `a ${elf ? 'Linux' : 'Windows'} executable` : executableWhat(data);
  if (binaryKind(data).target !== target) fail(`the runtime ${quote(file)} is ${what}, but the target ${target} needs a ${words} one`);
}

/**
 * @param {string} file
 * @param {Target} target
 * @param {string} why
 * @returns {never}
 */
function notLauncher(file, target, why) {
  fail(`the launcher ${quote(file)} is not a ${target} launcher (${why})`);
}

// Linux: a copy of the launcher, zero padding to the next page, the payload,
// then the trailer: u64 offset, u64 size, "WEXILEND".
/**
 * @param {Target} target
 * @param {string} file
 * @param {Buffer} launcher
 * @returns {ImageMaker}
 */
function linuxLauncher(target, file, launcher) {
  if (!isElf(launcher)) notLauncher(file, target, 'no ELF header');
  const kind = binaryKind(launcher);
  if (kind.target !== target) notLauncher(file, target, executableWhat(launcher));
  if (launcher.length >= 24 && launcher.toString('latin1', launcher.length - 8) === TRAILER_MAGIC)
    fail(`the launcher ${quote(file)} already carries an application`);
  return (payload) => {
    const offset = Math.ceil(launcher.length / PAGE) * PAGE;
    const trailer = Buffer.alloc(24);
    trailer.writeBigUInt64LE(BigInt(offset), 0);
    trailer.writeBigUInt64LE(BigInt(payload.size), 8);
    trailer.write(TRAILER_MAGIC, 16, 'latin1');
    return [launcher, Buffer.alloc(offset - launcher.length), ...payload.parts, trailer];
  };
}

// Windows: the payload as the RT_RCDATA resource "WEXIL" (language
// neutral), and the optional icon and version information.
/**
 * @param {Target} target
 * @param {string} file
 * @param {Buffer} launcher
 * @returns {Promise<ImageMaker>}
 */
async function windowsLauncher(target, file, launcher) {
  if (!isPe(launcher)) notLauncher(file, target, 'no PE header');
  const ResEdit = await loadResEdit();
  /** @type {import('resedit').NtExecutable} */
  let exe;
  try {
    exe = ResEdit.NtExecutable.from(launcher);
  } catch (err) {
    const message = /** @type {{ message?: string } | undefined} */ (err)?.message;
    const why = /symbols/.test(String(message)) ? 'it has a symbol table; strip it' : String(message ?? err);
    notLauncher(file, target, why);
  }
  if (exe.is32bit()) notLauncher(file, target, 'a 32-bit program');
  const res = ResEdit.NtExecutableResource.from(exe);
  if (res.entries.some((e) => e.type === RT_RCDATA && e.id === RESOURCE_NAME))
    fail(`the launcher ${quote(file)} already carries an application`);
  // Each image starts from a fresh copy of the launcher.
  return (payload, meta) => {
    const copy = ResEdit.NtExecutable.from(launcher);
    return windowsImage(ResEdit, copy, ResEdit.NtExecutableResource.from(copy), payload, meta);
  };
}

/**
 * @param {ResEdit} ResEdit
 * @param {import('resedit').NtExecutable} exe
 * @param {import('resedit').NtExecutableResource} res
 * @param {Payload} payload
 * @param {WindowsMeta} meta
 * @returns {Buffer[]}
 */
function windowsImage(ResEdit, exe, res, payload, meta) {
  // At most one copy of the payload, straight into the buffer resedit
  // takes; none when it was built in one.
  let bin = payload.buffer;
  if (bin === undefined) {
    bin = new ArrayBuffer(payload.size);
    const view = Buffer.from(bin);
    let at = 0;
    for (const p of payload.parts) {
      p.copy(view, at);
      at += p.length;
    }
  }
  res.entries.push({ type: RT_RCDATA, id: RESOURCE_NAME, lang: 0, codepage: 0, bin });
  if (meta.icon) {
    ResEdit.Resource.IconGroupEntry.replaceIconsForResource(
      res.entries, 1, 1033, meta.icon.icons.map((i) => i.data));
  }
  if (meta.hasVersionInfo) {
    const [existing] = ResEdit.Resource.VersionInfo.fromEntries(res.entries);
    const vi = existing ?? ResEdit.Resource.VersionInfo.createEmpty();
    const lang = { lang: 1033, codepage: 1200 };
    if (!existing) {
      vi.lang = 1033;
    }
    /** @type {Record<string, string>} */
    const strings = {};
    if (meta.productName !== undefined) strings.ProductName = meta.productName;
    if (meta.company !== undefined) strings.CompanyName = meta.company;
    if (meta.description !== undefined) strings.FileDescription = meta.description;
    if (meta.copyright !== undefined) strings.LegalCopyright = meta.copyright;
    if (meta.fileVersion !== undefined) {
      const [a, b, c, d] = meta.fileVersion;
      vi.setFileVersion(a, b, c, d, 1033);
      vi.setProductVersion(a, b, c, d, 1033);
    }
    vi.setStringValues(lang, strings);
    vi.outputToResourceEntries(res.entries);
  }
  res.outputResource(exe);
  // resedit would copy the resource section, payload and all, into the
  // image it generates: it generates the image without that section's
  // bytes instead (they are zero there), and the file is written as the
  // image up to the section, the section, then the rest of the image.
  // The image checksum is computed here, in one pass over those parts, in
  // place of resedit's much slower loop (which it runs only when the field
  // is non-zero); the bytes are the same as resedit's.
  const checkSum = exe.newHeader.optionalHeader.checkSum;
  // The section is changed for a moment and put back: resedit hands it out
  // read-only.
  const rsrc = /** @type {{ data: ArrayBuffer | null, info: { pointerToRawData: number, sizeOfRawData: number } } | null} */ (
    exe.getSectionByEntry(ResEdit.Format.ImageDirectoryEntry.Resource));
  const data = rsrc?.data;
  const start = rsrc?.info.pointerToRawData;
  if (!data || !start || data.byteLength > rsrc.info.sizeOfRawData || start % 4 !== 0 || data.byteLength % 4 !== 0)
    return [Buffer.from(exe.generate())];
  exe.newHeader.optionalHeader.checkSum = 0;
  rsrc.data = new ArrayBuffer(0);
  let image;
  try {
    image = Buffer.from(exe.generate());
  } finally {
    rsrc.data = data;
    exe.newHeader.optionalHeader.checkSum = checkSum;
  }
  const parts = [image.subarray(0, start), Buffer.from(data), image.subarray(start + data.byteLength)];
  const field = checksumOffset(image);
  if (checkSum !== 0) {
    if (image.length % 4 !== 0 || field % 4 !== 0) return [Buffer.from(exe.generate())];
    image.writeUInt32LE(peChecksum(parts, field), field);
  }
  return parts;
}

// The offset of the optional header's CheckSum field.
/** @param {Buffer} b */
export const checksumOffset = (b) => b.readUInt32LE(0x3c) + 88;

// The PE image checksum of the file made of `parts` (each a multiple of 4
// bytes long, as is `field`, the CheckSum field's offset): the file's
// little-endian 32-bit words, the CheckSum field left out, added with
// end-around carry, folded to 16 bits, plus the file's length.
/**
 * @param {Buffer[]} parts
 * @param {number} field
 */
export function peChecksum(parts, field) {
  // The end-around carry sum is the plain sum modulo 2^32 - 1 (except that
  // a non-zero sum never becomes 0): summed in blocks small enough to stay
  // exact in a double, each reduced.
  const M = 0xffffffff;
  const block = 1 << 20;
  const skip = field / 4;
  let total = 0;
  let any = false;
  let base = 0;
  let length = 0;
  for (const p of parts) {
    const aligned = p.byteOffset % 4 === 0 ? p : Buffer.from(p);
    const words = new Uint32Array(aligned.buffer, aligned.byteOffset, p.length / 4);
    for (let start = 0; start < words.length; start += block) {
      const end = Math.min(words.length, start + block);
      let s = 0;
      for (let i = start; i < end; i++) s += words[i];
      if (skip >= base + start && skip < base + end) s -= words[skip - base];
      if (s !== 0) any = true;
      total = (total + (s % M)) % M;
    }
    base += words.length;
    length += p.length;
  }
  let r = !any ? 0 : total === 0 ? M : total;
  r = (r & 0xffff) + (r >>> 16);
  r += r >>> 16;
  return ((r & 0xffff) + length) >>> 0;
}

// Checks the launcher of `target` at once, so a wrong one is refused before
// any long step; gives (payload, meta) => the parts of the output file.
/**
 * @param {Target} target
 * @param {string} file
 * @param {Buffer} launcher
 * @returns {Promise<ImageMaker>}
 */
export async function prepareLauncher(target, file, launcher) {
  return isWindows(target) ? windowsLauncher(target, file, launcher) : linuxLauncher(target, file, launcher);
}

// An .ico file for --windows-icon.
/**
 * @param {string} file
 * @param {Buffer} data
 * @returns {Promise<import('resedit').Data.IconFile>}
 */
export async function parseIcon(file, data) {
  /** @type {import('resedit').Data.IconFile | null} */
  let icon = null;
  // ICONDIR: reserved 0, type 1 (icon), then the image count.
  if (data.length >= 6 && data.readUInt16LE(0) === 0 && data.readUInt16LE(2) === 1) {
    const ResEdit = await loadResEdit();
    try {
      icon = ResEdit.Data.IconFile.from(data);
    } catch {
      icon = null;
    }
  }
  if (!icon || icon.icons.length === 0)
    fail(`the icon ${quote(file)} is not an .ico file`);
  return icon;
}
