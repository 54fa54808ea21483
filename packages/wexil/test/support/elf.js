// @ts-check
// Small Linux x86-64 ELF files made in the tests, and a reader of their
// sections written apart from lib/elf.js, so the two check each other.
import assert from 'node:assert/strict';

/**
 * A section of a planned file: links and infos by name or index.
 * @typedef {{ name: string, type: number, flags?: number, align?: number, link?: string | number,
 *   info?: string | number, entsize?: number, size?: number, content?: Buffer }} PlannedSection
 * @typedef {{ type: number, from?: number | string, to?: string }} PlannedSegment
 * @typedef {{ type?: number, segments?: PlannedSegment[], sections: PlannedSection[] }} Plan
 * @typedef {{ nameOffset: number, type: number, flags: number, offset: number, size: number, link: number,
 *   info: number, align: number, name: string, content: Buffer | null }} ReadSection
 */

export const PT_LOAD = 1;
export const PT_GNU_STACK = 0x6474e551;
export const SHT_PROGBITS = 1;
export const SHT_SYMTAB = 2;
export const SHT_STRTAB = 3;
export const SHT_NOBITS = 8;
export const SHT_SYMTAB_SHNDX = 18;
export const SHF_ALLOC = 2;
export const SHF_EXECINSTR = 4;
export const SHF_INFO_LINK = 0x40;

// `n` bytes that differ from section to section (`seed`).
/**
 * @param {number} n
 * @param {number} seed
 */
export function pattern(n, seed) {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = (i * 31 + seed * 77 + 1) & 0xff;
  return b;
}

// A program's sections as the tests start from: a loaded .text, then in
// the file and the section table a non-loaded section before the symbol
// table, the symbol table and its strings, and non-loaded sections after
// them whose links name sections past the removed ones.
/** @returns {Plan & { segments: PlannedSegment[] }} */
export function sampleElf() {
  return {
    type: 2,
    segments: [{ type: PT_LOAD, from: 0, to: '.text' }, { type: PT_GNU_STACK }],
    sections: [
      { name: '.text', type: SHT_PROGBITS, flags: SHF_ALLOC | SHF_EXECINSTR, align: 16, content: pattern(0x100, 1) },
      { name: '.before', type: SHT_PROGBITS, link: '.text', content: pattern(0x13, 2) },
      { name: '.symtab', type: SHT_SYMTAB, align: 8, link: '.strtab', info: 1, entsize: 24, content: pattern(72, 3) },
      { name: '.strtab', type: SHT_STRTAB, content: Buffer.from('\0main\0helper\0a_longer_name\0') },
      { name: '.after', type: SHT_PROGBITS, flags: SHF_INFO_LINK, align: 16, link: '.shstrtab', info: '.tail',
        content: pattern(0x30, 4) },
      { name: '.tail', type: SHT_PROGBITS, align: 4, content: pattern(0x11, 5) },
      { name: '.shstrtab', type: SHT_STRTAB },
    ],
  };
}

/**
 * @param {number} n
 * @param {number} a
 */
const align = (n, a) => Math.ceil(n / a) * a;

