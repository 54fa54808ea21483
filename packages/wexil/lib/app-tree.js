// @ts-check
// The app tree of --app-dir: the package's own files as npm would publish
// them, and its production dependencies as installed in node_modules,
// laid out as in the project, for the launcher to materialise and run with
// `node <entry>` inside.
//
// The package's own files come from npm itself (`npm pack --dry-run
// --json`, through the user's npm as the other npm steps here): its rules
// ("files", .npmignore, .gitignore as the fallback, the files it always
// adds and always leaves out, bundled dependencies) have changed between
// npm versions and have corners (negations, "files" entries that are
// folders, nested .npmignore files) that a copy of them would get wrong
// quietly; asking npm costs under a second and gives what `npm publish`
// would publish with the user's own npm. The dependencies are not npm's
// to list (`npm pack` leaves node_modules out), so they are found the way
// node finds them at run time: from each package's folder up through the
// node_modules folders above it, in the tree as it will be laid out.
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { isFile, label, notForTarget, platformFile, platformPackage, platforms, readJson } from './addons.js';
import { cacheRoot as defaultCacheRoot } from './cache.js';
import { fail, quote, reason } from './errors.js';
import { fetchPackage } from './fetch-package.js';
import { npmCommand, npmReason } from './fetch-node.js';
import { canonicalFileName, windowsNameProblem } from './names.js';
import { binaryKind } from './needed.js';
import { formatSize } from './report.js';

/** @typedef {import('./needed.js').Target} Target */
/**
 * @typedef {object} AppFile
 * @property {string} path its path in the tree, components joined by '/'
 * @property {string} package the package it came from, name@version
 * @property {number} mode 0755 when its owner may execute it, else 0644
 * @property {Buffer} content
 * @property {string} digest SHA-256 of the content, lower-case hex
 */
/**
 * A package as it will lie in the tree: `tree` is its folder there ('' for
 * the app), `dir` where its files are read from (in the project, or where
 * a fetched package was unpacked).
 * @typedef {{ tree: string, dir: string, json: Record<string, any>, fetched: boolean }} Placed
 */

// The longest tree path (UTF-16 units) the launcher can hold on Windows:
// MAX_PATH (259 without the NUL) less the shortest prefix any cache can
// put before it, "C:\" + "bundle-v1\" + a 64-digit key + a recovery
// suffix (".recovered-" and 16 digits) + "\" = 105. A longer path is
// refused here; a path that fits only below a short cache root is the
// launcher's to refuse at run time, where the root is known.
export const MAX_WINDOWS_TREE_PATH = 259 - (3 + 10 + 64 + 27 + 1);
// And the longest folder path: the launcher makes folders in a staging
// directory (a ".staging-" suffix of up to 10 digits) and Windows makes a
// folder only when 12 more characters (an 8.3 name) would still fit:
// 247 less "C:\" + "bundle-v1\" + the key + the suffix + "\" = 97.
export const MAX_WINDOWS_TREE_FOLDER = 247 - (3 + 10 + 64 + 19 + 1);

// Characters no Windows file name can hold, besides those the file-name
// rule already refuses.
const windowsForbidden = /[<>"|?*\x00-\x1f]/;

const gypBuilders = ['node-gyp-build', 'node-gyp-build-optional-packages'];

/** Byte order of two strings' UTF-8 forms. @param {string} a @param {string} b */
const compare = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));

/** ASCII letters folded, as Windows compares names. @param {string} s */
const windowsKey = (s) => s.replace(/[a-z]/g, (c) => c.toUpperCase());

/** @param {string} parent @param {string} child */
function inside(parent, child) {
  const rel = path.relative(parent, child);
  return rel === '' || (!rel.startsWith('..') && !path.isAbsolute(rel));
}

/** @param {string} a @param {string} b */
const joinTree = (a, b) => (a === '' ? b : `${a}/${b}`);

/**
 * Why `p` cannot be a path of the app tree for `target`, or null: the
 * rules of the payload format (components by the file-name rule, none
 * empty, "." or ".."), for windows-amd64 names Windows can hold and a
 * length the launcher can hold below any cache root.
 * @param {string} p
 * @param {Target} target
 * @returns {string | null}
 */
