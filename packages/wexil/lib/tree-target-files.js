// @ts-check
// Which of a package's files go into the tree for the target: of a
// node-gyp-build package's prebuilds only those node-gyp-build would load
// there (prebuilds.js), and no addon built for another target (a
// host's build made on install, left beside a prebuild for the target,
// stays out; one with no prebuild beside it ends the pack).
import fs from 'node:fs';
import path from 'node:path';
import { fail, quote, reason } from './errors.js';
import { binaryKind, notForTarget } from './needed.js';
import { fileNamedForTarget } from './npm-platform.js';
import { keptForTarget } from './prebuilds.js';
import { packageLabel } from './tree-read.js';

/** @typedef {import('./targets.js').Target} Target */
/** @typedef {import('./tree-package-files.js').PackageFile} PackageFile */

const gypBuilders = ['node-gyp-build', 'node-gyp-build-optional-packages'];

/** Whether the package of `json` loads its addon through node-gyp-build. @param {Record<string, any>} json */
const loadsWithGyp = (json) => {
  const deps = { ...json.dependencies, ...json.optionalDependencies };
  return gypBuilders.some((n) => Object.hasOwn(deps, n));
};

/** The first bytes of `file`, all that tells what it is built for. @param {string} file */
function fileHead(file) {
  try {
    const fd = fs.openSync(file, 'r');
    try {
      const head = Buffer.alloc(Math.min(fs.fstatSync(fd).size, 1 << 16));
      fs.readSync(fd, head, 0, head.length, 0);
      return head;
    } finally {
      fs.closeSync(fd);
    }
  } catch (err) {
    fail(`cannot read the app file ${quote(file)}: ${reason(err)}`);
  }
}

/**
 * The files of the package of `json` to carry for `target`.
 * @param {Record<string, any>} json
 * @param {PackageFile[]} list
 * @param {Target} target
 * @returns {PackageFile[]}
 */
export function filesForTarget(json, list, target) {
  const gyp = loadsWithGyp(json);
  const kept = gyp ? list.filter(([r]) => keptForTarget(r, target)) : list;
  const hasPrebuild = kept.some(([r]) => r.startsWith('prebuilds/') && r.endsWith('.node'));
  return kept.filter(([r, file]) => {
    if (!r.endsWith('.node')) return true;
    if (!fileNamedForTarget(path.basename(r), target)) return false;
    const kind = binaryKind(fileHead(file));
    if (kind.target === target) return true;
    // Another target's file among the prebuilds, or the host's build
    // beside a prebuild for the target: node-gyp-build takes the prebuild.
    if (r.startsWith('prebuilds/') || (gyp && hasPrebuild)) return false;
    fail(notForTarget(`${packageLabel(json)} (${r})`, String(json.name), kind, target));
  });
}
