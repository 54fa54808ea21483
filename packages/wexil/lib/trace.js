// @ts-check
// What the app reaches at run time that its bundle cannot provide, found
// before anything is written. @vercel/nft (the file tracer Next.js uses)
// reads every module the bundle holds, as node would run it, and lists
// what each reaches: the modules it requires or imports, and the files it
// names by path (read, run, loaded as a worker or a forked process, or
// resolved with require.resolve or import.meta.resolve). esbuild's
// metafile says which of those references the bundle took in; the addon
// plugin says which addon files it carried. Anything else the app's code
// reaches, inside the app, is a file the bundle lacks at run time: the
// pack ends with one line naming it, the package whose code reaches it,
// and the way to carry it (the app as its files).
//
// Two things nft cannot see are checked here from the packages' own
// fields: a package whose optionalDependencies are platform packages but
// whose bundled code named none of them (it builds the name at run time:
// lightningcss, @parcel/watcher, esbuild's executable).
import fs from 'node:fs';
import { builtinModules } from 'node:module';
import path from 'node:path';
import { Worker } from 'node:worker_threads';
import { appRoots, isInside } from './bundle-resolve.js';
import { fail, quote } from './errors.js';
import { installedPackage, isFile, label, owningPackage } from './addons-packages.js';
import { fitsTarget, isPlatformPackage, lockedPlatformFields } from './npm-platform.js';
import { binaryKind } from './needed.js';
import { reachedBeside } from './trace-paths.js';

/**
 * @typedef {import('./needed.js').Target} Target
 * @typedef {import('./addons-packages.js').Package} Package
 * @typedef {{ imports: Set<string>, pkg: Package }} BundledModule what esbuild took in for one module
 * @typedef {{ file: string, from: string, pkg: Package, how: 'module' | 'path' | 'resolve' }} Reach a file reached outside the bundle
 */

const builtins = new Set(builtinModules);
const isBuiltin = (/** @type {string} */ request) => request.startsWith('node:') || builtins.has(request.split('/')[0]);

/**
 * The modules of the bundle read from files, by absolute path, with the
 * requests esbuild resolved in each (as written in the source).
 * @param {import('esbuild').Metafile} metafile @param {string} projectDir
 * @returns {Map<string, BundledModule>}
 */
function bundledModules(metafile, projectDir) {
  const out = new Map();
  for (const [key, input] of Object.entries(metafile.inputs)) {
    // Other namespaces are "namespace:path"; a file's key is its path.
    if (/^[\w-]+:/.test(key) && !/^[A-Za-z]:[/\\]/.test(key)) continue;
    const file = path.resolve(projectDir, key);
    const imports = new Set(input.imports.map((i) => i.original ?? i.path));
    out.set(file, { imports, pkg: owningPackage(file) });
  }
  return out;
}

/**
 * The folder nft reads below: the project's, or the parent folder that
 * holds the node_modules a module of the bundle came from.
 * @param {string[]} files @param {string[]} roots
 */
function traceBase(files, roots) {
  let base = roots[0];
  for (const file of files) {
    const root = roots.find((r) => isInside(file, r));
    if (root && !isInside(root, base)) base = path.dirname(root);
  }
  return base;
}

/**
 * Starts reading the app's modules from the entry, on a thread of its own,
 * while the bundle is built. `readings` asks for those of the modules the
 * bundle holds; `stop` ends the thread when the pack ends otherwise.
 * @param {{ entryFile: string, projectDir: string }} options
 */
export function startTrace({ entryFile, projectDir }) {
  const worker = new Worker(new URL('./trace-worker.js', import.meta.url), {
    workerData: { entry: entryFile, base: path.resolve(projectDir) },
  });
  /** @type {Promise<{ readings?: import('./trace-worker.js').Readings, error?: string }>} */
  const answer = new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
    worker.once('exit', (code) => reject(new Error(`the trace's thread ended (exit code ${code}) before it answered`)));
  });
  // A pack that fails first never asks.
  answer.catch(() => {});
  return {
    /**
     * Asks for the readings of `files`, traced below `base` where not yet.
     * @param {string[]} files @param {string} base
     */
    async readings(files, base) {
      worker.postMessage({ files, base });
      const { readings, error } = await answer;
      await worker.terminate();
      if (!readings) throw new Error(`the trace failed: ${error}`);
      return readings;
    },
    stop: () => void worker.terminate(),
  };
}

// The files nft lists from a package only so that a copied tree is whole,
// which the package never reaches from a bundled module: semver's
// preload.js, a second entry that requires index.js.
const completenessOnly = [{ from: /[\\/]semver[\\/]index\.js$/, file: 'preload.js' }];
const onlyForCompleteness = (/** @type {string} */ from, /** @type {string} */ file) =>
  completenessOnly.some((c) => c.from.test(from) && file === path.join(path.dirname(from), c.file));

