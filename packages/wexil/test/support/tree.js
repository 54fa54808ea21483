// @ts-check
// What the app tree tests share: small projects written in the test, the
// headers that tell the packer what an addon is built for, and packages
// kept in a packer cache as if npm had fetched them, so no registry is
// asked.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { openCache, storeFetched } from '../../lib/cache.js';

/**
 * Writes `files` (path → content) below `dir`; those named in `executables`
 * with mode 0755.
 * @param {string} dir @param {Record<string, string | Buffer>} files @param {string[]} [executables]
 */
export function writeFiles(dir, files, executables = []) {
  for (const [name, content] of Object.entries(files)) {
    const file = path.join(dir, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
    fs.chmodSync(file, executables.includes(name) ? 0o755 : 0o644);
  }
}

// The header of an x86-64 ELF file, and of an x86-64 PE file: all the
// packer reads of an addon or an executable to know its target.
export const linuxBinary = () => {
  const b = Buffer.alloc(64);
  b.writeUInt32BE(0x7f454c46, 0);
  b[4] = 2;
  b[5] = 1;
  b.writeUInt16LE(3, 16);
  b.writeUInt16LE(62, 18);
  return b;
};
export const windowsBinary = () => {
  const b = Buffer.alloc(0x80);
  b.write('MZ', 0, 'latin1');
  b.writeUInt32LE(0x40, 0x3c);
  b.write('PE\0\0', 0x40, 'latin1');
  b.writeUInt16LE(0x8664, 0x44);
  return b;
};

/**
 * Keeps the package of `json` (name and exact version) with `files` in the
 * packer's cache at `cacheRoot`, as `npm pack` would have fetched it: an
 * archive of "package/" with the files' modes.
 * @param {string} cacheRoot @param {string} work a scratch folder
 * @param {{ name: string, version: string } & Record<string, unknown>} json
 * @param {Record<string, string | Buffer>} files @param {string[]} [executables]
 */
export function keepFetched(cacheRoot, work, json, files, executables = []) {
  const dir = fs.mkdtempSync(path.join(work, 'fetched-'));
  writeFiles(path.join(dir, 'package'), { 'package.json': JSON.stringify(json), ...files }, executables);
  const tgz = path.join(dir, 'package.tgz');
  const r = spawnSync('tar', ['-czf', tgz, '-C', dir, 'package'], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`tar failed: ${r.stderr}`);
  if (!openCache(cacheRoot)) throw new Error(`cannot open the packer cache ${cacheRoot}`);
  storeFetched(cacheRoot, json.name, json.version, 'package.tgz', fs.readFileSync(tgz));
}
