// @ts-check
// What the app tree tests share: small projects written in the test, the
// headers that tell the packer what an addon is built for, package
// archives as npm packs them, and packages kept in a packer cache as if
// npm had fetched them, so no registry is asked.
import crypto from 'node:crypto';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { openCache, storePackage } from '../../lib/cache.js';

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

// The header of an ELF file (x86-64 unless another e_machine is given:
// 183 for arm64), and of an x86-64 PE file: all the packer reads of an
// addon or an executable to know its target.
export const linuxBinary = (machine = 62) => {
  const b = Buffer.alloc(64);
  b.writeUInt32BE(0x7f454c46, 0);
  b[4] = 2;
  b[5] = 1;
  b.writeUInt16LE(3, 16);
  b.writeUInt16LE(machine, 18);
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
 * The archive of a package as `npm pack` writes one: "package/" with the
 * files' modes, gzip-compressed.
 * @param {string} work a scratch folder
 * @param {Record<string, unknown>} json @param {Record<string, string | Buffer>} files @param {string[]} [executables]
 */
export function packageArchive(work, json, files, executables = []) {
  const dir = fs.mkdtempSync(path.join(work, 'archive-'));
  writeFiles(path.join(dir, 'package'), { 'package.json': JSON.stringify(json), ...files }, executables);
  const tgz = path.join(dir, 'package.tgz');
  const r = spawnSync('tar', ['-czf', tgz, '-C', dir, 'package'], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`tar failed: ${r.stderr}`);
  return fs.readFileSync(tgz);
}

// The sha512 integrity of `data`, as npm records it.
/** @param {Buffer} data */
export const integrityOf = (data) => `sha512-${crypto.createHash('sha512').update(data).digest('base64')}`;

/**
 * Keeps the package of `json` with `files` in the packer's cache at
 * `cacheRoot`, as a pack that fetched it would have, and returns its
 * integrity, for the project's lockfile to record.
 * @param {string} cacheRoot @param {string} work a scratch folder
 * @param {{ name: string, version: string } & Record<string, unknown>} json
 * @param {Record<string, string | Buffer>} files @param {string[]} [executables]
 */
export function keepFetched(cacheRoot, work, json, files, executables = []) {
  const tgz = packageArchive(work, json, files, executables);
  if (!openCache(cacheRoot)) throw new Error(`cannot open the packer cache ${cacheRoot}`);
  if (!storePackage(cacheRoot, tgz)) throw new Error(`cannot keep ${json.name} in ${cacheRoot}`);
  return integrityOf(tgz);
}
