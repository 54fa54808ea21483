// @ts-check
// Choosing the target's build of an addon, never the host's: which
// platform packages and platform-named files are the target's, which
// node-gyp-build prebuild node-gyp-build would load there, and the
// refusal of a file built for something else.
import fs from 'node:fs';
import path from 'node:path';
import { fail } from './errors.js';
import { origin } from './addons-packages.js';
import { binaryKind } from './needed.js';

/** @typedef {import('./needed.js').Target} Target */

/** How each target names itself in the platform folders and packages of npm. */
export const platforms = {
  'linux-amd64': { platform: 'linux', prebuilds: 'linux-x64', suffixes: ['linux-x64-gnu', 'linux-x64', 'linux-x64-glibc'] },
  'windows-amd64': { platform: 'win32', prebuilds: 'win32-x64', suffixes: ['win32-x64-msvc', 'win32-x64'] },
};

// A package named for a platform ("-linux-x64-gnu", "-win32-x64-msvc",
// "-darwin-arm64", "-wasm32-wasi"), with an optional path inside it.
export const platformPackage = /^((?:@[^/]+\/)?[^/@.][^/]*-(?:linux|linuxmusl|win32|darwin|freebsd|android|openbsd|netbsd|sunos|wasm32)(?:-[^/]*)?)(\/.*)?$/;

// An addon file named for a platform: "name.linux-x64-gnu.node",
// "sharp-win32-x64-0.35.6.node".
export const platformFile = /(?:^|[.-])((?:linux|linuxmusl|win32|darwin|freebsd|android|openbsd|netbsd|sunos)-[a-z0-9]+(?:-(?:gnu|musl|msvc|glibc|gnueabihf|musleabihf|eabi))?)(?:-\d[\d.]*)?\.node$/;

// Node's module ABI of each release line, for node-gyp-build prebuilds
// tagged with one.
const moduleAbi = { 18: 108, 19: 111, 20: 115, 21: 120, 22: 127, 23: 131, 24: 137, 25: 141 };

const targetWhat = { 'linux-amd64': 'a Linux x86-64 library', 'windows-amd64': 'a Windows x64 library' };

// Where `bindings` looks for a package's addon, below the package.
export const bindingsDirs = ['build', 'build/Debug', 'build/Release', 'out/Debug', 'Debug', 'out/Release', 'Release', 'build/default'];

/**
 * The one line for an addon file that is not built for `target`: which
 * package, for what it was built and what to do.
 * @param {string} where the package and the file ("bufferutil@4.2.0 (build/Release/x.node)")
 * @param {string} pkgName
 * @param {{ target: Target | null, what: string }} kind
 * @param {Target} target
 */
export function notForTarget(where, pkgName, kind, target) {
  if (kind.target !== null)
    return `the native addon of ${where} is ${kind.what}, built on install for this host, and the package ships no build for ${target}; pack on ${target}, or use a version of ${pkgName} with prebuilt binaries for ${target}`;
  return `the native addon ${where} is ${kind.what}; ${target} needs ${targetWhat[target]}`;
}

/**
 * Refuses an addon file that is not built for the target: the one line
 * says which package, for what it was built and what to do.
 * @param {Target} target @param {string} file @param {Buffer} content
 * @param {{ name: string, version: string, dir: string }} pkg
 */
export function checkBuiltForTarget(target, file, content, pkg) {
  const kind = binaryKind(content);
  if (kind.target === target) return;
  fail(notForTarget(origin(pkg, file), pkg.name, kind, target));
}

/**
 * Whether an addon file's name, when it names a platform, names the
 * target's.
 * @param {Target} target @param {string} base
 */
export function fileForTarget(target, base) {
  const m = platformFile.exec(base);
  if (!m) return true;
  return platforms[target].suffixes.includes(m[1]) || (target === 'windows-amd64' && m[1].startsWith('win32-x64'));
}

/** Whether a package's name ends in one of the target's platform suffixes. */
export function nameForTarget(/** @type {Target} */ target, /** @type {string} */ name) {
  return platforms[target].suffixes.some((s) => name.endsWith(`-${s}`));
}

/**
 * The tags of a node-gyp-build prebuild's file name
 * ("node.napi.glibc.node").
 * @param {string} file
 */
function prebuildTags(file) {
  const tags = { runtime: '', napi: false, abi: 0, libc: '', other: false };
  const parts = path.basename(file).split('.').slice(0, -1);
  parts.forEach((t, i) => {
    if (t === 'node' || t === 'electron' || t === 'node-webkit') tags.runtime = t;
    else if (t === 'napi') tags.napi = true;
    else if (/^abi\d+$/.test(t)) tags.abi = Number(t.slice(3));
    else if (t === 'glibc' || t === 'musl') tags.libc = t;
    else if (/^(?:uv\d+|armv\d+)$/.test(t)) tags.other = true;
    else if (i > 0) tags.other = true;
  });
  return tags;
}

/**
 * The node-gyp-build prebuild for the target among `files`, as
 * node-gyp-build itself would choose it on the target: for node, the
 * target's C library, an ABI that is the runtime's or Node-API, preferring
 * the exact ABI.
 * @param {string[]} files
 * @param {Target} target
 * @param {number | undefined} nodeMajor
 */
export function choosePrebuild(files, target, nodeMajor) {
  const abi = nodeMajor !== undefined ? moduleAbi[/** @type {keyof typeof moduleAbi} */ (nodeMajor)] : undefined;
  const fits = files.map((f) => ({ f, t: prebuildTags(f) })).filter(({ t }) =>
    (t.runtime === '' || t.runtime === 'node') && !t.other &&
    (t.libc === '' || (target === 'linux-amd64' && t.libc === 'glibc')) &&
    (t.abi === 0 || t.abi === abi || t.napi));
  const rank = (/** @type {ReturnType<typeof prebuildTags>} */ t) => (t.abi !== 0 && t.abi === abi ? 2 : 0) + (t.libc ? 1 : 0);
  fits.sort((a, b) => rank(b.t) - rank(a.t) || (a.f < b.f ? -1 : 1));
  return fits[0]?.f;
}

/** The .node files directly in `dir`, sorted. @param {string} dir */
export function nodeFilesIn(dir) {
  try {
    return fs.readdirSync(dir).filter((n) => n.endsWith('.node')).sort().map((n) => path.join(dir, n))
      .filter((f) => fs.statSync(f).isFile());
  } catch {
    return [];
  }
}
