// @ts-check
// Removing the static symbol table from a Linux executable (of any
// processor elf.js reads): the
// names only debuggers, profilers and crash reports read, never the loader.
// Node's runtime carries some 14 MB of them, and every launch hashes the
// whole runtime.
//
// Only bytes after the last loaded byte move: the symbol table and its
// string table are cut out, the non-loaded sections and the section header
// table behind them move down (each keeping its alignment), and the section
// headers are renumbered; of the ELF header only the fields that place the
// section header table change. Anything this cannot do without changing a
// loaded byte or the meaning of a kept section is refused with an ElfError.
import { ElfError, SHDR_SIZE, SHF_ALLOC, infoIsSection, readElf } from './elf.js';

export { ElfError };

const SHT_SYMTAB = 2;
const SHT_STRTAB = 3;
const SHT_SYMTAB_SHNDX = 18;

/**
 * @typedef {import('./elf.js').Elf} Elf
 * @typedef {import('./elf.js').Section} Section
 * @typedef {{ start: number, end: number, what: string }} Cut
 */

/**
 * @param {string} why
 * @returns {never}
 */
function refuse(why) {
  throw new ElfError(why);
}

/**
 * @param {Section} s
 * @param {number} index
 */
function refersTo(s, index) {
  return s.link === index || (infoIsSection(s) && s.info === index);
}

// `buf` without its symbol table, in a new buffer; `buf` itself when it has
// none. Throws ElfError for a file it does not read or cannot strip safely.
/**
 * @param {Buffer} buf
 * @returns {Buffer}
 */
export function stripSymbols(buf) {
  const elf = readElf(buf);
  // A file with sections has a section header table.
  const shoff = /** @type {number} */ (elf.shoff);
  const { sections } = elf;
  // Section 0 is reserved: never a symbol table, never removed.
  const symtabs = sections.filter((s) => s.index > 0 && s.type === SHT_SYMTAB);
  if (symtabs.length === 0) return buf;
  if (symtabs.length > 1) refuse('more than one symbol table');
  const symtab = symtabs[0];

  // The symbol table goes with its extended section indices, and its string
  // table unless something else uses that too.
  const removed = new Set([symtab.index]);
  for (const s of sections)
    if (s.index > 0 && s.type === SHT_SYMTAB_SHNDX && s.link === symtab.index) removed.add(s.index);
  const strtab = symtab.link > 0 ? sections[symtab.link] : null;
  if (strtab && strtab.type === SHT_STRTAB && strtab.index !== elf.shstrndx && !isLoaded(elf, strtab) &&
      !sections.some((s) => !removed.has(s.index) && s !== strtab && refersTo(s, strtab.index)))
    removed.add(strtab.index);

  for (const i of removed) {
    const why = whyLoaded(elf, sections[i]);
    if (why !== null) refuse(why);
  }
  if (removed.has(elf.shstrndx)) refuse(`the section names are in section ${elf.shstrndx}, the symbol table`);
  for (const s of sections) {
    if (removed.has(s.index)) continue;
    const gone = [...removed].find((i) => refersTo(s, i));
    if (gone !== undefined) refuse(`section ${s.index} refers to section ${gone}, the symbol table`);
    // The dynamic symbols name the sections they are defined in, and
    // those bytes are loaded, so cannot be rewritten.
    if ((s.flags & SHF_ALLOC) !== 0n && s.index > Math.min(...removed))
      refuse(`section ${s.index} is loaded and would be renumbered`);
  }

  const kept = sections.filter((s) => !removed.has(s.index));
  const table = { start: shoff, end: shoff + kept.length * SHDR_SIZE };
  /** @type {Cut[]} */
  const cuts = [];
  for (const s of [...removed].map((i) => sections[i]))
    if (s.start !== undefined && s.end !== undefined) cuts.push({ start: s.start, end: s.end, what: `section ${s.index}` });
  // The headers of the removed sections go from the end of the table.
  cuts.push({ start: table.end, end: shoff + sections.length * SHDR_SIZE, what: 'the section header table' });
  cuts.sort((a, b) => a.start - b.start);
  checkCuts(elf, kept, table, cuts);

  const layout = moveDown(buf, cuts, [
    { start: table.start, align: 8 },
    ...kept.flatMap((s) => (s.start !== undefined && s.start >= cuts[0].start ? [{ start: s.start, align: alignment(buf, s) }] : [])),
  ]);
  const out = layout.out;
  const newIndex = new Map(kept.map((s, j) => [s.index, j]));
  /** @param {number} i */
  const renumbered = (i) => /** @type {number} */ (newIndex.get(i));
  const newTable = layout.place(table.start);
  kept.forEach((s, j) => {
    const at = newTable + j * SHDR_SIZE;
    buf.copy(out, at, s.header, s.header + SHDR_SIZE);
    out.writeBigUInt64LE(BigInt(layout.place(clampOffset(buf, s))), at + 24);
    out.writeUInt32LE(renumbered(s.link), at + 40);
    if (infoIsSection(s)) out.writeUInt32LE(renumbered(s.info), at + 44);
  });
  out.writeBigUInt64LE(BigInt(newTable), 40);
  out.writeUInt16LE(kept.length, 60);
  out.writeUInt16LE(renumbered(elf.shstrndx), 62);
  return out;
}