// The bytes of `plan` (as sampleElf gives it): the ELF header, the program
// headers, each section at the next offset its alignment allows (NOBITS
// sections take none), and the section header table. Links and infos given
// as names become indices; a segment spans from offset `from` (a number or
// a section's start) to the end of section `to`. Returns { buf, at }, at
// giving each section's index and offset.
/** @param {Plan} plan */
export function buildElf(plan) {
  /** @type {PlannedSection[]} */
  const sections = [{ name: '', type: 0 }, ...plan.sections];
  const names = [''];
  const nameAt = new Map();
  let strLen = 1;
  for (const s of sections.slice(1)) {
    nameAt.set(s, strLen);
    names.push(s.name);
    strLen += Buffer.byteLength(s.name) + 1;
  }
  const shstrtab = Buffer.from(names.join('\0') + '\0');
  for (const s of sections) if (s.name === '.shstrtab' && !s.content) s.content = shstrtab;

  const segments = plan.segments ?? [];
  let pos = 64 + segments.length * 56;
  /** @type {Record<string, { index: number, offset: number, end: number }>} */
  const at = {};
  sections.forEach((s, i) => {
    if (i === 0) return;
    pos = align(pos, s.align ?? 1);
    at[s.name] = { index: i, offset: pos, end: pos + (s.type === SHT_NOBITS ? 0 : (s.content?.length ?? 0)) };
    pos = at[s.name].end;
  });
  const shoff = align(pos, 8);
  const buf = Buffer.alloc(shoff + sections.length * 64);

  buf.write('\x7fELF', 0, 'latin1');
  buf[4] = 2; // 64-bit
  buf[5] = 1; // little-endian
  buf[6] = 1;
  buf.writeUInt16LE(plan.type ?? 2, 16);
  buf.writeUInt16LE(62, 18); // x86-64
  buf.writeUInt32LE(1, 20);
  buf.writeBigUInt64LE(0x401000n, 24);
  buf.writeBigUInt64LE(segments.length ? 64n : 0n, 32);
  buf.writeBigUInt64LE(BigInt(shoff), 40);
  buf.writeUInt16LE(64, 52);
  buf.writeUInt16LE(56, 54);
  buf.writeUInt16LE(segments.length, 56);
  buf.writeUInt16LE(64, 58);
  buf.writeUInt16LE(sections.length, 60);
  buf.writeUInt16LE(sections.findIndex((s) => s.name === '.shstrtab'), 62);

  segments.forEach((p, i) => {
    const h = 64 + i * 56;
    buf.writeUInt32LE(p.type, h);
    buf.writeUInt32LE(4, h + 4);
    if (p.to === undefined) return;
    const from = typeof p.from === 'number' ? p.from : at[p.from ?? ''].offset;
    const size = at[p.to].end - from;
    buf.writeBigUInt64LE(BigInt(from), h + 8);
    buf.writeBigUInt64LE(0x400000n + BigInt(from), h + 16);
    buf.writeBigUInt64LE(0x400000n + BigInt(from), h + 24);
    buf.writeBigUInt64LE(BigInt(size), h + 32);
    buf.writeBigUInt64LE(BigInt(size), h + 40);
    buf.writeBigUInt64LE(0x1000n, h + 48);
  });

  const index = (/** @type {string | number | undefined} */ v) => (typeof v === 'string' ? at[v].index : v ?? 0);
  sections.forEach((s, i) => {
    if (i === 0) return;
    const h = shoff + i * 64;
    const { offset } = at[s.name];
    buf.writeUInt32LE(nameAt.get(s) ?? 0, h);
    buf.writeUInt32LE(s.type, h + 4);
    buf.writeBigUInt64LE(BigInt(s.flags ?? 0), h + 8);
    if ((s.flags ?? 0) & SHF_ALLOC) buf.writeBigUInt64LE(0x400000n + BigInt(offset), h + 16);
    buf.writeBigUInt64LE(BigInt(offset), h + 24);
    buf.writeBigUInt64LE(BigInt(s.content?.length ?? s.size ?? 0), h + 32);
    buf.writeUInt32LE(index(s.link), h + 40);
    buf.writeUInt32LE(index(s.info), h + 44);
    buf.writeBigUInt64LE(BigInt(s.align ?? 1), h + 48);
    buf.writeBigUInt64LE(BigInt(s.entsize ?? 0), h + 56);
    if (s.type !== SHT_NOBITS) s.content?.copy(buf, offset);
  });
  return { buf, at, shoff };
}

// Writes field `field` (a byte offset in a section header, `size` bytes)
// of section `i`: for the malformed files.
/**
 * @param {Buffer} buf
 * @param {number} i
 * @param {number} field
 * @param {number | bigint} value
 * @param {number} [size]
 */
export function setSectionField(buf, i, field, value, size = 8) {
  const shoff = Number(buf.readBigUInt64LE(40));
  const h = shoff + i * 64 + field;
  if (size === 8) buf.writeBigUInt64LE(BigInt(value), h);
  else buf.writeUInt32LE(Number(value), h);
}

// The sections of an ELF64 little-endian file, with names and contents.
/**
 * @param {Buffer} buf
 * @returns {ReadSection[]}
 */