/**
 * Each file a module of the bundle reaches that the bundle does not
 * provide: a request esbuild did not resolve (a name it could not follow,
 * require.resolve, import.meta.resolve), or a file named by path.
 * @param {Map<string, BundledModule>} modules
 * @param {import('./trace-worker.js').Readings & { beside: Map<string, { beside: string[], resolves: string[] }> }} traced
 * @param {(file: string) => boolean} provided
 * @param {(file: string) => boolean} isApps
 * @returns {Reach[]}
 */
function unprovided(modules, traced, provided, isApps) {
  /** @type {Reach[]} */
  const out = [];
  for (const [from, bundled] of modules) {
    const analysis = traced.analyses.get(from);
    if (!analysis) continue;
    for (const request of [...analysis.deps, ...analysis.imports]) {
      if (isBuiltin(request) || bundled.imports.has(request)) continue;
      for (const file of traced.resolved.get(from)?.get(request) ?? []) {
        if (isApps(file) && !provided(file)) out.push({ file, from, pkg: bundled.pkg, how: 'module' });
      }
    }
    for (const file of analysis.assets) {
      if (file === from || !isFile(file) || !isApps(file) || provided(file) || onlyForCompleteness(from, file)) continue;
      out.push({ file, from, pkg: bundled.pkg, how: 'path' });
    }
    const beside = traced.beside.get(from) ?? { beside: [], resolves: [] };
    for (const file of beside.beside) {
      if (isApps(file) && !provided(file)) out.push({ file, from, pkg: bundled.pkg, how: 'path' });
    }
    // An addon's library resolved from the platform package that loads it
    // (sharp's asks for libvips so that tracers keep it) is carried.
    for (const request of beside.resolves) {
      if (isBuiltin(request)) continue;
      for (const file of traced.resolved.get(from)?.get(request) ?? []) {
        if (isApps(file) && !provided(file)) out.push({ file, from, pkg: bundled.pkg, how: 'resolve' });
      }
    }
  }
  return out;
}

/**
 * What a file is, in the words of the refusal: what the code does with it.
 * @param {Reach} r
 */
function verb(r) {
  if (r.how === 'resolve') return 'resolves';
  if (r.file.endsWith('.node')) return 'loads the native addon';
  if (!isFile(r.file)) return 'reads the folder';
  const head = Buffer.alloc(64);
  const fd = fs.openSync(r.file, 'r');
  try {
    fs.readSync(fd, head, 0, 64, 0);
  } finally {
    fs.closeSync(fd);
  }
  if (binaryKind(head).what !== 'not a native library' || head.subarray(0, 2).toString() === '#!') return 'runs';
  if (/\.[cm]?js$/.test(r.file)) return r.how === 'module' ? 'loads or resolves' : 'loads';
  return 'reads';
}

/**
 * The platform packages in a package's optionalDependencies, each with
 * the fields npm installs it by, from its installed package.json or the
 * project's lockfile.
 * @param {Package} pkg @param {string} projectDir
 * @param {() => Map<string, import('./npm-platform.js').PlatformFields>} locked
 */
function platformDependencies(pkg, projectDir, locked) {
  const names = Object.keys(pkg.json.optionalDependencies ?? {}).sort();
  /** @type {{ name: string, fields: import('./npm-platform.js').PlatformFields }[]} */
  const out = [];
  for (const name of names) {
    const dir = installedPackage(name, pkg.dir);
    let fields = dir ? owningPackage(path.join(dir, 'package.json')).json : undefined;
    if (!fields) {
      const at = path.relative(projectDir, pkg.dir).split(path.sep).join('/');
      fields = locked().get(`${at}/node_modules/${name}`) ?? locked().get(`node_modules/${name}`);
    }
    if (fields && isPlatformPackage(fields)) out.push({ name, fields });
  }
  return out;
}

/**
 * The packages of the bundle whose platform packages are named only at
 * run time: none of them is a request any bundled module of the package
 * made. Each gives the target's platform package (or the first).
 * @param {Map<string, BundledModule>} modules @param {string} projectDir @param {Target} target
 * @param {Set<string>} addonPackages
 */