// Whether the bytes of section `s` are part of what the loader maps, or
// lie before some of it: then removing them would move loaded bytes.
/**
 * @param {Elf} elf
 * @param {Section} s
 */
function isLoaded(elf, s) {
  return whyLoaded(elf, s) !== null;
}

/**
 * @param {Elf} elf
 * @param {Section} s
 * @returns {string | null}
 */
function whyLoaded(elf, s) {
  if ((s.flags & SHF_ALLOC) !== 0n) return `section ${s.index} is loaded (SHF_ALLOC)`;
  const { start, end } = s;
  if (start === undefined || end === undefined) return null;
  const seg = elf.segments.find((p) => p.start < end && start < p.end);
  if (seg) return `section ${s.index} lies inside program header ${seg.index}`;
  if (start < loadedEnd(elf)) return `loaded bytes follow section ${s.index}`;
  return null;
}

// The end of the last byte that must stay where it is: the headers, every
// segment and every allocated section.
/** @param {Elf} elf */
function loadedEnd(elf) {
  let end = elf.phdrTable ? Math.max(64, elf.phdrTable.end) : 64;
  for (const p of elf.segments) end = Math.max(end, p.end);
  for (const s of elf.sections) if ((s.flags & SHF_ALLOC) !== 0n && s.end !== undefined) end = Math.max(end, s.end);
  return end;
}

// Cut ranges (sorted) must lie after every loaded byte and overlap neither
// each other nor anything kept.
/**
 * @param {Elf} elf
 * @param {Section[]} kept
 * @param {{ start: number, end: number }} table
 * @param {Cut[]} cuts
 */
function checkCuts(elf, kept, table, cuts) {
  const end = loadedEnd(elf);
  /** @type {Cut[]} */
  const keptRanges = [{ start: table.start, end: table.end, what: 'the section header table' }];
  for (const s of kept)
    if (s.start !== undefined && s.end !== undefined) keptRanges.push({ start: s.start, end: s.end, what: `section ${s.index}` });
  cuts.forEach((c, i) => {
    if (c.start === c.end) return;
    if (c.start < end) refuse(`loaded bytes follow ${c.what}`);
    const other = (i > 0 && cuts[i - 1].end > c.start ? cuts[i - 1] : null) ??
      keptRanges.find((k) => k.start < c.end && c.start < k.end && k.end > k.start);
    if (other) refuse(`${c.what} overlaps ${other.what}`);
  });
}

// A section's alignment as a Number: a power of two, or Infinity for one
// larger than the file (such a section can never move).
/**
 * @param {Buffer} buf
 * @param {Section} s
 */
function alignment(buf, s) {
  const a = s.align === 0n ? 1n : s.align;
  if ((a & (a - 1n)) !== 0n) refuse(`section ${s.index} has an alignment of ${a}, not a power of two`);
  return a > BigInt(buf.length) ? Infinity : Number(a);
}

// Where a section without bytes in the file (empty, or SHT_NOBITS) is
// placed; one past the end counts as the end.
/**
 * @param {Buffer} buf
 * @param {Section} s
 */
function clampOffset(buf, s) {
  if (s.start !== undefined) return s.start;
  return s.offset > BigInt(buf.length) ? buf.length : Number(s.offset);
}

// Copies `buf` without the `cuts`: the runs of bytes between them move down
// as far as the alignment of every item (start, align) that starts in them
// allows, so each item keeps its offset modulo its alignment; the padding
// is zeros. Returns the new buffer and `place(offset)`, the new offset of
// an old one (an offset inside a cut goes to where the cut ended).
/**
 * @param {Buffer} buf
 * @param {Cut[]} cuts
 * @param {{ start: number, align: number }[]} items
 */
function moveDown(buf, cuts, items) {
  const runs = [{ start: 0, end: cuts[0].start, to: 0 }];
  cuts.forEach((c, i) => runs.push({ start: c.end, end: i + 1 < cuts.length ? cuts[i + 1].start : buf.length, to: 0 }));
  let at = runs[0].end;
  for (const r of runs.slice(1)) {
    let align = 1;
    for (const it of items) if (it.start >= r.start && it.start < r.end) align = Math.max(align, it.align);
    // The lowest offset from `at` on that is congruent to r.start.
    const gap = r.start - at;
    r.to = r.start - (gap - (gap % align));
    at = r.to + (r.end - r.start);
  }
  const out = Buffer.alloc(at);
  for (const r of runs) buf.copy(out, r.to, r.start, r.end);
  /** @param {number} offset */
  const place = (offset) => {
    for (const c of cuts) if (offset >= c.start && offset < c.end) offset = c.end;
    // The first run starts at 0, so one always matches.
    const r = /** @type {typeof runs[0]} */ (runs.findLast((x) => x.start <= offset));
    return offset - r.start + r.to;
  };
  return { out, place };
}
