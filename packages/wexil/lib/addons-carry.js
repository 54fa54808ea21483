// @ts-check
// Carrying addon files into the runtime's library files: the flat name
// each goes in under, the shared libraries it names that ship with it (in
// its package or a platform companion package), and the one table of
// library names a pack checks as it grows.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fail, printable, quote } from './errors.js';
import { label, origin, owningPackage } from './addons-packages.js';
import { isFile } from './files.js';
import { canonicalFileName, windowsNameKey, windowsNameProblem } from './names.js';
import { isWindows } from './targets.js';
import { BinaryError, binaryKind, isSystemLibrary, neededLibraries } from './needed.js';

/** @typedef {import('./needed.js').Target} Target */
/** @typedef {import('./addons-packages.js').Package} Package */
/**
 * @typedef {object} CarriedFile
 * @property {string} name its name among the library files
 * @property {string} source where it was read from (package and path)
 * @property {string} package the npm package it came from, name@version
 * @property {'addon' | 'library'} kind
 * @property {Buffer} content
 * @property {number} mode
 */

/**
 * The name a file of `pkg` (a package name) is carried under: the package
 * and the file's own name, flattened, so that two packages' "addon.node"
 * never meet.
 * @param {string} pkg
 * @param {string} file
 */
export function addonName(pkg, file) {
  const flat = pkg.replace(/^@/, '').replace('/', '.');
  const scope = pkg.startsWith('@') ? `${flat.slice(0, flat.indexOf('.'))}.` : '';
  const base = path.basename(file);
  const stem = base.replace(/\.node$/, '');
  const last = pkg.slice(pkg.lastIndexOf('/') + 1);
  // A file named for its package ("crc32.linux-x64-gnu.node" in
  // @node-rs/crc32-linux-x64-gnu) says it once.
  const dashed = stem.replaceAll('.', '-');
  if (dashed === last || dashed.startsWith(`${last}-`)) return `${scope}${stem}.node`;
  return `${flat}.${base}`;
}

/**
 * The library table of one pack, checked as it grows: names unique (two
 * different files never share one), and for a Windows target names Windows
 * can hold and that differ in more than letter case.
 */
export class LibraryTable {
  /** @param {Target} target */
  constructor(target) {
    this.target = target;
    /** @type {Map<string, {name: string, origin: string, digest: string}>} */
    this.byKey = new Map();
  }

  /**
   * Adds `name`, from `origin` (words naming where it came from), with
   * `content`; false when the same bytes are already there under that name.
   * @param {string} name
   * @param {string} origin
   * @param {Buffer} content
   */
  add(name, origin, content) {
    // A carried file's name comes from a package's name and files; the
    // launcher refuses a library table with any other than a plain name.
    if (!canonicalFileName(name))
      fail(`the library ${quote(name)} from ${origin} cannot be carried: a library's name must be a plain file name (no '/', '\\', ':' or NUL, not "." or "..")`);
    const windows = isWindows(this.target);
    if (windows) {
      const why = windowsNameProblem(name);
      if (why) fail(`the library ${quote(name)} from ${origin} cannot be a file name on ${this.target}: ${why}`);
    }
    const key = windows ? windowsNameKey(name) : name;
    const digest = crypto.createHash('sha256').update(content).digest('hex');
    const earlier = this.byKey.get(key);
    if (earlier) {
      if (earlier.name === name && earlier.digest === digest) return false;
      if (earlier.name === name)
        fail(`two different files need the name ${quote(name)} in the libraries: one from ${earlier.origin}, one from ${origin}`);
      fail(`the libraries ${quote(earlier.name)} from ${earlier.origin} and ${quote(name)} from ${origin} differ only in letter case, which ${this.target} cannot hold apart`);
    }
    this.byKey.set(key, { name, origin, digest });
    return true;
  }
}

/** Byte order of two strings' UTF-8 forms. @param {string} a @param {string} b */
function compare(a, b) {
  return Buffer.compare(Buffer.from(a), Buffer.from(b));
}

/**
 * The file named `name` at or below `root` (not in nested node_modules),
 * the shallowest first; Windows matches names in any letter case.
 * @param {string} root @param {string} name @param {boolean} anyCase
 */
function findFile(root, name, anyCase) {
  const want = anyCase ? name.toLowerCase() : name;
  let level = [root];
  for (let depth = 0; depth < 6 && level.length > 0; depth++) {
    const next = [];
    for (const dir of level) {
      let entries;
      try {
        entries = fs.readdirSync(dir, { withFileTypes: true });
      } catch {
        continue;
      }
      entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
      for (const e of entries) {
        if ((anyCase ? e.name.toLowerCase() : e.name) !== want) continue;
        // A link stands for its file (libfoo.so.1 -> libfoo.so.1.2.3); what
        // is carried is the file's content under the name asked for.
        const file = path.join(dir, e.name);
        if (e.isFile() || (e.isSymbolicLink() && isFile(file))) return file;
      }
      for (const e of entries) if (e.isDirectory() && e.name !== 'node_modules') next.push(path.join(dir, e.name));
    }
    level = next;
  }
  return null;
}

