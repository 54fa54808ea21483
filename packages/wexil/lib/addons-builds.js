// @ts-check
// Choosing the target's build of an addon, never the host's: which
// platform packages and platform-named files are the target's, which
// node-gyp-build prebuild node-gyp-build would load there, and the
// refusal of a file built for something else.
import fs from 'node:fs';
import path from 'node:path';
import { fail } from './errors.js';
import { installedPackage, origin, readJson } from './addons-packages.js';
import { fitsTarget, isPlatformPackage, lockedPlatformFields } from './npm-platform.js';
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
 * The os, cpu and libc fields npm installs the package `name` (a
 * dependency of the package in `fromDir`) by, when they restrict where it
 * goes: from its installed package.json, else from the project's lockfile
 * (`locked()`), which knows the other platforms' packages too.
 * @param {string} name @param {string} fromDir @param {string} projectDir
 * @param {() => Map<string, import('./npm-platform.js').PlatformFields>} locked
 */
export function platformFieldsOf(name, fromDir, projectDir, locked) {
  const dir = installedPackage(name, fromDir);
  const json = dir ? readJson(path.join(dir, 'package.json')) : null;
  if (json) return isPlatformPackage(json) ? json : undefined;
  const at = path.relative(projectDir, fromDir).split(path.sep).join('/');
  const nested = at && !at.startsWith('..') ? locked().get(`${at}/node_modules/${name}`) : undefined;
  const fields = nested ?? locked().get(`node_modules/${name}`);
  return fields && isPlatformPackage(fields) ? fields : undefined;
}

/**
 * Whether npm installs a platform package on the target: by its fields
 * where they are known, else by the platform its name ends in.
 * @param {Target} target @param {string} projectDir
 * @returns {(name: string, fromDir: string) => boolean}
 */
export function platformChooser(target, projectDir) {
  /** @type {Map<string, import('./npm-platform.js').PlatformFields> | undefined} */
  let lock;
  const locked = () => (lock ??= lockedPlatformFields(projectDir));
  return (name, fromDir) => {
    const fields = platformFieldsOf(name, fromDir, projectDir, locked);
    return fields ? fitsTarget(fields, target) : nameForTarget(target, name);
  };
}

// What node-gyp-build sees on each target: the C library it assumes
// where it finds no Alpine (glibc, on Windows too), no ARM version on
// x64, and libuv's major version, 1 in every Node.js release line here.
const runsWith = { libc: 'glibc', armv: '', uv: '1' };

/**
 * The tags of a node-gyp-build prebuild's file name
 * ("node.napi.glibc.node"), as node-gyp-build reads them: a tag it does
 * not know is no tag at all.
 * @param {string} file
 */
function prebuildTags(file) {
  /** @type {{ runtime?: string, napi: boolean, abi?: string, uv?: string, armv?: string, libc?: string, specificity: number }} */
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
 * The prebuild folders of a package for the target, in the order
 * node-gyp-build tries them: "prebuilds/<platform>-<arch>[+<arch>...]"
 * holding the target's architecture, those for fewer architectures first.
 * @param {string} pkgDir @param {Target} target
 */
export function prebuildFolders(pkgDir, target) {
  const [platform, arch] = platforms[target].prebuilds.split('-');
  let names;
  try {
    names = fs.readdirSync(path.join(pkgDir, 'prebuilds')).sort();
  } catch {
    return [];
  }
  return names.map((name) => {
    const at = name.indexOf('-');
    return { name, platform: name.slice(0, at), archs: name.slice(at + 1).split('+') };
  }).filter((f) => f.platform === platform && f.archs.includes(arch))
    .sort((a, b) => a.archs.length - b.archs.length)
    .map((f) => path.join(pkgDir, 'prebuilds', f.name));
}

/**
 * The node-gyp-build prebuild for the target among `files` (one folder's),
 * as node-gyp-build itself would choose it there: a node build (or a
 * runtime-agnostic one), of the runtime's ABI or Node-API, of the target's
 * C library, libuv and ARM version where tagged; the runtime's own tag
 * first, an ABI over Node-API, then the most specific name.
 * @param {string[]} files
 * @param {number | undefined} nodeMajor
 */
export function choosePrebuild(files, nodeMajor) {
  const abi = nodeMajor !== undefined ? String(moduleAbi[/** @type {keyof typeof moduleAbi} */ (nodeMajor)]) : undefined;
  const fits = files.map((f) => ({ f, t: prebuildTags(f) })).filter(({ t }) =>
    (!t.runtime || t.runtime === 'node') &&
    (!t.abi || t.abi === abi || t.napi) &&
    (!t.uv || t.uv === runsWith.uv) &&
    (!t.armv || t.armv === runsWith.armv) &&
    (!t.libc || t.libc === runsWith.libc));
  const rank = (/** @type {ReturnType<typeof prebuildTags>} */ t) => [t.runtime === 'node' ? 0 : 1, t.abi ? 0 : 1, -t.specificity];
  fits.sort((a, b) => {
    const [x, y] = [rank(a.t), rank(b.t)];
    return x[0] - y[0] || x[1] - y[1] || x[2] - y[2] || (a.f < b.f ? -1 : 1);
  });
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
