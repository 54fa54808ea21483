// @ts-check
// What a native binary is built for, and the shared libraries it names for
// the loader to find: an ELF file's DT_NEEDED entries, a PE file's imported
// and delay-loaded DLLs. Only the headers are read; every offset is checked
// against the file before it is used.
import { ElfError, readElf } from './elf.js';
import { targetOfMachine, targets } from './targets.js';

/** @typedef {import('./targets.js').Target} Target */

/** A file whose headers do not hold together; the message says why. */
export class BinaryError extends Error {}

const SHT_DYNAMIC = 6;
const DT_NULL = 0n;
const DT_NEEDED = 1n;

const PE32_PLUS = 0x20b;
const DIR_IMPORT = 1;
const DIR_DELAY_IMPORT = 13;

/**
 * What `buf` is: the target of its system and machine (an ELF64
 * little-endian file for a Linux target, a PE file for a Windows one) and
 * "a Linux x86-64 library" and the like, else a few words naming what it is
 * instead.
 * @param {Buffer} buf
 * @returns {{ target: Target | null, what: string }}
 */
export function binaryKind(buf) {
  if (buf.length >= 20 && buf.readUInt32BE(0) === 0x7f454c46) {
    const target = buf[4] === 2 && buf[5] === 1 ? targetOfMachine('linux', buf.readUInt16LE(18)) : null;
    if (target) return { target, what: targetWhat(target) };
    return { target: null, what: 'a Linux library for another processor' };
  }
  const pe = peHeaders(buf);
  if (pe) {
    const target = targetOfMachine('windows', pe.machine);
    if (target) return { target, what: targetWhat(target) };
    return { target: null, what: 'a Windows library for another processor' };
  }
  if (buf.length >= 4 && [0xfeedfacf, 0xcffaedfe, 0xcafebabe, 0xbebafeca].includes(buf.readUInt32BE(0)))
    return { target: null, what: 'a macOS library' };
  return { target: null, what: 'not a native library' };
}

/** @param {Target} target */
const targetWhat = (target) => `a ${targets[target].words} library`;

/**
 * The one line for an addon file that is not built for `target`: which
 * package, for what it was built and what to do.
 * @param {string} where the package and the file ("bufferutil@4.2.0 (build/Release/x.node)")
 * @param {string} pkgName
 * @param {{ target: Target | null, what: string }} kind what binaryKind says of it
 * @param {Target} target
 */
export function notForTarget(where, pkgName, kind, target) {
  if (kind.target !== null)
    return `the native addon of ${where} is ${kind.what}, built on install for this host, and the package ships no build for ${target}; pack on ${target}, or use a version of ${pkgName} with prebuilt binaries for ${target}`;
  return `the native addon ${where} is ${kind.what}; ${target} needs ${targetWhat(target)}`;
}

/**
 * The names of the shared libraries `buf` asks the loader for, in the
 * order the file lists them, each once.
 * @param {Buffer} buf
 * @returns {string[]}
 */
export function neededLibraries(buf) {
  const { target } = binaryKind(buf);
  if (target === null) return [];
  return targets[target].os === 'windows' ? peImports(buf) : elfNeeded(buf);
}

/** @param {Buffer} buf @param {number} at */
function cString(buf, at, end = buf.length) {
  const stop = buf.indexOf(0, at);
  if (at >= end || stop < 0 || stop >= end) throw new BinaryError('a name runs past the end of its table');
  return buf.toString('latin1', at, stop);
}

/** @param {Buffer} buf */
function elfNeeded(buf) {
  let elf;
  try {
    elf = readElf(buf);
  } catch (err) {
    if (err instanceof ElfError) throw new BinaryError(err.message);
    throw err;
  }
  const names = new Set();
  for (const s of elf.sections) {
    if (s.type !== SHT_DYNAMIC || s.start === undefined || s.end === undefined) continue;
    const strings = elf.sections[s.link];
    if (strings?.start === undefined || strings.end === undefined) throw new BinaryError('the dynamic section has no string table');
    for (let at = s.start; at + 16 <= s.end; at += 16) {
      const tag = buf.readBigInt64LE(at);
      if (tag === DT_NULL) break;
      if (tag !== DT_NEEDED) continue;
      const off = buf.readBigUInt64LE(at + 8);
      if (off >= BigInt(strings.end - strings.start)) throw new BinaryError('a needed library\'s name lies outside its table');
      names.add(cString(buf, strings.start + Number(off), strings.end));
    }
  }
  return [...names];
}

/**
 * The PE headers needed here, or null when `buf` is not a PE file.
 * @param {Buffer} buf
 */
function peHeaders(buf) {
  if (buf.length < 0x40 || buf.toString('latin1', 0, 2) !== 'MZ') return null;
  const pe = buf.readUInt32LE(0x3c);
  if (pe + 24 > buf.length || buf.toString('latin1', pe, pe + 4) !== 'PE\0\0') return null;
  const machine = buf.readUInt16LE(pe + 4);
  const sectionCount = buf.readUInt16LE(pe + 6);
  const optSize = buf.readUInt16LE(pe + 20);
  const opt = pe + 24;
  return { machine, sectionCount, optSize, opt };
}

