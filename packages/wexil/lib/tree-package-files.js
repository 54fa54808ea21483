// @ts-check
// The files each package of the tree carries: the app's own and a linked
// package's as npm would publish them, an installed package's as its
// folder holds them (its own node_modules left to the dependency walk,
// which finds each dependency by itself), and the rule for symbolic links
// on the way to any of them.
//
// What npm would publish comes from published-files.js.
import fs from 'node:fs';
import path from 'node:path';
import { fail, quote, reason } from './errors.js';
import { isInside } from './files.js';
import { compare, joinTree } from './tree-paths.js';

/**
 * A package as it will lie in the tree: `tree` is its folder there ('' for
 * the app), `dir` where its files are read from (in the project, the
 * package's own folder a link points to, or where a fetched package was
 * unpacked); `linked` when it is carried as its published files.
 * @typedef {{ tree: string, dir: string, json: Record<string, any>, fetched: boolean, linked?: boolean }} Placed
 */
/** A file of a package: its path below the package's folder, where it is read from, its stats. @typedef {[string, string, fs.Stats]} PackageFile */

/**
 * Whether the real folder `dir` is a package installed in a node_modules
 * folder (a pnpm store's, say), rather than a package's own folder.
 * @param {string} dir
 */
function installedFolder(dir) {
  const parent = path.dirname(dir);
  const above = path.basename(parent).startsWith('@') ? path.dirname(parent) : parent;
  return path.basename(above) === 'node_modules';
}

const outsideLine = "only links inside the app directory, and links to a package's own folder, are carried";

/**
 * The rule for links below the app directory. A link is carried as the
 * files it points to, at the link's path, when it points inside the
 * directory; a link in node_modules to a package's own folder (an npm
 * workspace, a "file:" dependency, `npm link`) is carried as the files npm
 * would publish from that folder, wherever it lies, which is what `npm
 * install` of that package would bring. Any other link that points outside
 * the directory ends the pack, naming it.
 */
export class LinkRule {
  /** @param {string} root the app directory's real path */
  constructor(root) {
    this.root = root;
    /** @type {string[]} the real folders of linked packages, which may lie outside `root` */
    this.linkedFolders = [];
  }

  /** Whether a link may point to the real path `real`. @param {string} real */
  allowed(real) {
    return isInside(real, this.root) || this.linkedFolders.some((dir) => isInside(real, dir));
  }

  /**
   * The real path of `file` (a path below the app directory) when every
   * link on the way to it may be followed; else the pack ends, naming the
   * first link that may not.
   * @param {string} file
   */
  check(file) {
    let real;
    try {
      real = fs.realpathSync(file);
    } catch (err) {
      fail(`cannot read the app file ${quote(file)}: ${reason(err)}`);
    }
    if (this.allowed(real)) return real;
    const rel = path.relative(this.root, file).split(path.sep);
    for (let i = 1; i <= rel.length; i++) {
      const at = path.join(this.root, ...rel.slice(0, i));
      if (!fs.lstatSync(at).isSymbolicLink()) continue;
      const to = fs.realpathSync(at);
      if (!this.allowed(to)) fail(`the link ${quote(rel.slice(0, i).join('/'))} in the app directory points outside it (to ${quote(to)}); ${outsideLine}`);
    }
    fail(`the app file ${quote(file)} lies outside the app directory (${quote(real)})`);
  }

  /**
   * The real folder of the package at `dir` (a path below the app
   * directory) when it is a link to a package's own folder, to be carried
   * as its published files; null for a package carried as its folder holds
   * it.
   * @param {string} dir
   */
  linkedPackage(dir) {
    if (!fs.lstatSync(dir).isSymbolicLink()) return null;
    // The links on the way to the link itself keep the rule.
    this.check(path.dirname(dir));
    const real = fs.realpathSync(dir);
    if (installedFolder(real)) return null;
    this.linkedFolders.push(real);
    return real;
  }

  /**
   * Refuses a published file of the linked package placed at tree folder
   * `tree` whose real path lies outside the package's folder and the app
   * directory.
   * @param {string} tree @param {string} rel @param {string} file @param {string} packageDir
   */
  checkPublished(tree, rel, file, packageDir) {
    const real = fs.realpathSync(file);
    if (!isInside(real, packageDir) && !isInside(real, this.root))
      fail(`the link ${quote(joinTree(tree, rel))} in the app directory points outside it (to ${quote(real)}); ${outsideLine}`);
  }
}

/**
 * The files of the linked package `p` (its `dir` the package's own
 * folder) as `listFiles` gives what npm would publish from it, and for a
 * package npm builds on install with node-gyp, the addons of that build
 * (build/Release), as an install would leave them.
 * @param {Placed} p
 * @param {(dir: string) => Promise<string[]>} listFiles
 * @param {LinkRule} links
 * @returns {Promise<PackageFile[]>}
 */
export async function linkedFiles(p, listFiles, links) {
  const published = await listFiles(p.dir);
  const built = published.includes('binding.gyp') || p.json.gypfile === true ? installBuilds(p.dir) : [];
  /** @type {PackageFile[]} */
  const out = [];
  for (const rel of new Set([...published, ...built])) {
    const file = path.join(p.dir, ...rel.split('/'));
    let st;
    try {
      st = fs.statSync(file);
    } catch (err) {
      fail(`cannot read the app file ${quote(file)}: ${reason(err)}`);
    }
    links.checkPublished(p.tree, rel, file, p.dir);
    if (st.isFile()) out.push([rel, file, st]);
  }
  return out.sort((a, b) => compare(a[0], b[0]));
}

/**
 * The addons node-gyp's build on install leaves in the package folder
 * `dir`, as paths below it.
 * @param {string} dir
 */
function installBuilds(dir) {
  let names;
  try {
    names = fs.readdirSync(path.join(dir, 'build', 'Release'));
  } catch {
    return [];
  }
  return names.filter((n) => n.endsWith('.node')).map((n) => `build/Release/${n}`);
}

/**
 * The files of the installed package `p`, its own node_modules left out,
 * links followed (those of a package in the project by `links`), in the
 * byte order of their names.
 * @param {Placed} p
 * @param {LinkRule} links
 * @returns {PackageFile[]}
 */
export function installedFiles(p, links) {
  /** @type {PackageFile[]} */
  const out = [];
  /** @param {string} dir @param {string} rel @param {string[]} chain the real paths of the folders above */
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
        if (!p.fetched) links.check(file);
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
}
