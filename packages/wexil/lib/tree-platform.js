// @ts-check
// The target's platform packages: among a package's optional dependencies
// named for platforms, the target's are carried (installed, or fetched
// through npm and kept in the packer's cache) and the others left absent,
// as npm leaves them on the target.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fetchPackage } from './fetch-package.js';
import { joinTree } from './tree-paths.js';
import { readJson } from './tree-read.js';

/** @typedef {import('./targets.js').Target} Target */
/** @typedef {import('./tree-package-files.js').Placed} Placed */

// How platform packages and addon files name each target: napi-rs's
// "-linux-x64-gnu" and "-win32-x64-msvc", sharp's "-linux-x64".
/** @type {Record<Target, string[]>} */
export const platformSuffixes = {
  'linux-amd64': ['linux-x64-gnu', 'linux-x64', 'linux-x64-glibc'],
  'windows-amd64': ['win32-x64-msvc', 'win32-x64'],
};

// A package named for a platform ("-linux-x64-gnu", "-win32-x64-msvc",
// "-darwin-arm64", "-wasm32-wasi").
const platformName = /^(?:@[^/]+\/)?[^/@.][^/]*-(?:linux|linuxmusl|win32|darwin|freebsd|android|openbsd|netbsd|sunos|wasm32)(?:-[^/]*)?$/;

/** Whether the package `name` is named for a platform. @param {string} name */
export const namedForPlatform = (name) => platformName.test(name);

/** Whether the package `name` is named for `target`. @param {string} name @param {Target} target */
export const namedForTarget = (name, target) => platformSuffixes[target].some((s) => name.endsWith(`-${s}`));

/** Packages fetched through npm for one tree, unpacked into a folder of their own, removed by `close`. */
export class PackageFetcher {
  /** @param {string} cacheRoot @param {{ note(text: string): void } | undefined} progress */
  constructor(cacheRoot, progress) {
    this.cacheRoot = cacheRoot;
    this.progress = progress;
    /** @type {string | null} */
    this.dir = null;
  }

  /** The folder of `name` at `spec`, unpacked. @param {string} name @param {string} spec */
  async fetch(name, spec) {
    this.dir ??= fs.mkdtempSync(path.join(os.tmpdir(), 'wexil-packages-'));
    return fetchPackage(this.cacheRoot, name, spec, this.dir, this.progress);
  }

  close() {
    if (this.dir) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

/**
 * The target's platform package `dep` of `from`, not installed here:
 * fetched, placed where the host's own platform package of `from` lies,
 * else in the top node_modules, else below `from`.
 * @param {import('./tree-resolve.js').Placement} placement
 * @param {PackageFetcher} fetcher
 * @param {{ name: string, spec: string }} dep
 * @param {Placed} from
 * @returns {Promise<Placed>}
 */
export async function fetchPlatformPackage(placement, fetcher, dep, from) {
  const siblings = Object.keys(from.json.optionalDependencies ?? {}).filter(namedForPlatform)
    .map((n) => placement.resolve(n, from.tree)).filter((t) => t !== null);
  const hostSibling = /** @type {string | undefined} */ (siblings[0]);
  const base = hostSibling ? hostSibling.slice(0, hostSibling.lastIndexOf('node_modules/') + 'node_modules'.length) : 'node_modules';
  let tree = `${base}/${dep.name}`;
  if (placement.byTree.has(tree) || placement.installedAt(tree)) tree = joinTree(from.tree, `node_modules/${dep.name}`);
  const dir = await fetcher.fetch(dep.name, dep.spec);
  return { tree, dir, json: readJson(path.join(dir, 'package.json')) ?? {}, fetched: true };
}
