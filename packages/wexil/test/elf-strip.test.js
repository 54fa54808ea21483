// @ts-check
// stripSymbols on small ELF files made here: what it removes, that the
// kept sections read back the same from their new places with their links
// renumbered, that no loaded byte changes, and each file it refuses with
// the exact reason.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ElfError, stripSymbols } from '../lib/elf-strip.js';
import {
  PT_LOAD, SHF_ALLOC, SHT_NOBITS, SHT_PROGBITS, SHT_STRTAB, SHT_SYMTAB, SHT_SYMTAB_SHNDX, buildElf, checkStripped,
  pattern, readSections, sampleElf, setSectionField,
} from './support/elf.js';

const SH_FLAGS = 8;
const SH_OFFSET = 24;
const SH_LINK = 40;
const SH_ADDRALIGN = 48;

/**
 * @typedef {import('./support/elf.js').Plan} Plan
 * @typedef {import('./support/elf.js').PlannedSection} PlannedSection
 * @typedef {ReturnType<typeof sampleElf>} SamplePlan
 */

// A section of the plan by name; the tests name only sections it has.
/** @param {Plan} plan @param {string} name */
function section(plan, name) {
  return /** @type {PlannedSection} */ (plan.sections.find((s) => s.name === name));
}

// A file from the sample, changed by `edit(plan)` before it is laid out
// and by `patch(buf)` after.
/** @param {(plan: SamplePlan) => void} [edit] @param {(buf: Buffer) => void} [patch] */
const built = (edit = () => {}, patch = () => {}) => {
  const plan = sampleElf();
  edit(plan);
  const { buf } = buildElf(plan);
  patch(buf);
  return buf;
};
/** @param {(buf: Buffer) => void} patch */
const patched = (patch) => built(undefined, patch);

// Files stripSymbols takes: each changes the sample and names what goes.
/** @type {[name: string, make: () => Buffer, removed: string[]][]} */
const accepted = [
  ['the sample', () => built(), ['.symtab', '.strtab']],
  ['the sample for arm64', () => patched((b) => b.writeUInt16LE(183, 18)), ['.symtab', '.strtab']],
  ['a string table another section links to stays', () => built((plan) => {
    section(plan, '.tail').link = '.strtab';
  }), ['.symtab']],
  ['symbol names in the section name table', () => built((plan) => {
    plan.sections = plan.sections.filter((s) => s.name !== '.strtab');
    section(plan, '.symtab').link = '.shstrtab';
    section(plan, '.after').link = 0;
  }), ['.symtab']],
  ['the extended section indices go too', () => built((plan) => {
    plan.sections.splice(4, 0, { name: '.symtab_shndx', type: SHT_SYMTAB_SHNDX, align: 4, link: '.symtab',
      content: pattern(12, 6) });
  }), ['.symtab', '.strtab', '.symtab_shndx']],
  ['an empty section inside the removed bytes', () => built((plan) => {
    plan.sections.splice(3, 0, { name: '.empty', type: SHT_PROGBITS, content: Buffer.alloc(0) });
    section(plan, '.after').info = '.empty';
  }, (b) => setSectionField(b, 4, SH_OFFSET, readSections(b)[3].offset + 64)), ['.symtab', '.strtab']],
  ['symbol names in a loaded string table', () => built((plan) => {
    plan.sections = plan.sections.filter((s) => s.name !== '.strtab');
    plan.sections.splice(1, 0, { name: '.dynstr', type: SHT_STRTAB, flags: SHF_ALLOC, content: Buffer.from('\0main\0') });
    plan.segments[0].to = '.dynstr';
    section(plan, '.symtab').link = '.dynstr';
  }), ['.symtab']],
  ['an empty symbol table', () => built((plan) => {
    section(plan, '.symtab').content = Buffer.alloc(0);
  }), ['.symtab', '.strtab']],
  ['a section without bytes after it', () => built((plan) => {
    Object.assign(section(plan, '.tail'), { type: SHT_NOBITS, size: 0x40, content: undefined });
  }), ['.symtab', '.strtab']],
  ['a large alignment after it', () => built((plan) => {
    section(plan, '.after').align = 4096;
  }), ['.symtab', '.strtab']],
];