export function treePathProblem(p, target) {
  if (Buffer.byteLength(p) > 4096) return 'it is longer than 4096 bytes';
  if (p.includes('\0')) return 'it holds a NUL byte';
  for (const c of p.split('/')) {
    if (c === '') return 'it has an empty component';
    if (c === '.' || c === '..') return `it has a ${quote(c)} component`;
    if (!canonicalFileName(c)) return `the name ${quote(c)} holds a '\\' or ':'`;
    if (target === 'windows-amd64') {
      const why = windowsNameProblem(c);
      if (why) return `the name ${quote(c)} cannot be a file name on windows-amd64: ${why}`;
      if (windowsForbidden.test(c))
        return `the name ${quote(c)} cannot be a file name on windows-amd64: it holds one of < > " | ? * or a control character`;
    }
  }
  if (target === 'windows-amd64' && p.length > MAX_WINDOWS_TREE_PATH)
    return `it is ${p.length} characters long, and no cache on Windows can hold more than ${MAX_WINDOWS_TREE_PATH} below its root (MAX_PATH); shorten it`;
  const folder = p.slice(0, Math.max(0, p.lastIndexOf('/')));
  if (target === 'windows-amd64' && folder.length > MAX_WINDOWS_TREE_FOLDER)
    return `its folder is ${folder.length} characters long, and no cache on Windows can make one of more than ${MAX_WINDOWS_TREE_FOLDER} below its root (MAX_PATH); shorten it`;
  return null;
}

/**
 * Refuses a set of tree paths the payload cannot carry for `target`: a
 * path against the rules, a path that is also a folder of another, and
 * for windows-amd64 two paths (or folders) that differ only in the case
 * of ASCII letters.
 * @param {string[]} paths
 * @param {Target} target
 */
export function checkTreePaths(paths, target) {
  const windows = target === 'windows-amd64';
  const key = windows ? windowsKey : (/** @type {string} */ s) => s;
  /** @type {Map<string, string>} */
  const filesByKey = new Map();
  /** @type {Map<string, string>} */
  const foldersByKey = new Map();
  for (const p of paths) {
    const why = treePathProblem(p, target);
    if (why) fail(`the app file ${quote(p)} cannot be carried: ${why}`);
    const k = key(p);
    const twin = filesByKey.get(k);
    if (twin !== undefined) {
      if (twin === p) fail(`the app file ${quote(p)} is there twice`);
      fail(`the app files ${quote(twin)} and ${quote(p)} differ only in letter case, which windows-amd64 cannot hold apart`);
    }
    filesByKey.set(k, p);
    const parts = p.split('/');
    for (let i = 1; i < parts.length; i++) {
      const folder = parts.slice(0, i).join('/');
      const fk = key(folder);
      const seen = foldersByKey.get(fk);
      if (seen === undefined) foldersByKey.set(fk, folder);
      else if (seen !== folder)
        fail(`the app folders ${quote(seen)} and ${quote(folder)} differ only in letter case, which windows-amd64 cannot hold apart`);
    }
  }
  for (const [k, folder] of foldersByKey) {
    const file = filesByKey.get(k);
    if (file !== undefined) fail(`the app path ${quote(file)} is a file, and a folder of ${quote(folder)}'s files too`);
  }
}

/**
 * The files `npm pack` would publish from `appDir`, as paths relative to
 * it with '/'; node_modules left out (the dependencies are found as
 * installed).
 * @param {string} appDir
 * @returns {Promise<string[]>}
 */
export async function publishedFiles(appDir) {
  const npm = npmCommand();
  if (!npm) fail('npm is needed to list the files of the app directory, and none was found');
  const [cmd, pre] = npm;
  const args = [...pre, 'pack', '--dry-run', '--json', '--ignore-scripts', '--loglevel=error'];
  /** @type {{ err: import('node:child_process').ExecFileException | null, stdout: string, stderr: string }} */
  const r = await new Promise((resolve) => {
    execFile(cmd, args, { cwd: appDir, encoding: 'utf8', maxBuffer: 256 << 20, windowsHide: true },
      (err, stdout, stderr) => resolve({ err, stdout, stderr }));
  });
  if (r.err && /** @type {any} */ (r.err).code === 'ENOENT') fail('npm is needed to list the files of the app directory, and none was found');
  let info;
  try {
    info = JSON.parse(r.stdout);
  } catch {
    info = undefined;
  }
  const files = Array.isArray(info) ? info[0]?.files : undefined;
  if (r.err || !Array.isArray(files)) {
    const why = npmReason(r.stderr) || info?.error?.summary || 'npm pack failed';
    fail(`cannot list the files of the app directory ${quote(appDir)} with npm pack: ${why}`);
  }
  return files.map((f) => String(f.path)).filter((p) => p !== 'node_modules' && !p.startsWith('node_modules/'));
}

