// @ts-check
// Which prebuilds node-gyp-build loads on a target, by its own rules: of
// the folders prebuilds/<platform>-<arch>[+<arch>...] the target's (those
// for fewer architectures tried first), and in them the .node files whose
// name's dot-separated tags fit (runtime "node", "napi", "abi<N>",
// "uv<N>", "armv<N>", "glibc" or "musl"; any other tag, the addon's own
// name among them, is no tag at all). node-gyp-build takes the libc to be
// glibc everywhere but on Alpine, Windows included: argon2's Windows
// prebuild is tagged "glibc" and loads there. The app tree keeps every
// prebuild that may load (node-gyp-build picks at run time); a bundle
// takes the one node-gyp-build would pick for the runtime.
import fs from 'node:fs';
import path from 'node:path';
import { targets } from './targets.js';

/** @typedef {import('./targets.js').Target} Target */
/** @typedef {{ runtime?: string, napi: boolean, abi?: string, uv?: string, armv?: string, libc?: string, specificity: number }} Tags */

// What node-gyp-build sees on a target: libuv 1 (every Node.js release
// line here), glibc (even on Windows), and the target's ARM version (none
// off ARM).
/** @param {Target} target */
const runsWith = (target) => ({ libc: 'glibc', armv: targets[target].npm.armv, uv: '1' });

// Node's module ABI of each release line, for prebuilds tagged with one.
const moduleAbi = { 18: 108, 19: 111, 20: 115, 21: 120, 22: 127, 23: 131, 24: 137, 25: 141 };

/**
 * The tags of a prebuild's file name ("node.napi.glibc.node"), as
 * node-gyp-build reads them.
 * @param {string} file
 * @returns {Tags}
 */
function prebuildTags(file) {
  /** @type {Tags} */
  const tags = { napi: false, specificity: 0 };
  for (const t of path.basename(file).split('.').slice(0, -1)) {
    if (t === 'node' || t === 'electron' || t === 'node-webkit') tags.runtime = t;
    else if (t === 'napi') tags.napi = true;
    else if (t.startsWith('abi')) tags.abi = t.slice(3);
    else if (t.startsWith('uv')) tags.uv = t.slice(2);
    else if (t.startsWith('armv')) tags.armv = t.slice(4);
    else if (t === 'glibc' || t === 'musl') tags.libc = t;
    else continue;
    tags.specificity++;
  }
  return tags;
}

/**
 * Whether node-gyp-build may load a prebuild of these tags in node: a node
 * build or a runtime-agnostic one (a build for Electron or NW.js does not
 * load in node, Node-API or not), of the runtime's ABI or Node-API (`abi`
 * '*' when any ABI may be the runtime's), of the target's libuv, ARM
 * version and C library where tagged.
 * @param {Tags} t @param {string | undefined} abi @param {Target} target
 */
function tagsFit(t, abi, target) {
  const sees = runsWith(target);
  return (!t.runtime || t.runtime === 'node') &&
    (!t.abi || abi === '*' || t.abi === abi || t.napi) &&
    (!t.uv || t.uv === sees.uv) &&
    (!t.armv || t.armv === sees.armv) &&
    (!t.libc || t.libc === sees.libc);
}

/**
 * Whether node-gyp-build on `target` looks in prebuilds folder `folder`.
 * @param {string} folder @param {Target} target
 */
export function prebuildFolderFits(folder, target) {
  const at = folder.indexOf('-');
  if (at <= 0) return false;
  const archs = folder.slice(at + 1).split('+');
  return folder.slice(0, at) === targets[target].npm.os && archs.every(Boolean) && archs.includes(targets[target].npm.cpu);
}

/**
 * The prebuild folders of the package in `pkgDir` for the target, in the
 * order node-gyp-build tries them: those for fewer architectures first.
 * @param {string} pkgDir @param {Target} target
 */
export function prebuildFolders(pkgDir, target) {
  let names;
  try {
    names = fs.readdirSync(path.join(pkgDir, 'prebuilds')).sort();
  } catch {
    return [];
  }
  const archCount = (/** @type {string} */ name) => name.split('+').length;
  return names.filter((name) => prebuildFolderFits(name, target))
    .sort((a, b) => archCount(a) - archCount(b))
    .map((name) => path.join(pkgDir, 'prebuilds', name));
}

/**
 * The prebuild among `files` (one folder's) node-gyp-build would load for
 * a runtime of Node.js major `nodeMajor` (without it, only a build for
 * any ABI): the runtime's own tag first, an ABI over Node-API, then the
 * most specific name.
 * @param {string[]} files
 * @param {number | undefined} nodeMajor
 * @param {Target} target
 */
export function choosePrebuild(files, nodeMajor, target) {
  const abi = nodeMajor !== undefined ? String(moduleAbi[/** @type {keyof typeof moduleAbi} */ (nodeMajor)]) : undefined;
  const fits = files.map((f) => ({ f, t: prebuildTags(f) })).filter(({ t }) => tagsFit(t, abi, target));
  const rank = (/** @type {Tags} */ t) => [t.runtime === 'node' ? 0 : 1, t.abi ? 0 : 1, -t.specificity];
  fits.sort((a, b) => {
    const [x, y] = [rank(a.t), rank(b.t)];
    return x[0] - y[0] || x[1] - y[1] || x[2] - y[2] || (a.f < b.f ? -1 : 1);
  });
  return fits[0]?.f;
}

/**
 * Whether the file at `rel` below a node-gyp-build package's folder goes
 * into the app tree for `target`: anything outside prebuilds/, and there
 * what the target's folders hold but the prebuilds node-gyp-build would
 * not load with any runtime.
 * @param {string} rel @param {Target} target
 */
export function keptForTarget(rel, target) {
  const parts = rel.split('/');
  if (parts[0] !== 'prebuilds') return true;
  if (parts.length < 3 || !prebuildFolderFits(parts[1], target)) return false;
  if (parts.length > 3 || !rel.endsWith('.node')) return true;
  return tagsFit(prebuildTags(parts[2]), '*', target);
}
