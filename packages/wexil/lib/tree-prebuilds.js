// @ts-check
// Which prebuilds node-gyp-build loads on a target, by its own rules: of
// the folders prebuilds/<platform>-<arch>[+<arch>...] the target's, and in
// them the .node files whose name's dot-separated tags fit it (runtime
// "node", "napi", "abi<N>", "uv<N>", "armv<N>", "glibc" or "musl"; any
// other tag, the addon's own name among them, is ignored). node-gyp-build
// takes the libc to be glibc everywhere but on Alpine, Windows included:
// argon2's Windows prebuild is tagged "glibc" and loads there.
import { targets } from './targets.js';

/** @typedef {import('./targets.js').Target} Target */

// What node-gyp-build sees on an x86-64 target: libuv 1 (every Node.js
// release since 0.12), no ARM version, glibc.
const uv = '1';
const armv = '';
const libc = 'glibc';

/**
 * Whether node-gyp-build on `target` looks in prebuilds folder `folder`.
 * @param {string} folder @param {Target} target
 */
export function prebuildFolderFits(folder, target) {
  const parts = folder.split('-');
  if (parts.length !== 2 || parts[0] === '') return false;
  const archs = parts[1].split('+');
  return parts[0] === targets[target].npm.os && archs.every(Boolean) && archs.includes(targets[target].npm.cpu);
}

/**
 * Whether node-gyp-build on an x86-64 target may load the prebuild file
 * `name` (in a folder that fits): its tags fit the Node.js runtime, for any
 * ABI (the runtime's is not known here; node-gyp-build picks among them at
 * run time).
 * @param {string} name
 */
export function prebuildTagsFit(name) {
  const tags = name.split('.');
  if (tags.pop() !== 'node') return false;
  let runtime = null;
  for (const tag of tags) {
    if (tag === 'node' || tag === 'electron' || tag === 'node-webkit') runtime = tag;
    else if (tag.startsWith('uv') && tag.slice(2) && tag.slice(2) !== uv) return false;
    else if (tag.startsWith('armv') && tag.slice(4) && tag.slice(4) !== armv) return false;
    else if ((tag === 'glibc' || tag === 'musl') && tag !== libc) return false;
  }
  // A build for Electron or NW.js does not load in node, Node-API or not.
  return runtime === null || runtime === 'node';
}

/**
 * Whether the file at `rel` below a node-gyp-build package's folder goes
 * into the tree for `target`: anything outside prebuilds/, and there what
 * the target's folders hold but the prebuilds node-gyp-build would not
 * load.
 * @param {string} rel @param {Target} target
 */
export function keptForTarget(rel, target) {
  const parts = rel.split('/');
  if (parts[0] !== 'prebuilds') return true;
  if (parts.length < 3 || !prebuildFolderFits(parts[1], target)) return false;
  return parts.length > 3 || !rel.endsWith('.node') || prebuildTagsFit(parts[2]);
}