/**
 * Collects the app tree of `appDir` for `target`.
 * @param {{ appDir: string, target: Target, entry: string, exclude?: string[], cacheRoot?: string,
 *   progress?: { note(text: string): void }, listFiles?: (appDir: string) => Promise<string[]> }} options
 *   `exclude`: files never carried (the outputs of this pack, which may lie in the app directory);
 *   `listFiles`: the package's own files (npm's list unless given)
 * @returns {Promise<{ entry: string, files: AppFile[] }>}
 */
export async function collectAppTree({ appDir, target, entry, exclude = [], cacheRoot = defaultCacheRoot(), progress,
  listFiles = publishedFiles }) {
  const where = platforms[target];
  let root;
  try {
    root = fs.realpathSync(appDir);
  } catch (err) {
    fail(`cannot read the app directory ${quote(appDir)}: ${reason(err)}`);
  }
  const appJson = readJson(path.join(root, 'package.json'));
  if (!appJson || typeof appJson !== 'object') fail(`the app directory ${quote(appDir)} has no readable package.json`);
  // By the real path of their folders, as the app's files are named here.
  const excluded = new Set(exclude.map((f) => {
    try {
      return path.join(fs.realpathSync(path.dirname(path.resolve(f))), path.basename(f));
    } catch {
      return path.resolve(f);
    }
  }));

  /** @type {Map<string, AppFile>} */
  const files = new Map();
  /** @type {Map<string, Placed>} packages placed, by their folder in the tree */
  const placed = new Map();
  /** @type {string | null} */
  let fetchDir = null;

  /**
   * @param {string} tree @param {string} file @param {string} from
   * @param {fs.Stats} [st]
   */
  const addFile = (tree, file, from, st) => {
    if (files.has(tree)) return;
    let content;
    let stat = st;
    try {
      stat ??= fs.statSync(file);
      content = fs.readFileSync(file);
    } catch (err) {
      fail(`cannot read the app file ${quote(file)}: ${reason(err)}`);
    }
    const mode = stat.mode & 0o100 ? 0o755 : 0o644;
    files.set(tree, { path: tree, package: from, mode, content, digest: crypto.createHash('sha256').update(content).digest('hex') });
  };

  /**
   * Refuses a link below the app directory on the way to `file` (a path
   * there) that points outside it, naming the link.
   * @param {string} file
   */
  const checkLinks = (file) => {
    let real;
    try {
      real = fs.realpathSync(file);
    } catch (err) {
      fail(`cannot read the app file ${quote(file)}: ${reason(err)}`);
    }
    if (inside(root, real)) return real;
    const rel = path.relative(root, file).split(path.sep);
    for (let i = 1; i <= rel.length; i++) {
      const at = path.join(root, ...rel.slice(0, i));
      if (!fs.lstatSync(at).isSymbolicLink()) continue;
      const to = fs.realpathSync(at);
      if (!inside(root, to))
        fail(`the link ${quote(rel.slice(0, i).join('/'))} in the app directory points outside it (to ${quote(to)}); only links inside the app directory are carried, as the files they point to`);
    }
    fail(`the app file ${quote(file)} lies outside the app directory (${quote(real)})`);
  };

  // The package's own files.
  const appLabel = label({ name: String(appJson.name ?? path.basename(root)), version: String(appJson.version ?? '') });
  for (const rel of await listFiles(root)) {
    const file = path.join(root, ...rel.split('/'));
    if (excluded.has(file) || /(^|\/)\.wexil-tmp-/.test(rel)) continue;
    checkLinks(file);
    addFile(rel, file, appLabel);
  }
  placed.set('', { tree: '', dir: root, json: appJson, fetched: false });

  /**
   * The folder in the tree where node finds `name` from the package in
   * tree folder `from`, or null when it is not installed.
   * @param {string} name @param {string} from
   */
  const resolve = (name, from) => {
    for (let d = from; ; d = d.includes('/') ? d.slice(0, d.lastIndexOf('/')) : '') {
      if (d.split('/').pop() !== 'node_modules') {
        const t = joinTree(d, `node_modules/${name}`);
        if (placed.get(t)?.fetched) return t;
        if (isFile(path.join(root, ...t.split('/'), 'package.json'))) return t;
      }
      if (d === '') return null;
    }
  };

  /**
   * The files of the package in `p.dir`, below its own node_modules (its
   * dependencies, found each by itself), links inside the app directory
   * followed, as [tree path, file, stats].
   * @param {Placed} p
   * @returns {[string, string, fs.Stats][]}
   */
  const packageFiles = (p) => {
    /** @type {[string, string, fs.Stats][]} */
    const out = [];
    /** @param {string} dir @param {string} rel @param {string[]} chain */
    const walk = (dir, rel, chain) => {
      let entries;
      try {
        entries = fs.readdirSync(dir, { withFileTypes: true });
      } catch (err) {
        fail(`cannot read the folder ${quote(dir)}: ${reason(err)}`);
      }
      entries.sort((a, b) => compare(a.name, b.name));
      for (const e of entries) {
        if (rel === '' && e.name === 'node_modules') continue;
        const file = path.join(dir, e.name);
        const r = joinTree(rel, e.name);
        let st;
        if (e.isSymbolicLink()) {
          if (!p.fetched) checkLinks(file);
          try {
            st = fs.statSync(file);
          } catch (err) {
            fail(`the link ${quote(joinTree(p.tree, r))} in the app directory points to nothing: ${reason(err)}`);
          }
        } else {
          st = fs.lstatSync(file);
        }
        if (st.isDirectory()) {
          const real = fs.realpathSync(file);
          if (chain.includes(real))
            fail(`the link ${quote(joinTree(p.tree, r))} in the app directory points to a folder that holds it`);
          walk(file, r, [...chain, real]);
        } else if (st.isFile()) {
          out.push([r, file, st]);
        }
      }
    };
    walk(p.dir, '', [fs.realpathSync(p.dir)]);
    return out;
  };

  /**
   * The package's files for the target: only the target's node-gyp-build
   * prebuilds, and no addon built for another target (a host's build made
   * on install, left beside a prebuild for the target, stays out; one with
   * no prebuild beside it ends the pack).
   * @param {Placed} p
   * @param {[string, string, fs.Stats][]} list
   */
  const forTarget = (p, list) => {
    const deps = { ...p.json.dependencies, ...p.json.optionalDependencies };
    const gyp = gypBuilders.some((n) => Object.hasOwn(deps, n));
    const kept = gyp
      ? list.filter(([r]) => !r.startsWith('prebuilds/') || (r.split('/')[1].startsWith(where.prebuilds) && r.split('/').length > 2))
      : list;
    const hasPrebuild = kept.some(([r]) => r.startsWith('prebuilds/') && r.endsWith('.node'));
    const who = label({ name: String(p.json.name), version: String(p.json.version ?? '') });
    return kept.filter(([r, file]) => {
      if (!r.endsWith('.node')) return true;
      const m = platformFile.exec(path.basename(r));
      if (m && !(where.suffixes.includes(m[1]) || (target === 'windows-amd64' && m[1].startsWith('win32-x64')))) return false;
      let head;
      try {
        const fd = fs.openSync(file, 'r');
        try {
          head = Buffer.alloc(Math.min(fs.fstatSync(fd).size, 1 << 16));
          fs.readSync(fd, head, 0, head.length, 0);
        } finally {
          fs.closeSync(fd);
        }
      } catch (err) {
        fail(`cannot read the app file ${quote(file)}: ${reason(err)}`);
      }
      const kind = binaryKind(head);
      if (kind.target === target) return true;
      // Another target's file among the prebuilds, or the host's build
      // beside a prebuild for the target: node-gyp-build takes the prebuild.
      if (r.startsWith('prebuilds/') || (gyp && hasPrebuild)) return false;
      fail(notForTarget(`${who} (${r})`, String(p.json.name), kind, target));
    });
  };

  /** @param {Placed} p */
  const carryPackage = (p) => {
    const who = label({ name: String(p.json.name), version: String(p.json.version ?? '') });
    for (const [r, file, st] of forTarget(p, packageFiles(p))) addFile(joinTree(p.tree, r), file, who, st);
  };

  /**
   * The target's platform package `name` that `from` asks for at `spec`,
   * not installed here: fetched through npm, placed where the host's own
   * platform package of `from` lies, else in the top node_modules, else
   * below `from`.
   * @param {string} name @param {string} spec @param {Placed} from
   */
  const fetchPlatformPackage = async (name, spec, from) => {
    const siblings = Object.keys(from.json.optionalDependencies ?? {}).filter((n) => platformPackage.test(n))
      .map((n) => resolve(n, from.tree)).filter((t) => t !== null);
    const hostSibling = /** @type {string | undefined} */ (siblings[0]);
    const base = hostSibling ? hostSibling.slice(0, hostSibling.lastIndexOf('node_modules/') + 'node_modules'.length) : 'node_modules';
    let tree = `${base}/${name}`;
    if (placed.has(tree) || isFile(path.join(root, ...tree.split('/'), 'package.json'))) tree = joinTree(from.tree, `node_modules/${name}`);
    fetchDir ??= fs.mkdtempSync(path.join(os.tmpdir(), 'wexil-packages-'));
    const dir = await fetchPackage(cacheRoot, name, spec, fetchDir, progress);
    return { tree, dir };
  };

  try {
    // Breadth first from the app, each package once per folder.
    /** @type {Placed[]} */
    const queue = [/** @type {Placed} */ (placed.get(''))];
    while (queue.length > 0) {
      const p = /** @type {Placed} */ (queue.shift());
      if (p.tree !== '') carryPackage(p);
      const who = p.tree === '' ? 'the app' : label({ name: String(p.json.name), version: String(p.json.version ?? '') });
      /** @type {[string, string, 'dependency' | 'optional' | 'peer'][]} */
      const edges = [];
      for (const [field, kind] of /** @type {const} */ ([['dependencies', 'dependency'], ['optionalDependencies', 'optional'], ['peerDependencies', 'peer']])) {
        const deps = p.json[field];
        if (!deps || typeof deps !== 'object') continue;
        for (const name of Object.keys(deps).sort(compare)) edges.push([name, String(deps[name]), kind]);
      }
      for (const [name, spec, kind] of edges) {
        // The packer itself is a tool of the build, never of the app.
        if (name === 'wexil') continue;
        const platformDep = kind === 'optional' && platformPackage.test(name);
        if (platformDep && !where.suffixes.some((s) => name.endsWith(`-${s}`))) continue;
        let tree = resolve(name, p.tree);
        if (tree !== null && placed.has(tree)) continue;
        /** @type {Placed} */
        let next;
        if (tree !== null && !placed.get(tree)?.fetched) {
          const dir = path.join(root, ...tree.split('/'));
          checkLinks(dir);
          const json = readJson(path.join(dir, 'package.json'));
          if (!json) fail(`cannot read ${quote(path.join(dir, 'package.json'))}`);
          next = { tree, dir, json, fetched: false };
        } else if (platformDep) {
          const got = await fetchPlatformPackage(name, spec, p);
          const json = readJson(path.join(got.dir, 'package.json')) ?? {};
          next = { tree: got.tree, dir: got.dir, json, fetched: true };
        } else if (kind === 'dependency') {
          fail(`the dependency ${quote(name)} of ${who} is not installed in the app directory; run npm install there first`);
        } else {
          // An optional or peer dependency that is not installed is absent
          // at run time too.
          continue;
        }
        placed.set(next.tree, next);
        queue.push(next);
      }
    }
  } finally {
    if (fetchDir) fs.rmSync(fetchDir, { recursive: true, force: true });
  }

  const list = [...files.values()].sort((a, b) => compare(a.path, b.path));
  checkTreePaths(list.map((f) => f.path), target);
  const chosen = path.resolve(root, entry);
  if (!inside(root, chosen) || chosen === root)
    fail(`the entry ${quote(entry)} lies outside the app directory ${quote(appDir)}`);
  const entryPath = path.relative(root, chosen).split(path.sep).join('/');
  if (!files.has(entryPath))
    fail(`the entry ${quote(entryPath)} is not among the app's files (npm pack leaves it out; see "files" and .npmignore)`);
  return { entry: entryPath, files: list };
}

/**
 * What --list prints for an app tree: each file with the package it came
 * from.
 * @param {AppFile[]} files
 */
export function treeListLines(files) {
  return files.map((f) => `${f.path} (${f.package})\n`).join('');
}

/**
 * "app tree of 213 files, 35.1 MB" for the final line.
 * @param {AppFile[]} files
 */
export function treeSummary(files) {
  const bytes = files.reduce((n, f) => n + f.content.length, 0);
  return `app tree of ${files.length} ${files.length === 1 ? 'file' : 'files'}, ${formatSize(bytes)}`;
}