/**
 * The carried files of one bundling for `target`. `carry` takes a file and
 * the shared libraries it names that ship with it; `companions(pkg)` gives
 * the folders of a package's own dependencies for the target one by one,
 * where a library may ship instead (sharp's libvips package).
 * @param {{ target: Target, companions: (pkg: Package) => AsyncIterable<string> }} options
 */
export function carrier({ target, companions }) {
  /** @type {(CarriedFile & { origin: string })[]} */
  const files = [];
  /** @type {Set<string>} */
  const seen = new Set();

  /**
   * Carries `content` (read from `file` of `pkg`) under `name`, then the
   * shared libraries it names that ship with it.
   * @param {string} name @param {'addon' | 'library'} kind @param {string} file @param {Buffer} content
   * @param {Package} pkg
   */
  async function carry(name, kind, file, content, pkg) {
    if (seen.has(file)) return;
    seen.add(file);
    // One mode for every carried file (the loader needs only to read it),
    // so the output does not depend on how the package was unpacked.
    files.push({ name, source: file, package: label(pkg), kind, content, mode: 0o644, origin: origin(pkg, file) });
    let needed;
    try {
      needed = neededLibraries(content);
    } catch (err) {
      if (err instanceof BinaryError) fail(`cannot read the native library ${origin(pkg, file)}: ${err.message}`);
      throw err;
    }
    for (const lib of needed) {
      if (isSystemLibrary(target, lib)) continue;
      const found = await shippedLibrary(lib, path.dirname(file), pkg);
      if (!found) continue;
      const libContent = fs.readFileSync(found.file);
      if (binaryKind(libContent).target !== target) continue;
      // Carried under the name the file has, which is the one asked for
      // (on Windows perhaps in another letter case).
      await carry(path.basename(found.file), 'library', found.file, libContent, found.pkg);
    }
  }

  /**
   * The file of the shared library `lib` that ships beside an addon: in its
   * folder, elsewhere in its package, or in one of the package's own
   * dependencies for the target. A name found nowhere is the system's to
   * provide.
   * @param {string} lib @param {string} dir @param {Package} pkg
   */
  async function shippedLibrary(lib, dir, pkg) {
    const inPackage = (/** @type {string} */ root) => findFile(root, lib, process.platform === 'win32' || isWindows(target));
    const near = inPackage(dir) ?? inPackage(pkg.dir);
    if (near) return { file: near, pkg };
    for await (const companionDir of companions(pkg)) {
      const file = inPackage(companionDir);
      if (file) return { file, pkg: owningPackage(path.join(companionDir, 'package.json')) };
    }
    return null;
  }

  // esbuild loads modules in parallel, so the files are found in any
  // order; they are checked and listed by name and origin, so which clash
  // is reported and the bytes of the output never depend on timing.
  const carried = () => {
    const table = new LibraryTable(target);
    const sorted = [...files].sort((a, b) => compare(a.name, b.name) || compare(a.origin, b.origin));
    /** @type {CarriedFile[]} */
    const list = [];
    for (const { origin: from, ...f } of sorted) if (table.add(f.name, from, f.content)) list.push(f);
    return list;
  };
  return { carry, carried };
}

/**
 * The library files of a pack: those given with --libs-dir and --lib, and
 * the carried ones, checked as one table and sorted by name.
 * @param {Target} target
 * @param {{ name: string, mode: number, content: Buffer }[]} given
 * @param {CarriedFile[]} carried
 * @returns {{ name: string, mode: number, content: Buffer }[]}
 */
export function mergeLibraries(target, given, carried) {
  const table = new LibraryTable(target);
  const all = [];
  for (const l of given) if (table.add(l.name, 'the libraries given with --libs-dir or --lib', l.content)) all.push(l);
  for (const c of carried) {
    if (table.add(c.name, `${c.package} (${c.kind === 'addon' ? 'a native addon' : 'a shared library'})`, c.content))
      all.push({ name: c.name, mode: c.mode, content: c.content });
  }
  return all.sort((a, b) => compare(a.name, b.name));
}

/**
 * "3 native addons, 2 shared libraries" for the final line, or '' when
 * nothing was carried.
 * @param {CarriedFile[]} carried
 */
export function carriedSummary(carried) {
  const addons = carried.filter((c) => c.kind === 'addon').length;
  const libraries = carried.length - addons;
  if (carried.length === 0) return '';
  const count = (/** @type {number} */ n, /** @type {string} */ one, /** @type {string} */ many) => `${n} ${n === 1 ? one : many}`;
  return `${count(addons, 'native addon', 'native addons')}, ${count(libraries, 'shared library', 'shared libraries')}`;
}

/**
 * What --list prints: one line per carried file, its kind, its name among
 * the libraries and the package it came from.
 * @param {CarriedFile[]} carried
 */
export function listLines(carried) {
  return carried.map((c) => `${c.kind === 'addon' ? 'addon  ' : 'library'} ${printable(c.name)} (${printable(c.package)})\n`).join('');
}
