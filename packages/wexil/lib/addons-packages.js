// @ts-check
// Finding the packages an addon comes from: the package a file belongs to,
// a package installed where node would find it, the file a require() of a
// package loads, and a package of another target that is not installed,
// fetched through npm into a directory of the pack's own.
import fs from 'node:fs';
import path from 'node:path';
import { PackageFetcher } from './fetch-package.js';
import { isInside, readJson } from './files.js';
import { lockedAt, lockedPackages } from './npm-platform.js';

/** @typedef {{ dir: string, name: string, version: string, json: any }} Package */

/**
 * The package a file belongs to: the nearest folder above it with a
 * package.json that names a package.
 * @param {string} file
 * @returns {Package}
 */
export function owningPackage(file) {
  for (let dir = path.dirname(file); ; dir = path.dirname(dir)) {
    const json = readJson(path.join(dir, 'package.json'));
    if (json && typeof json.name === 'string') return { dir, name: json.name, version: String(json.version ?? ''), json };
    if (path.dirname(dir) === dir) return { dir: path.dirname(file), name: path.basename(path.dirname(file)), version: '', json: {} };
  }
}

/** @param {{ name: string, version: string }} p */
export const label = (p) => (p.version ? `${p.name}@${p.version}` : p.name);

/** The words for a package's files: "bufferutil@4.0.9 (prebuilds/linux-x64/bufferutil.node)". */
export function origin(/** @type {{ name: string, version: string, dir: string }} */ pkg, /** @type {string} */ file) {
  return `${label(pkg)} (${path.relative(pkg.dir, file).split(path.sep).join('/')})`;
}

/**
 * The folder of an installed package as node would find it from `fromDir`.
 * @param {string} name
 * @param {string} fromDir
 */
export function installedPackage(name, fromDir) {
  for (let dir = fromDir; ; dir = path.dirname(dir)) {
    if (path.basename(dir) !== 'node_modules') {
      const candidate = path.join(dir, 'node_modules', name);
      if (fs.existsSync(path.join(candidate, 'package.json'))) return candidate;
    }
    if (path.dirname(dir) === dir) return null;
  }
}

/**
 * The file a `require()` of `subpath` ('' or './x') inside the package at
 * `dir` loads: through the package's "exports" when it has them, else its
 * "main" or the path itself, with node's extensions.
 * @param {string} dir
 * @param {any} json
 * @param {string} subpath
 */
export function packageFile(dir, json, subpath) {
  const key = subpath === '' ? '.' : `.${subpath}`;
  const conditions = ['node', 'require', 'default'];
  const pick = (/** @type {any} */ v) => {
    while (v && typeof v === 'object' && !Array.isArray(v)) {
      const c = conditions.find((k) => Object.hasOwn(v, k));
      if (!c) return null;
      v = v[c];
    }
    return typeof v === 'string' ? v : null;
  };
  let rel = null;
  const ex = json.exports;
  if (ex !== undefined && ex !== null) {
    const map = typeof ex === 'string' || Object.keys(ex).some((k) => !k.startsWith('.')) ? { '.': ex } : ex;
    rel = pick(map[key]);
    if (rel === null) return null;
  } else {
    rel = key === '.' ? (json.main ?? 'index.js') : key;
  }
  const base = path.resolve(dir, rel);
  for (const f of [base, `${base}.js`, `${base}.json`, `${base}.node`, path.join(base, 'index.js')]) {
    if (fs.existsSync(f) && fs.statSync(f).isFile()) return f;
  }
  return null;
}

/**
 * Finds packages for one bundling: `locate` gives the folder of a package
 * for the target, installed or fetched; `clear` removes what was fetched.
 * @param {{ projectDir: string, cacheRoot: string, progress?: { note(text: string): void } }} options
 */
export function packageLocator({ projectDir, cacheRoot, progress }) {
  const fetcher = new PackageFetcher(cacheRoot, progress);
  const root = path.resolve(projectDir);
  /** @type {ReturnType<typeof lockedPackages> | undefined} */
  let locked;
  /**
   * The folder of `name` for the target: installed where node would find it
   * from `fromDir`, else fetched through npm by the version the project's
   * lockfile records where node would look for it, or by `spec`, the
   * spec of `who`'s package.json.
   * @param {string} name @param {string} spec @param {string} fromDir @param {string} who
   */
  async function locate(name, spec, fromDir, who) {
    // A fetched package lies outside the project: what it needs is looked
    // for in the project too.
    const installed = installedPackage(name, fromDir) ?? installedPackage(name, root);
    if (installed) return installed;
    locked ??= lockedPackages(root);
    const from = isInside(fromDir, root) ? path.relative(root, fromDir).split(path.sep).join('/') : '';
    return fetcher.fetch({ name, spec, who, locked: lockedAt(locked, name, from)?.entry });
  }
  return { locate, clear: () => fetcher.close() };
}
