// @ts-check
// The app tree of files mode: the package's own files as npm would publish
// them, and its production dependencies as installed in node_modules, laid
// out as in the project, for the launcher to materialise and run with
// `node <entry>` inside. Each stage has a module of its own: the files of
// each package (tree-package-files.js), the dependencies placed as node
// finds them (tree-resolve.js), the target's platform packages
// (tree-platform.js), each package's files for the target
// (tree-target-files.js), reading and hashing (tree-read.js), and the
// rules for the tree's paths (tree-paths.js).
import fs from 'node:fs';
import path from 'node:path';
import { cacheRoot as defaultCacheRoot } from './cache.js';
import { PackageFetcher } from './fetch-package.js';
import { fail, printable, quote, reason } from './errors.js';
import { lockedPackages } from './npm-platform.js';
import { formatSize } from './report.js';
import { appFiles as publishedAppFiles } from './published-files.js';
import { LinkRule, installedFiles, linkedFiles } from './tree-package-files.js';
import { checkTreePaths, joinTree } from './tree-paths.js';
import { placeDependencies } from './tree-resolve.js';
import { isInside, readJson } from './files.js';
import { TreeFiles, packageLabel } from './tree-read.js';
import { filesForTarget } from './tree-target-files.js';

export { checkTreePaths, MAX_WINDOWS_TREE_FOLDER, MAX_WINDOWS_TREE_PATH, treePathProblem } from './tree-paths.js';

/** @typedef {import('./targets.js').Target} Target */
/** @typedef {import('./tree-read.js').AppFile} AppFile */

/**
 * Collects the app tree of `appDir` for `target`.
 * @param {{ appDir: string, target: Target, entry: string, exclude?: string[], cacheRoot?: string,
 *   progress?: { note(text: string): void }, listFiles?: (appDir: string) => Promise<string[]> }} options
 *   `exclude`: files never carried (the outputs of this pack, which may lie in the app directory);
 *   `listFiles`: the files npm would publish from a package's folder, the app's and each linked package's (npm's list unless given)
 * @returns {Promise<{ entry: string, files: AppFile[] }>}
 */
export async function collectAppTree({ appDir, target, entry, exclude = [], cacheRoot = defaultCacheRoot(), progress,
  listFiles = (dir) => publishedAppFiles(dir, undefined, cacheRoot) }) {
  const root = realAppDir(appDir);
  const appJson = readJson(path.join(root, 'package.json'));
  if (!appJson || typeof appJson !== 'object') fail(`the app directory ${quote(appDir)} has no readable package.json`);
  const links = new LinkRule(root);
  const files = new TreeFiles();
  const appLabel = packageLabel({ name: appJson.name ?? path.basename(root), version: appJson.version });
  for (const [rel, file] of appFiles(root, await listFiles(root), exclude)) {
    links.check(file);
    files.add(rel, file, appLabel);
  }
  const fetcher = new PackageFetcher(cacheRoot, progress);
  try {
    const app = { tree: '', dir: root, json: appJson, fetched: false };
    for await (const p of placeDependencies({ root, target, links, locked: lockedPackages(root), fetcher }, app)) {
      const who = packageLabel(p.json);
      const own = p.linked ? await linkedFiles(p, listFiles, links) : installedFiles(p, links);
      for (const [r, file, st] of filesForTarget(p.json, own, target)) files.add(joinTree(p.tree, r), file, who, st);
    }
  } finally {
    fetcher.close();
  }
  const list = files.sorted();
  checkTreePaths(list.map((f) => f.path), target);
  return { entry: entryPath(root, appDir, entry, files), files: list };
}

/** The real path of the app directory. @param {string} appDir */
function realAppDir(appDir) {
  try {
    return fs.realpathSync(appDir);
  } catch (err) {
    fail(`cannot read the app directory ${quote(appDir)}: ${reason(err)}`);
  }
}

/**
 * The app's own files as [tree path, file], without `exclude` (by the real
 * path of their folders, as the app's files are named here) and the pack's
 * temporary files.
 * @param {string} root @param {string[]} listed @param {string[]} exclude
 */
function appFiles(root, listed, exclude) {
  const excluded = new Set(exclude.map((f) => {
    try {
      return path.join(fs.realpathSync(path.dirname(path.resolve(f))), path.basename(f));
    } catch {
      return path.resolve(f);
    }
  }));
  return listed.map((rel) => /** @type {[string, string]} */ ([rel, path.join(root, ...rel.split('/'))]))
    .filter(([rel, file]) => !excluded.has(file) && !/(^|\/)\.wexil-tmp-/.test(rel));
}

/**
 * The entry as a tree path: inside the app directory and among its files.
 * @param {string} root @param {string} appDir @param {string} entry @param {TreeFiles} files
 */
function entryPath(root, appDir, entry, files) {
  const chosen = path.resolve(root, entry);
  if (!isInside(chosen, root) || chosen === root)
    fail(`the entry ${quote(entry)} lies outside the app directory ${quote(appDir)}`);
  const p = path.relative(root, chosen).split(path.sep).join('/');
  if (!files.has(p))
    fail(`the entry ${quote(p)} is not among the app's files (npm pack leaves it out; see "files" and .npmignore)`);
  return p;
}

/**
 * What --list prints for an app tree: each file with the package it came
 * from.
 * @param {AppFile[]} files
 */
export function treeListLines(files) {
  return files.map((f) => `${printable(f.path)} (${printable(f.package)})\n`).join('');
}

/**
 * "app tree of 213 files, 35.1 MB" for the final line.
 * @param {AppFile[]} files
 */
export function treeSummary(files) {
  const bytes = files.reduce((n, f) => n + f.content.length, 0);
  return `app tree of ${files.length} ${files.length === 1 ? 'file' : 'files'}, ${formatSize(bytes)}`;
}