export function readSections(buf) {
  const shoff = Number(buf.readBigUInt64LE(40));
  const shnum = buf.readUInt16LE(60);
  const shstrndx = buf.readUInt16LE(62);
  const raw = [];
  for (let i = 0; i < shnum; i++) {
    const h = shoff + i * 64;
    raw.push({
      nameOffset: buf.readUInt32LE(h),
      type: buf.readUInt32LE(h + 4),
      flags: Number(buf.readBigUInt64LE(h + 8)),
      offset: Number(buf.readBigUInt64LE(h + 24)),
      size: Number(buf.readBigUInt64LE(h + 32)),
      link: buf.readUInt32LE(h + 40),
      info: buf.readUInt32LE(h + 44),
      align: Number(buf.readBigUInt64LE(h + 48)),
    });
  }
  const strings = raw[shstrndx];
  return raw.map((s) => {
    const from = strings.offset + s.nameOffset;
    const name = buf.toString('latin1', from, buf.indexOf(0, from));
    const content = s.type === SHT_NOBITS ? null : buf.subarray(s.offset, s.offset + s.size);
    return { ...s, name, content };
  });
}

// The program headers' file ranges.
/** @param {Buffer} buf */
export function readSegments(buf) {
  const phoff = Number(buf.readBigUInt64LE(32));
  const out = [];
  for (let i = 0; i < buf.readUInt16LE(56); i++) {
    const h = phoff + i * 56;
    out.push({ type: buf.readUInt32LE(h), offset: Number(buf.readBigUInt64LE(h + 8)),
      filesz: Number(buf.readBigUInt64LE(h + 32)) });
  }
  return out;
}

// Checks the stripped file `after` against `before`, from which the
// sections named in `removed` were to go.
/**
 * @param {Buffer} before
 * @param {Buffer} after
 * @param {string[]} removed
 */
export function checkStripped(before, after, removed) {
  const old = readSections(before);
  const now = readSections(after);
  const loadedEnd = Math.max(...readSegments(before).map((p) => p.offset + p.filesz));
  assert.deepEqual(now.map((s) => s.name), old.map((s) => s.name).filter((n) => !removed.includes(n)));
  const byName = new Map(old.map((s) => [s.name, s]));
  /** @param {string} name */
  const old1 = (name) => /** @type {ReadSection} */ (byName.get(name));
  for (const s of now) {
    const was = old1(s.name);
    const name = s.name || 'section 0';
    for (const k of /** @type {const} */ (['type', 'flags', 'size', 'align'])) assert.equal(s[k], was[k], `${name}: ${k}`);
    if (s.content) assert.deepEqual(s.content, was.content, `${name}: its bytes`);
    if (s.align > 1 && s.type !== SHT_NOBITS) assert.equal(s.offset % s.align, was.offset % s.align, `${name}: alignment`);
    assert.equal(now[s.link].name, old[was.link].name, `${name}: sh_link`);
    if (was.info !== 0 && !removed.includes(old[was.info]?.name ?? '') && s.type !== SHT_SYMTAB)
      assert.equal(now[s.info]?.name, old[was.info].name, `${name}: sh_info`);
  }
  // Sections keep their order in the file.
  const offsets = [...now].sort((a, b) => old1(a.name).offset - old1(b.name).offset).map((s) => s.offset);
  assert.deepEqual(offsets, [...offsets].sort((a, b) => a - b), 'the order of the sections in the file');
  assert.ok(now.every((s) => s.offset <= after.length), 'every section starts within the file');
  assert.equal(now[after.readUInt16LE(62)].name, '.shstrtab');
  // Between its pieces the file holds zeros, as the files it is tried on do.
  const shoff = Number(after.readBigUInt64LE(40));
  const pieces = [[0, loadedEnd], [shoff, shoff + now.length * 64],
    ...now.filter((s) => s.content).map((s) => [s.offset, s.offset + s.size])].sort((a, b) => a[0] - b[0]);
  let end = 0;
  for (const [from, to] of [...pieces, [after.length, after.length]]) {
    if (from > end) assert.ok(after.subarray(end, from).every((x) => x === 0), `zeros from ${end} to ${from}`);
    end = Math.max(end, to);
  }
  assert.deepEqual(readSegments(after), readSegments(before));
  // Every loaded byte is where it was; of the ELF header only the fields
  // that place the section header table change.
  const expected = Buffer.from(before.subarray(0, loadedEnd));
  after.copy(expected, 40, 40, 48);
  after.copy(expected, 60, 60, 64);
  assert.deepEqual(after.subarray(0, loadedEnd), expected);
}
