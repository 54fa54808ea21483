// @ts-check
// What the app reaches at run time that its bundle cannot provide, found
// before anything is written. @vercel/nft (the file tracer Next.js uses)
// reads every module the bundle holds, as node would run it, and lists
// what each reaches: the modules it requires or imports, and the files it
// names by path (read, run, loaded as a worker or a forked process); it
// runs on a thread of its own while esbuild bundles (trace-worker.js).
// trace-paths.js finds what nft cannot evaluate (a folder kept in a
// variable, require.resolve of a bundled package), trace-platform.js the
// platform packages named at run time. esbuild's metafile says which
// references the bundle took in; the addon plugin says which addon files
// it carried. Anything else the app's code reaches, inside the app, is a
// file the bundle lacks at run time: the pack ends with one line naming
// it, the package whose code reaches it, and the way to carry it (the app
// as its files).
import fs from 'node:fs';
import { builtinModules } from 'node:module';
import path from 'node:path';
import { Worker } from 'node:worker_threads';
import { appRoots } from './app-roots.js';
import { fail, quote } from './errors.js';
import { label, owningPackage } from './addons-packages.js';
import { isFile, isInside } from './files.js';
import { binaryKind } from './needed.js';
import { reachedBeside } from './trace-paths.js';
import { platformPackagesNamedAtRunTime } from './trace-platform.js';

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
  // Enough for an ELF header, or a PE file's headers after its DOS stub.
  const head = Buffer.alloc(4096);
  const fd = fs.openSync(r.file, 'r');
  let got;
  try {
    got = fs.readSync(fd, head, 0, head.length, 0);
  } finally {
    fs.closeSync(fd);
  }
  const start = head.subarray(0, got);
  if (binaryKind(start).what !== 'not a native library' || start.subarray(0, 2).toString() === '#!') return 'runs';
  if (/\.[cm]?js$/.test(r.file)) return r.how === 'module' ? 'loads or resolves' : 'loads';
  return 'reads';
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

/**
 * What the bundle provides: the folders that are the app's (the project,
 * the node_modules node searches from it, and any package outside it the
 * bundle holds, linked into node_modules), and whether a file is one the
 * bundle has for run time (carried, or an addon build of a package whose
 * build the addon plugin chose).
 * @param {Map<string, BundledModule>} modules @param {string} projectDir
 * @param {Iterable<string>} carried @param {Set<string>} chosen
 */
function whatTheBundleProvides(modules, projectDir, carried, chosen) {
  const roots = appRoots(projectDir);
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
  // The folders a package's addon builds lie in, which nft lists whole for
  // node-gyp-build and bindings.
  const inBuilds = (/** @type {string} */ f, /** @type {string} */ dir) =>
    ['build', 'prebuilds', 'out', 'Release', 'Debug'].includes(path.relative(dir, f).split(path.sep)[0]);
  /** @param {string} f */
  const ofChosen = (f) => [...chosen].some((dir) => isInside(real(f), dir) && (isAddon(f) || inBuilds(real(f), dir)));
  return {
    roots,
    provided: (/** @type {string} */ f) => carriedFiles.has(real(f)) || ofChosen(f),
    isApps: (/** @type {string} */ f) => roots.some((r) => isInside(f, r)),
  };
}

/**
 * The one line for the first file reached (by path, then the most telling
 * reason: a resolution over a read, a read over a load), and how many
 * more there are.
 * @param {Reach[]} reaches @param {string} projectDir
 */
function refusal(reaches, projectDir) {
  const rel = (/** @type {string} */ f) => path.relative(projectDir, f).split(path.sep).join('/');
  const order = { resolve: 0, path: 1, module: 2 };
  const [first] = [...reaches].sort((a, b) => (rel(a.file) < rel(b.file) ? -1 : rel(a.file) > rel(b.file) ? 1
    : order[a.how] - order[b.how] || (a.from < b.from ? -1 : a.from > b.from ? 1 : 0)));
  const others = new Set(reaches.map((r) => r.file)).size - 1;
  const more = others > 0 ? ` (and ${others} more file${others > 1 ? 's' : ''})` : '';
  return `cannot bundle: ${label(first.pkg)} ${verb(first)} ${quote(rel(first.file))} at run time${more}, ${remedy}`;
}

/** @param {Parameters<typeof checkRunTimeFiles>[0]} options */
async function check({ metafile, projectDir, target, carried, addonPackages, trace }) {
  const modules = bundledModules(metafile, projectDir);
  const chosen = new Set(addonPackages);
  const platform = platformPackagesNamedAtRunTime(modules, projectDir, target);
  if (platform.length > 0) {
    const [{ pkg, name }] = platform;
    const more = platform.length > 1 ? ` (and ${platform.length - 1} more package${platform.length > 2 ? 's' : ''})` : '';
    fail(`cannot bundle: ${label(pkg)} loads its platform package ${quote(name)} by a name made at run time${more}, ${remedy}`);
  }
  const { roots, provided, isApps } = whatTheBundleProvides(modules, projectDir, carried, chosen);
  // A fetched package's files are gone once the bundle is built; they are
  // another target's loaders, which reach only their own addon.
  const files = [...modules.keys()].filter((f) => /\.[cm]?[jt]sx?$/.test(f) && isFile(f) && isApps(f));
  if (files.length === 0) return;
  const asked = trace.readings(files, traceBase(files, roots));
  // Read here while nft finishes on its thread.
  const acorn = await import('acorn');
  /** @type {Map<string, { beside: string[], resolves: string[] }>} */
  const beside = new Map();
  for (const f of files) beside.set(f, await reachedBeside(f, acorn));
  const reaches = unprovided(modules, { ...(await asked), beside }, provided, isApps);
  if (reaches.length > 0) fail(refusal(reaches, projectDir));
}