// Files it refuses: each makes a file from the sample and gives the reason.
/** @type {[name: string, make: () => Buffer, why: string][]} */
const refused = [
  ['a shell script', () => Buffer.from('#!/bin/sh\necho hello\n'), 'not an ELF file'],
  ['a truncated header', () => built().subarray(0, 40), 'truncated ELF header'],
  ['a 32-bit file', () => patched((b) => { b[4] = 1; }), 'not a 64-bit ELF file'],
  ['a big-endian file', () => patched((b) => { b[5] = 2; }), 'not a little-endian ELF file'],
  ['a RISC-V file', () => patched((b) => b.writeUInt16LE(243, 18)), 'not an ELF file for x86-64 or arm64 (machine 243)'],
  ['an object file', () => patched((b) => b.writeUInt16LE(1, 16)), 'not an executable or shared object (ELF type 1)'],
  ['a section table past the end', () => patched((b) => b.writeBigUInt64LE(BigInt(b.length - 64), 40)),
    'the section header table lies outside the file'],
  ['a section table offset that wraps', () => patched((b) => b.writeBigUInt64LE(2n ** 64n - 64n, 40)),
    'the section header table lies outside the file'],
  ['an unexpected section header size', () => patched((b) => b.writeUInt16LE(40, 58)),
    'unexpected section header size 40'],
  ['extended section numbering', () => patched((b) => b.writeUInt16LE(0xffff, 62)),
    'extended section numbering is not supported'],
  ['a program header table past the end', () => patched((b) => b.writeBigUInt64LE(BigInt(b.length - 8), 32)),
    'the program header table lies outside the file'],
  ['a segment size that wraps', () => patched((b) => b.writeBigUInt64LE(2n ** 64n - 1n, 64 + 32)),
    'program header 0 lies outside the file'],
  ['a symbol table offset that wraps', () => patched((b) => setSectionField(b, 3, SH_OFFSET, 2n ** 64n - 8n)),
    'section 3 lies outside the file'],
  ['a link past the section table', () => patched((b) => setSectionField(b, 5, SH_LINK, 9, 4)),
    'section 5 links to section 9, which does not exist'],
  ['a symbol table inside a loaded segment', () => patched((b) => setSectionField(b, 3, SH_OFFSET, 0x100)),
    'section 3 lies inside program header 0'],
  ['an allocated symbol table', () => patched((b) => setSectionField(b, 3, SH_FLAGS, SHF_ALLOC)),
    'section 3 is loaded (SHF_ALLOC)'],
  ['loaded bytes after the symbol table', () => built((plan) => {
    plan.segments.push({ type: PT_LOAD, from: '.tail', to: '.tail' });
  }), 'loaded bytes follow section 3'],
  // The section header table in .before, with a loaded .data between it
  // and the symbol table: its end cannot be cut.
  ['a section header table before loaded bytes', () => built((plan) => {
    section(plan, '.before').content = pattern(9 * 64, 2);
    plan.sections.splice(2, 0, { name: '.data', type: SHT_PROGBITS, flags: SHF_ALLOC, content: pattern(16, 7) });
    plan.segments[1] = { type: PT_LOAD, from: '.data', to: '.data' };
  }, (b) => {
    const shoff = Number(b.readBigUInt64LE(40));
    const at = readSections(b)[2].offset;
    b.copy(b, at, shoff, shoff + 9 * 64);
    b.writeBigUInt64LE(BigInt(at), 40);
  }), 'loaded bytes follow the section header table'],
  ['a symbol table overlapping a kept section', () => patched((b) => {
    setSectionField(b, 5, SH_OFFSET, Number(readSections(b)[3].offset) + 8);
  }), 'section 3 overlaps section 5'],
  ['two symbol tables', () => built((plan) => {
    Object.assign(section(plan, '.tail'), { type: SHT_SYMTAB });
  }), 'more than one symbol table'],
  ['a kept section that links to the symbol table', () => built((plan) => {
    section(plan, '.after').link = '.symtab';
  }), 'section 5 refers to section 3, the symbol table'],
  ['section names in the symbol table', () => patched((b) => b.writeUInt16LE(3, 62)),
    'the section names are in section 3, the symbol table'],
  // A loaded section placed before the symbol table in the file, after it
  // in the section table.
  ['a loaded section that would be renumbered', () => patched((b) => {
    setSectionField(b, 6, SH_OFFSET, readSections(b)[1].offset);
    setSectionField(b, 6, SH_FLAGS, SHF_ALLOC);
  }), 'section 6 is loaded and would be renumbered'],
  ['an alignment that is not a power of two', () => patched((b) => setSectionField(b, 5, SH_ADDRALIGN, 12)),
    'section 5 has an alignment of 12, not a power of two'],
];

describe('stripSymbols', () => {
  for (const [name, make, removed] of accepted) {
    test(name, () => {
      const buf = make();
      const before = Buffer.from(buf);
      const after = stripSymbols(buf);
      assert.deepEqual(buf, before, 'the input is left as it was');
      checkStripped(before, after, removed);
      assert.ok(after.length < before.length);
    });
  }

  test('the sample: the sections after the symbol table move down, renumbered', () => {
    const { buf, at } = buildElf(sampleElf());
    const after = stripSymbols(buf);
    const now = readSections(after);
    // What the sample is for: sections that move and links that change.
    assert.ok(now[3].offset < at['.after'].offset);
    assert.deepEqual(now.slice(3).map((s) => [s.name, s.link, s.info]),
      [['.after', 5, 4], ['.tail', 0, 0], ['.shstrtab', 0, 0]]);
    assert.equal(after.readUInt16LE(60), 6);
    assert.equal(after.readUInt16LE(62), 5);
    assert.equal(Number(after.readBigUInt64LE(40)) % 8, 0);
    assert.equal(Number(after.readBigUInt64LE(40)) + 6 * 64, after.length, 'the section header table ends the file');
  });

  test('a file without a symbol table comes back as it was', () => {
    const plan = sampleElf();
    plan.sections = plan.sections.filter((s) => !['.symtab', '.strtab'].includes(s.name));
    const { buf } = buildElf(plan);
    assert.equal(stripSymbols(buf), buf);
  });

  for (const [name, make, why] of refused) {
    test(`refuses ${name}`, () => {
      assert.throws(() => stripSymbols(make()), (err) => {
        assert.ok(err instanceof ElfError, String(err));
        assert.equal(err.message, why);
        return true;
      });
    });
  }
});