function platformPackagesNamedAtRunTime(modules, projectDir, target, addonPackages) {
  /** @type {Map<string, { pkg: Package, requests: Set<string> }>} */
  const packages = new Map();
  for (const m of modules.values()) {
    const entry = packages.get(m.pkg.dir) ?? { pkg: m.pkg, requests: new Set() };
    for (const r of m.imports) entry.requests.add(r);
    packages.set(m.pkg.dir, entry);
  }
  /** @type {Map<string, import('./npm-platform.js').PlatformFields> | undefined} */
  let lock;
  const locked = () => (lock ??= lockedPlatformFields(projectDir));
  const out = [];
  for (const { pkg, requests } of [...packages.values()].sort((a, b) => (a.pkg.dir < b.pkg.dir ? -1 : 1))) {
    // A platform package's own (sharp's libvips beside its addon) are
    // its addon's shared libraries, which the addon plugin carries.
    if (addonPackages.has(pkg.dir) || isPlatformPackage(pkg.json)) continue;
    const platform = platformDependencies(pkg, projectDir, locked);
    if (platform.length === 0) continue;
    const named = platform.some(({ name }) => [...requests].some((r) => r === name || r.startsWith(`${name}/`)));
    if (named) continue;
    const chosen = platform.find((p) => fitsTarget(p.fields, target)) ?? platform[0];
    out.push({ pkg, name: chosen.name });
  }
  return out;
}

const remedy = 'which a bundle cannot carry; pack the app as its files (--mode files)';

/**
 * Ends the pack when the bundled app reaches at run time a file its bundle
 * cannot provide: one line, for the first such file (in path order), and
 * how many more there are.
 * @param {{ metafile: import('esbuild').Metafile, projectDir: string, target: Target,
 *   carried: Iterable<string>, addonPackages: Iterable<string>, trace: ReturnType<typeof startTrace> }} options
 *   `carried`: the files the addon plugin carried; `addonPackages`: the
 *   folders of the packages whose addon it chose (their other builds are
 *   never loaded on the target)
 */
export async function checkRunTimeFiles(options) {
  try {
    await check(options);
  } finally {
    options.trace.stop();
  }
}

/** @param {Parameters<typeof checkRunTimeFiles>[0]} options */
async function check({ metafile, projectDir, target, carried, addonPackages, trace }) {
  const modules = bundledModules(metafile, projectDir);
  const chosen = new Set(addonPackages);
  const platform = platformPackagesNamedAtRunTime(modules, projectDir, target, chosen);
  if (platform.length > 0) {
    const [{ pkg, name }] = platform;
    const more = platform.length > 1 ? ` (and ${platform.length - 1} more package${platform.length > 2 ? 's' : ''})` : '';
    fail(`cannot bundle: ${label(pkg)} loads its platform package ${quote(name)} by a name made at run time${more}, ${remedy}`);
  }

  const roots = appRoots(projectDir);
  // A package outside the project that the bundle holds (linked into
  // node_modules) is the app's too.
  for (const m of modules.values()) if (!roots.some((r) => isInside(m.pkg.dir, r))) roots.push(m.pkg.dir);
  const real = (/** @type {string} */ f) => {
    try {
      return fs.realpathSync(f);
    } catch {
      return f;
    }
  };
  const carriedFiles = new Set([...carried].map(real));
  const isAddon = (/** @type {string} */ f) => /\.(?:node|so(?:\.\d+)*|dll|dylib)$/i.test(f);
  const provided = (/** @type {string} */ f) => carriedFiles.has(real(f)) ||
    (isAddon(f) && [...chosen].some((dir) => isInside(real(f), dir)));
  const isApps = (/** @type {string} */ f) => roots.some((r) => isInside(f, r));

  // A fetched package's files are gone once the bundle is built; they are
  // another target's loaders, which reach only their own addon.
  const files = [...modules.keys()].filter((f) => /\.[cm]?[jt]sx?$/.test(f) && isFile(f) && isApps(f));
  if (files.length === 0) return;
  const asked = trace.readings(files, traceBase(files, roots));
  // Read here while nft finishes on its thread.
  const acorn = await import('acorn');
  const beside = new Map(files.map((f) => [f, reachedBeside(f, acorn)]));
  const traced = { ...(await asked), beside };
  const reaches = unprovided(modules, traced, provided, isApps);
  if (reaches.length === 0) return;
  const rel = (/** @type {string} */ f) => path.relative(projectDir, f).split(path.sep).join('/');
  // By path, then the most telling reason: a resolution over a load.
  const order = { resolve: 0, path: 1, module: 2 };
  reaches.sort((a, b) => (rel(a.file) < rel(b.file) ? -1 : rel(a.file) > rel(b.file) ? 1
    : order[a.how] - order[b.how] || (a.from < b.from ? -1 : a.from > b.from ? 1 : 0)));
  const first = reaches[0];
  const others = new Set(reaches.map((r) => r.file)).size - 1;
  const more = others > 0 ? ` (and ${others} more file${others > 1 ? 's' : ''})` : '';
  fail(`cannot bundle: ${label(first.pkg)} ${verb(first)} ${quote(rel(first.file))} at run time${more}, ${remedy}`);
}
