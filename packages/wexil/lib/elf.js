// @ts-check
// Reading the headers of an ELF file for a Linux target (ELF64,
// little-endian, the machine of one of the targets' table), each field
// checked against the file before it is used. Offsets and sizes
// are 64-bit, so they are read as BigInt and become Numbers only once they
// are known to lie within the buffer.

import { targetNames, targetOfMachine, targets } from './targets.js';

// A file that is not one this module reads, or whose headers do not hold
// together; the message says why, in a few words.
export class ElfError extends Error {}

const EHDR_SIZE = 64;
const PHDR_SIZE = 56;
export const SHDR_SIZE = 64;

const ELFCLASS64 = 2;
const ELFDATA2LSB = 1;
const EV_CURRENT = 1;
const ET_EXEC = 2;
const ET_DYN = 3;
const PT_NULL = 0;
// Above these, the real counts live in section 0 (extended numbering).
const PN_XNUM = 0xffff;
const SHN_XINDEX = 0xffff;

const SHT_RELA = 4;
const SHT_NOBITS = 8;
const SHT_REL = 9;
export const SHF_ALLOC = 0x2n;
const SHF_INFO_LINK = 0x40n;

/**
 * @param {string} why
 * @returns {never}
 */
function refuse(why) {
  throw new ElfError(why);
}

// [start, end) of `size` bytes at `offset` (BigInt), or null when any of
// them lies past the end of `buf`.
/**
 * @typedef {{ start: number, end: number }} Range
 * @typedef {{ index: number, header: number, type: number, flags: bigint, offset: bigint, size: bigint,
 *   link: number, info: number, align: bigint, start?: number, end?: number }} Section
 * @typedef {{ target: import('./targets.js').Target, phdrTable: Range | null, segments: (Range & { index: number })[], shoff: number | null,
 *   shstrndx: number, sections: Section[] }} Elf
 */

/**
 * @param {Buffer} buf
 * @param {bigint} offset
 * @param {bigint} size
 * @returns {Range | null}
 */
function within(buf, offset, size) {
  const end = offset + size;
  if (end > BigInt(buf.length)) return null;
  return { start: Number(offset), end: Number(end) };
}

// The headers of `buf`: { target, phdrTable, segments, shoff, shstrndx,
// sections }, the target being the Linux target of the file's machine.
// phdrTable and every segment (program header in use) and every section
// with bytes in the file have { start, end } within the buffer. Sections
// keep their raw fields: type, flags (BigInt), offset (BigInt), size
// (BigInt), link, info, align (BigInt).
/**
 * @param {Buffer} buf
 * @returns {Elf}
 */
export function readElf(buf) {
  if (buf.length < 4 || buf.readUInt32BE(0) !== 0x7f454c46) refuse('not an ELF file');
  if (buf.length < EHDR_SIZE) refuse('truncated ELF header');
  if (buf[4] !== ELFCLASS64) refuse('not a 64-bit ELF file');
  if (buf[5] !== ELFDATA2LSB) refuse('not a little-endian ELF file');
  if (buf[6] !== EV_CURRENT) refuse(`unknown ELF version ${buf[6]}`);
  const type = buf.readUInt16LE(16);
  const machine = buf.readUInt16LE(18);
  const target = targetOfMachine('linux', machine);
  if (!target) refuse(`not an ELF file for ${linuxMachines()} (machine ${machine})`);
  if (type !== ET_EXEC && type !== ET_DYN) refuse(`not an executable or shared object (ELF type ${type})`);

  const phoff = buf.readBigUInt64LE(32);
  const shoff = buf.readBigUInt64LE(40);
  const phentsize = buf.readUInt16LE(54);
  const phnum = buf.readUInt16LE(56);
  const shentsize = buf.readUInt16LE(58);
  const shnum = buf.readUInt16LE(60);
  const shstrndx = buf.readUInt16LE(62);

  if (phnum === PN_XNUM) refuse('extended program header numbering is not supported');
  /** @type {Range | null} */
  let phdrTable = null;
  const segments = [];
  if (phnum > 0) {
    if (phentsize !== PHDR_SIZE) refuse(`unexpected program header size ${phentsize}`);
    const phdrs = within(buf, phoff, BigInt(phnum * PHDR_SIZE));
    if (!phdrs) refuse('the program header table lies outside the file');
    phdrTable = phdrs;
    for (let i = 0; i < phnum; i++) {
      const at = phdrs.start + i * PHDR_SIZE;
      // An unused entry's other fields mean nothing.
      if (buf.readUInt32LE(at) === PT_NULL) continue;
      const range = within(buf, buf.readBigUInt64LE(at + 8), buf.readBigUInt64LE(at + 32));
      if (!range) refuse(`program header ${i} lies outside the file`);
      segments.push({ index: i, ...range });
    }
  }

  /** @type {Section[]} */
  const sections = [];
  if (shoff === 0n) return { target, phdrTable, segments, shoff: null, shstrndx: 0, sections };
  if (shnum === 0 || shstrndx === SHN_XINDEX) refuse('extended section numbering is not supported');
  if (shentsize !== SHDR_SIZE) refuse(`unexpected section header size ${shentsize}`);
  const table = within(buf, shoff, BigInt(shnum * SHDR_SIZE));
  if (!table) refuse('the section header table lies outside the file');
  if (shstrndx >= shnum) refuse(`the section name table index ${shstrndx} is out of range`);
  for (let i = 0; i < shnum; i++) {
    const at = table.start + i * SHDR_SIZE;
    /** @type {Section} */
    const s = {
      index: i,
      header: at,
      type: buf.readUInt32LE(at + 4),
      flags: buf.readBigUInt64LE(at + 8),
      offset: buf.readBigUInt64LE(at + 24),
      size: buf.readBigUInt64LE(at + 32),
      link: buf.readUInt32LE(at + 40),
      info: buf.readUInt32LE(at + 44),
      align: buf.readBigUInt64LE(at + 48),
    };
    if (s.link >= shnum) refuse(`section ${i} links to section ${s.link}, which does not exist`);
    if (infoIsSection(s) && s.info >= shnum) refuse(`section ${i} refers to section ${s.info}, which does not exist`);
    if (s.type !== SHT_NOBITS && s.size > 0n) {
      const range = within(buf, s.offset, s.size);
      if (!range) refuse(`section ${i} lies outside the file`);
      Object.assign(s, range);
    }
    sections.push(s);
  }
  return { target, phdrTable, segments, shoff: table.start, shstrndx, sections };
}

// Whether a section's sh_info names another section (relocations name the
// section they apply to); otherwise it is a count or zero.
/** @param {Section} s */
export function infoIsSection(s) {
  return s.type === SHT_REL || s.type === SHT_RELA || (s.flags & SHF_INFO_LINK) !== 0n;
}

// The processors of the Linux targets, for a message: "x86-64 or arm64".
function linuxMachines() {
  const words = targetNames.filter((t) => targets[t].os === 'linux').map((t) => targets[t].words.replace(/^Linux /, ''));
  return words.join(' or ');
}
