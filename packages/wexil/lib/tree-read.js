// @ts-check
// Reading the app tree's files: each one's bytes, the mode the payload
// records (0755 when its owner may execute it, else 0644, so the same files
// pack the same on any machine) and its SHA-256, gathered by tree path.
import crypto from 'node:crypto';
import fs from 'node:fs';
import { fail, quote, reason } from './errors.js';
import { compare } from './tree-paths.js';

/**
 * @typedef {object} AppFile
 * @property {string} path its path in the tree, components joined by '/'
 * @property {string} package the package it came from, name@version
 * @property {number} mode 0755 when its owner may execute it, else 0644
 * @property {Buffer} content
 * @property {string} digest SHA-256 of the content, lower-case hex
 */

/** "name@version" of a package.json, as --list names a file's package. @param {Record<string, any>} json */
export function packageLabel(json) {
  const name = String(json.name);
  return json.version ? `${name}@${json.version}` : name;
}

/** The files of a tree as they are read, each path once: the first one given for it stays. */
export class TreeFiles {
  constructor() {
    /** @type {Map<string, AppFile>} */
    this.byPath = new Map();
  }

  /**
   * Reads `file` in as tree path `tree` of package `from`.
   * @param {string} tree @param {string} file @param {string} from
   * @param {fs.Stats} [stats] the file's, when they are known
   */
  add(tree, file, from, stats) {
    if (this.byPath.has(tree)) return;
    let content;
    let st = stats;
    try {
      st ??= fs.statSync(file);
      content = fs.readFileSync(file);
    } catch (err) {
      fail(`cannot read the app file ${quote(file)}: ${reason(err)}`);
    }
    const mode = st.mode & 0o100 ? 0o755 : 0o644;
    this.byPath.set(tree, { path: tree, package: from, mode, content, digest: crypto.createHash('sha256').update(content).digest('hex') });
  }

  /** @param {string} tree */
  has(tree) {
    return this.byPath.has(tree);
  }

  /** The files in the byte order of their paths, as the payload lists them. */
  sorted() {
    return [...this.byPath.values()].sort((a, b) => compare(a.path, b.path));
  }
}
