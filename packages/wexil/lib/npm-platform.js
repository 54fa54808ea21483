// @ts-check
// Which packages npm installs on a target: a package whose "os", "cpu" or
// "libc" field names platforms is a platform package, installed only where
// the fields allow it, as npm-install-checks decides. Reading the fields
// rather than guessing from names is what finds @esbuild/win32-x64 and
// lightningcss-win32-x64-msvc as well as the napi-rs "-linux-x64-gnu" kind.
import fs from 'node:fs';
import path from 'node:path';
import { targets } from './targets.js';

/** @typedef {import('./targets.js').Target} Target */
/** @typedef {{ os?: unknown, cpu?: unknown, libc?: unknown }} PlatformFields */

/**
 * Whether `value` passes an npm platform list: "any", entries that must
 * match (one of them), and "!x" entries that must not.
 * @param {string | null} value
 * @param {unknown} field
 */
function passes(value, field) {
  const list = typeof field === 'string' ? [field] : Array.isArray(field) ? field.filter((v) => typeof v === 'string') : [];
  if (list.length === 0) return true;
  if (list.length === 1 && list[0] === 'any') return true;
  let negated = 0;
  let match = false;
  for (const entry of list) {
    if (entry.startsWith('!')) {
      negated++;
      if (entry.slice(1) === value) return false;
    } else if (entry === value) {
      match = true;
    }
  }
  return match || negated === list.length;
}

// Where neither a package's own package.json nor the lockfile tells its
// fields, its name does: how platform packages and addon files name each
// target (napi-rs's "-linux-x64-gnu" and "-win32-x64-msvc", sharp's and
// esbuild's "linux-x64"), the targets' platformNames.

// An addon file named for a platform: "name.linux-x64-gnu.node",
// "sharp-win32-x64-0.35.6.node".
export const platformFile = /(?:^|[.-])((?:linux|linuxmusl|win32|darwin|freebsd|android|openbsd|netbsd|sunos)-[a-z0-9]+(?:-(?:gnu|musl|msvc|glibc|gnueabihf|musleabihf|eabi))?)(?:-\d[\d.]*)?\.node$/;

/**
 * Whether the package `name` is named for `target`: its name without its
 * scope, or the end of it after a '-', is one of the target's platform
 * names ("@esbuild/win32-x64", "@node-rs/crc32-win32-x64-msvc").
 * @param {string} name @param {Target} target
 */
export function namedForTarget(name, target) {
  const bare = name.slice(name.indexOf('/') + 1);
  return targets[target].platformNames.some((s) => bare === s || bare.endsWith(`-${s}`));
}

/**
 * Whether an addon file's name, when it names a platform, names the
 * target's.
 * @param {string} base the file's name @param {Target} target
 */
export function fileNamedForTarget(base, target) {
  const m = platformFile.exec(base);
  if (!m) return true;
  const names = targets[target].platformNames;
  return names.includes(m[1]) || (targets[target].os === 'windows' && names.some((n) => m[1].startsWith(n)));
}

/**
 * Whether npm would install a package of these fields on `target`. A libc
 * field holds only on Linux, as npm has it.
 * @param {PlatformFields} fields a package.json or a lockfile entry
 * @param {Target} target
 */
export function fitsTarget(fields, target) {
  const { os, cpu, libc } = targets[target].npm;
  if (!passes(os, fields.os) || !passes(cpu, fields.cpu)) return false;
  if (fields.libc === undefined) return true;
  return libc !== null && passes(libc, fields.libc);
}

/**
 * Whether the fields restrict where a package is installed.
 * @param {PlatformFields} fields
 */
export function isPlatformPackage(fields) {
  const given = (/** @type {unknown} */ f) => (typeof f === 'string' && f !== 'any') ||
    (Array.isArray(f) && f.length > 0 && !(f.length === 1 && f[0] === 'any'));
  return given(fields.os) || given(fields.cpu) || given(fields.libc);
}

/**
 * What npm's lockfile records of a package at one installed path: its
 * platform fields, its version, where it came from ("resolved"), the
 * integrity of its archive, the registry name of an alias ("name") and
 * whether it is a link to a folder.
 * @typedef {PlatformFields & { version?: string, resolved?: unknown, integrity?: unknown, name?: unknown, link?: unknown }} LockedPackage
 */

/**
 * What npm recorded for each installed path of a project
 * ("node_modules/@esbuild/win32-x64"), from its package-lock.json (or
 * npm-shrinkwrap.json, or node_modules/.package-lock.json): the only place
 * that knows another platform's packages without asking the registry, and
 * the integrity their archives must have. Empty when there is no readable
 * lockfile.
 * @param {string} projectDir
 * @returns {Map<string, LockedPackage>}
 */
export function lockedPackages(projectDir) {
  /** @type {Map<string, LockedPackage>} */
  const out = new Map();
  for (const name of ['npm-shrinkwrap.json', 'package-lock.json', path.join('node_modules', '.package-lock.json')]) {
    let lock;
    try {
      lock = JSON.parse(fs.readFileSync(path.join(projectDir, name), 'utf8'));
    } catch {
      continue;
    }
    const packages = lock && typeof lock === 'object' ? lock.packages : undefined;
    if (!packages || typeof packages !== 'object') continue;
    for (const [at, entry] of Object.entries(packages)) {
      if (!entry || typeof entry !== 'object') continue;
      const { os, cpu, libc, version, resolved, integrity, name, link } = /** @type {Record<string, unknown>} */ (entry);
      out.set(at, { os, cpu, libc, version: typeof version === 'string' ? version : undefined, resolved, integrity, name, link });
    }
    return out;
  }
  return out;
}

/**
 * Where the lockfile places `name` as node would find it from the folder
 * `from` ('' for the project's own, "node_modules/a" below it), with what
 * it records there; null when it has no entry on the way up.
 * @param {Map<string, LockedPackage>} locked @param {string} name @param {string} from
 * @returns {{ at: string, entry: LockedPackage } | null}
 */
export function lockedAt(locked, name, from) {
  for (let d = from; ; d = d.slice(0, Math.max(0, d.lastIndexOf('/')))) {
    if (d.split('/').pop() !== 'node_modules') {
      const at = d === '' ? `node_modules/${name}` : `${d}/node_modules/${name}`;
      const entry = locked.get(at);
      if (entry) return { at, entry };
    }
    if (d === '') return null;
  }
}
