// @ts-check
// Choosing the target's build of an addon, never the host's: which
// platform packages and platform-named files are the target's, which
// node-gyp-build prebuild node-gyp-build would load there, and the
// refusal of a file built for something else (prebuilds.js has
// node-gyp-build's own rules).
import fs from 'node:fs';
import path from 'node:path';
import { fail } from './errors.js';
import { installedPackage, origin } from './addons-packages.js';
import { readJson } from './files.js';
import { fitsTarget, isPlatformPackage, lockedPackages, namedForTarget } from './npm-platform.js';
import { binaryKind, notForTarget } from './needed.js';

/** @typedef {import('./needed.js').Target} Target */

// A package named for a platform ("-linux-x64-gnu", "-win32-x64-msvc",
// "-darwin-arm64", "-wasm32-wasi"), with an optional path inside it.
export const platformPackage = /^((?:@[^/]+\/)?[^/@.][^/]*-(?:linux|linuxmusl|win32|darwin|freebsd|android|openbsd|netbsd|sunos|wasm32)(?:-[^/]*)?)(\/.*)?$/;

// Where `bindings` looks for a package's addon, below the package.
export const bindingsDirs = ['build', 'build/Debug', 'build/Release', 'out/Debug', 'Debug', 'out/Release', 'Release', 'build/default'];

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
  const locked = () => (lock ??= lockedPackages(projectDir));
  return (name, fromDir) => {
    const fields = platformFieldsOf(name, fromDir, projectDir, locked);
    return fields ? fitsTarget(fields, target) : namedForTarget(name, target);
  };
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
