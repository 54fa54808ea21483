// @ts-check
// The paths of an app tree: how they are joined and ordered, and the rules
// a set of them must keep to be carried for a target (the payload format's
// file-name rule, names Windows can hold, lengths the launcher can hold
// below any cache root on Windows).
import { fail, quote } from './errors.js';
import { canonicalFileName, windowsNameKey, windowsNameProblem } from './names.js';
import { isWindows } from './targets.js';

/** @typedef {import('./targets.js').Target} Target */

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

/** Byte order of two strings' UTF-8 forms. @param {string} a @param {string} b */
export const compare = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));

/** A tree path below the tree folder `a` ('' for the top). @param {string} a @param {string} b */
export const joinTree = (a, b) => (a === '' ? b : `${a}/${b}`);

/** The tree folder above tree path `p` ('' for the top). @param {string} p */
export const treeParent = (p) => p.slice(0, Math.max(0, p.lastIndexOf('/')));

/**
 * Why `p` cannot be a path of the app tree for `target`, or null: the
 * rules of the payload format (components by the file-name rule, none
 * empty, "." or ".."), for a Windows target names Windows can hold and a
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
    if (isWindows(target)) {
      const why = windowsNameProblem(c);
      if (why) return `the name ${quote(c)} cannot be a file name on ${target}: ${why}`;
      if (windowsForbidden.test(c))
        return `the name ${quote(c)} cannot be a file name on ${target}: it holds one of < > " | ? * or a control character`;
    }
  }
  if (isWindows(target) && p.length > MAX_WINDOWS_TREE_PATH)
    return `it is ${p.length} characters long, and no cache on Windows can hold more than ${MAX_WINDOWS_TREE_PATH} below its root (MAX_PATH); shorten it`;
  const folder = treeParent(p);
  if (isWindows(target) && folder.length > MAX_WINDOWS_TREE_FOLDER)
    return `its folder is ${folder.length} characters long, and no cache on Windows can make one of more than ${MAX_WINDOWS_TREE_FOLDER} below its root (MAX_PATH); shorten it`;
  return null;
}

/**
 * Refuses a set of tree paths the payload cannot carry for `target`: a
 * path against the rules, a path that is also a folder of another, and
 * for a Windows target two paths (or folders) that differ only in letter
 * case (windowsNameKey).
 * @param {string[]} paths
 * @param {Target} target
 */
export function checkTreePaths(paths, target) {
  const windows = isWindows(target);
  const key = windows ? windowsNameKey : (/** @type {string} */ s) => s;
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
      fail(`the app files ${quote(twin)} and ${quote(p)} differ only in letter case, which ${target} cannot hold apart`);
    }
    filesByKey.set(k, p);
    const parts = p.split('/');
    for (let i = 1; i < parts.length; i++) {
      const folder = parts.slice(0, i).join('/');
      const fk = key(folder);
      const seen = foldersByKey.get(fk);
      if (seen === undefined) foldersByKey.set(fk, folder);
      else if (seen !== folder)
        fail(`the app folders ${quote(seen)} and ${quote(folder)} differ only in letter case, which ${target} cannot hold apart`);
    }
  }
  for (const [k, folder] of foldersByKey) {
    const file = filesByKey.get(k);
    if (file !== undefined) fail(`the app path ${quote(file)} is a file, and a folder of ${quote(folder)}'s files too`);
  }
}