/** @param {Buffer} buf */
function peImports(buf) {
  const h = /** @type {NonNullable<ReturnType<typeof peHeaders>>} */ (peHeaders(buf));
  if (h.opt + h.optSize > buf.length) throw new BinaryError('the optional header lies outside the file');
  if (buf.readUInt16LE(h.opt) !== PE32_PLUS) throw new BinaryError('not a 64-bit PE file');
  const dirCount = buf.readUInt32LE(h.opt + 108);
  /** @type {{ va: number, vsize: number, raw: number, rawSize: number }[]} */
  const sections = [];
  const table = h.opt + h.optSize;
  if (table + h.sectionCount * 40 > buf.length) throw new BinaryError('the section table lies outside the file');
  for (let i = 0; i < h.sectionCount; i++) {
    const at = table + i * 40;
    sections.push({
      va: buf.readUInt32LE(at + 12),
      vsize: Math.max(buf.readUInt32LE(at + 8), buf.readUInt32LE(at + 16)),
      raw: buf.readUInt32LE(at + 20),
      rawSize: buf.readUInt32LE(at + 16),
    });
  }
  /** The file offset of a relative virtual address, and where its section's bytes end. */
  const offset = (/** @type {number} */ rva) => {
    for (const s of sections) {
      if (rva >= s.va && rva < s.va + s.vsize && rva - s.va < s.rawSize) {
        const end = Math.min(s.raw + s.rawSize, buf.length);
        const at = s.raw + (rva - s.va);
        if (at < end) return { at, end };
      }
    }
    throw new BinaryError(`address 0x${rva.toString(16)} lies outside the file`);
  };
  const directory = (/** @type {number} */ i) => {
    if (i >= dirCount || h.opt + 112 + i * 8 + 8 > h.opt + h.optSize) return 0;
    return buf.readUInt32LE(h.opt + 112 + i * 8);
  };
  const names = new Set();
  // Both tables end with an all-zero entry; the DLL's name is at 12 in an
  // import descriptor (20 bytes) and at 4 in a delay-load one (32 bytes).
  for (const [dir, size, nameAt] of [[DIR_IMPORT, 20, 12], [DIR_DELAY_IMPORT, 32, 4]]) {
    const rva = directory(dir);
    if (rva === 0) continue;
    let { at, end } = offset(rva);
    for (; ; at += size) {
      if (at + size > end) throw new BinaryError('the import table runs past its section');
      if (buf.subarray(at, at + size).every((b) => b === 0)) break;
      const name = offset(buf.readUInt32LE(at + nameAt));
      names.add(cString(buf, name.at, name.end));
    }
  }
  return [...names];
}

// The libraries every system of a target has, which an application never
// carries: on Linux glibc's own libraries, the dynamic loader and the
// compiler's runtime libraries; on Windows the system's DLLs (and the
// runtime itself, which an addon imports Node-API from).
const linuxSystem = /^(?:ld-linux[^/]*\.so(?:\.\d+)*|lib(?:c|m|dl|pthread|rt|resolv|util|anl|nsl|mvec|crypt|BrokenLocale|thread_db|stdc\+\+|gcc_s)\.so(?:\.\d+)*)$/;
const windowsSystem = new Set([
  'advapi32', 'bcrypt', 'bcryptprimitives', 'cfgmgr32', 'comctl32', 'comdlg32', 'crypt32', 'd3d11', 'd3d12', 'dbghelp',
  'dnsapi', 'dwmapi', 'dxgi', 'gdi32', 'gdiplus', 'imm32', 'iphlpapi', 'kernel32', 'kernelbase', 'mpr', 'msvcrt',
  'mswsock', 'ncrypt', 'netapi32', 'normaliz', 'ntdll', 'ole32', 'oleaut32', 'opengl32', 'powrprof', 'psapi',
  'rpcrt4', 'secur32', 'setupapi', 'shell32', 'shlwapi', 'ucrtbase', 'user32', 'userenv', 'uxtheme', 'version',
  'winhttp', 'wininet', 'winmm', 'wldap32', 'ws2_32', 'wsock32', 'node', 'node.exe',
]);

/**
 * Whether `name` is a library the target's system provides.
 * @param {Target} target
 * @param {string} name
 */
export function isSystemLibrary(target, name) {
  if (targets[target].os === 'linux') return linuxSystem.test(name);
  const lower = name.toLowerCase();
  if (/^(?:api|ext)-ms-win-/.test(lower)) return true;
  return windowsSystem.has(lower) || windowsSystem.has(lower.replace(/\.(?:dll|exe)$/, '')) || lower === 'node.exe';
}
