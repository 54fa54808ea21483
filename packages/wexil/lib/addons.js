// @ts-check
// Native addons reached from the entry, carried into the runtime's library
// files. An esbuild plugin sees each way a package loads its addon (a
// require() of a .node path, node-gyp-build, bindings, a napi-rs or sharp
// platform package named in optionalDependencies), picks the target's
// build of it, never the host's, and bundles in its place a module that
// loads the carried file from `lib` beside the running runtime: that
// directory is verified on every launch, so no addon is ever written to a
// temporary directory at run time. The shared libraries an addon names
// that ship with it (in its package or a platform companion package) are
// carried too, under their own names, for the loader to find there.
//
// The stages live apart: addons-packages.js finds and fetches packages,
// addons-builds.js chooses the target's build, addons-carry.js carries
// files and their shared libraries; this module holds the esbuild hooks,
// one function per way of loading an addon.
import fs from 'node:fs';
import path from 'node:path';
import { absentNamespace } from './bundle-resolve.js';
import { withFreeRequire } from './bundle-source.js';
import { cacheRoot as defaultCacheRoot } from './cache.js';
import { PackError, fail, quote } from './errors.js';
import {
  bindingsDirs, checkBuiltForTarget, nodeFilesIn, platformChooser, platformPackage,
} from './addons-builds.js';
import { fileNamedForTarget } from './npm-platform.js';
import { choosePrebuild, prebuildFolders } from './prebuilds.js';
import { targets } from './targets.js';
import { addonName, carrier } from './addons-carry.js';
import { installedPackage, label, origin, owningPackage, packageFile, packageLocator } from './addons-packages.js';

export { LibraryTable, addonName, carriedSummary, listLines, mergeLibraries } from './addons-carry.js';

/** @typedef {import('./needed.js').Target} Target */
/** @typedef {import('./addons-carry.js').CarriedFile} CarriedFile */
/** @typedef {import('./addons-packages.js').Package} Package */
/** @typedef {import('esbuild').PluginBuild} PluginBuild */

const NS_ADDON = 'wexil-addon';
// Loaded by bundle-resolve.js as a module that throws node's error.
const NS_ABSENT = absentNamespace;
const NS_GYP = 'wexil-node-gyp-build';
const NS_BINDINGS = 'wexil-bindings';

/**
 * A module that loads the library file `name` from `lib` beside the
 * running runtime. It asks nothing of `require` or `path`, which an ES
 * module bundle does not have, and loads the file as node loads any addon.
 * @param {string} name
 * @param {string} what
 */
export function loaderModule(name, what) {
  return `// ${what.replace(/[\r\n]/g, ' ')}, carried in the runtime's library files.
var exe = process.execPath;
var sep = process.platform === "win32" ? "\\\\" : "/";
var file = exe.slice(0, Math.max(exe.lastIndexOf("/"), exe.lastIndexOf("\\\\"))) + sep + "lib" + sep + ${JSON.stringify(name)};
var carried = { exports: {} };
process.dlopen(carried, file);
module.exports = carried.exports;
`;
}

/**
 * The files an esbuild glob path ("dir/sharp-*-*.node") names.
 * @param {string} pattern
 */
function globMatches(pattern) {
  const dir = path.dirname(pattern);
  if (dir.includes('*')) return [];
  const re = new RegExp(`^${path.basename(pattern).split('*').map((p) => p.replace(/[.+?^${}()|[\]\\]/g, '\\$&')).join('.*')}$`);
  try {
    return fs.readdirSync(dir).filter((n) => re.test(n));
  } catch {
    return [];
  }
}

/**
 * What the hooks of one bundling share.
 * @typedef {object} AddonContext
 * @property {Target} target
 * @property {number | undefined} nodeMajor
 * @property {(name: string, spec: string, fromDir: string, who: string) => Promise<string>} locate
 * @property {(name: string, fromDir: string) => boolean} forTarget whether a platform package
 *   (a dependency of the package in `fromDir`) is the target's
 * @property {(args: { path: string }) => Promise<import('esbuild').OnLoadResult>} loadAddon
 * @property {(dir: string) => void} chose notes a package whose addon the hooks chose, so
 *   its other builds are known never to load on the target
 */

/**
 * A platform package named in the importing package's
 * optionalDependencies: the target's is resolved (installed or fetched);
 * any other platform's is left absent, as npm leaves it on the target, so
 * the package's loader moves on to the next.
 * @param {PluginBuild} build @param {AddonContext} ctx
 */
function platformPackageHooks(build, ctx) {
  build.onResolve({ filter: platformPackage }, async (args) => {
    const m = /** @type {RegExpExecArray} */ (platformPackage.exec(args.path));
    const [, name, subpath = ''] = m;
    if (!args.importer) return undefined;
    const importer = owningPackage(args.importer);
    const spec = importer.json.optionalDependencies?.[name];
    if (typeof spec !== 'string') return undefined;
    ctx.chose(importer.dir);
    if (!ctx.forTarget(name, importer.dir)) return { path: args.path, namespace: NS_ABSENT };
    const dir = await ctx.locate(name, spec, importer.dir, label(importer));
    const pkg = owningPackage(path.join(dir, 'package.json'));
    ctx.chose(pkg.dir);
    const file = packageFile(dir, pkg.json, subpath);
    if (!file) throw new PackError(`the package ${label(pkg)} has no ${quote(subpath || 'main file')} for ${label(importer)}`);
    if (file.endsWith('.node')) return { path: file, namespace: NS_ADDON };
    return { path: file };
  });
}

/**
 * A require() of a .node path, and a .node file esbuild found by itself (a
 * package whose main is one): the file is carried and a loader bundled in
 * its place.
 * @param {PluginBuild} build @param {AddonContext} ctx
 */
function addonFileHooks(build, ctx) {
  build.onResolve({ filter: /\.node$/ }, (args) => {
    let file;
    if (path.isAbsolute(args.path)) file = args.path;
    else if (/^\.\.?[/\\]/.test(args.path)) file = path.resolve(args.resolveDir, args.path);
    else {
      const m = /^((?:@[^/]+\/)?[^/]+)(\/.*)$/.exec(args.path);
      const dir = m && installedPackage(m[1], args.resolveDir);
      file = dir ? path.join(dir, m[2]) : null;
    }
    const absent = () => {
      ctx.chose(owningPackage(/** @type {string} */ (file)).dir);
      return { path: args.path, namespace: NS_ABSENT };
    };
    // A file named for another platform ("crc32.linux-x64-gnu.node",
    // which napi-rs loaders require beside the package when it was
    // built there) is never loaded on the target.
    if (file && !fileNamedForTarget(path.basename(file), ctx.target)) return absent();
    // A computed path ("build/Release/sharp-${platform}.node") that
    // matches no file loads nothing, as under node.
    if (file && file.includes('*') && globMatches(file).length === 0) return absent();
    // A missing file is esbuild's to report, as for any module (only a
    // warning inside try, where packages probe for optional builds).
    if (!file || !fs.existsSync(file)) return undefined;
    return { path: file, namespace: NS_ADDON };
  });
  build.onLoad({ filter: /\.node$/, namespace: 'file' }, (args) => ctx.loadAddon(args));
  build.onLoad({ filter: /.*/, namespace: NS_ADDON }, (args) => ctx.loadAddon(args));
}

/**
 * sharp first tries its own build from source under a computed path
 * (src/build/Release/sharp-${platform}-${version}.node), which esbuild
 * cannot follow; such a build is the host's, never the target's, so those
 * loads fail as they do where sharp was installed from npm. (Its ES
 * module then takes the rewrite every module gets: this hook is the one
 * that loads it.)
 * @param {PluginBuild} build
 */
function sharpSourceBuildHooks(build) {
  build.onLoad({ filter: /[\\/]sharp[\\/](?:dist|lib)[\\/]sharp\.[cm]?js$/ }, async (args) => {
    const source = await fs.promises.readFile(args.path, 'utf8');
    const contents = withFreeRequire(source).replace(/\brequire\(`\.\.\/src\/build\/Release\/[^`]*`\)/g,
      '(function () { var e = new Error("Cannot find module"); e.code = "MODULE_NOT_FOUND"; throw e; })()');
    if (contents === source) return undefined;
    return { contents, loader: 'js', resolveDir: path.dirname(args.path) };
  });
}

/**
 * A module that gives what node-gyp-build gives for one addon file.
 * @param {string} file @param {string} resolveDir
 */
function nodeGypBuildModule(file, resolveDir) {
  return {
    contents: `var file = ${JSON.stringify(file)};\nmodule.exports = function nodeGypBuild() { return require(${JSON.stringify(file)}); };\nmodule.exports.path = function () { return file; };\n`,
    resolveDir,
    loader: /** @type {const} */ ('js'),
  };
}

/**
 * node-gyp-build(dir) loads the prebuild of the package that calls it:
 * the one for the target, chosen now.
 * @param {PluginBuild} build @param {AddonContext} ctx
 */
function nodeGypBuildHooks(build, ctx) {
  build.onResolve({ filter: /^node-gyp-build(?:-optional-packages)?$/ }, (args) => {
    if (!args.importer || args.namespace !== 'file') return undefined;
    return { path: owningPackage(args.importer).dir, namespace: NS_GYP };
  });
  build.onLoad({ filter: /.*/, namespace: NS_GYP }, (args) => {
    const pkg = owningPackage(path.join(args.path, 'package.json'));
    ctx.chose(pkg.dir);
    const folder = `prebuilds/${targets[ctx.target].npm.os}-${targets[ctx.target].npm.cpu}`;
    for (const dir of prebuildFolders(pkg.dir, ctx.target)) {
      const chosen = choosePrebuild(nodeFilesIn(dir), ctx.nodeMajor, ctx.target);
      if (chosen) return nodeGypBuildModule(chosen, pkg.dir);
    }
    const built = nodeFilesIn(path.join(pkg.dir, 'build', 'Release'));
    // A build made on install serves only when it is the target's.
    if (built.length > 0) {
      checkBuiltForTarget(ctx.target, built[0], fs.readFileSync(built[0]), pkg);
      return nodeGypBuildModule(built[0], pkg.dir);
    }
    fail(`the package ${label(pkg)} has no prebuilt addon for ${ctx.target} (nothing that fits in ${folder}/)${ctx.nodeMajor === undefined ? '' : ` for Node.js ${ctx.nodeMajor}`}; use a version of ${pkg.name} that ships one, or pack on ${ctx.target} after building it there`);
  });
}

/**
 * bindings("name") searches the calling package's build folders; the
 * addons found there for the target are all that it can return.
 * @param {PluginBuild} build @param {AddonContext} ctx
 */
function bindingsHooks(build, ctx) {
  build.onResolve({ filter: /^bindings$/ }, (args) => {
    if (!args.importer || args.namespace !== 'file') return undefined;
    return { path: owningPackage(args.importer).dir, namespace: NS_BINDINGS };
  });
  build.onLoad({ filter: /.*/, namespace: NS_BINDINGS }, (args) => {
    const pkg = owningPackage(path.join(args.path, 'package.json'));
    ctx.chose(pkg.dir);
    const found = new Map();
    for (const d of bindingsDirs) {
      for (const f of nodeFilesIn(path.join(pkg.dir, ...d.split('/')))) {
        if (!found.has(path.basename(f))) found.set(path.basename(f), f);
      }
    }
    if (found.size === 0)
      fail(`the package ${label(pkg)} loads its addon through bindings, but has no build of it (nothing in build/Release); install it so it builds, or pack on ${ctx.target} after building it there`);
    for (const f of found.values()) checkBuiltForTarget(ctx.target, f, fs.readFileSync(f), pkg);
    const entries = [...found].map(([base, f]) => `  ${JSON.stringify(base)}: function () { return require(${JSON.stringify(f)}); },`);
    return {
      contents: `var builds = {\n${entries.join('\n')}\n};
module.exports = function bindings(opts) {
  var name = typeof opts === "string" ? opts : opts && opts.bindings;
  if (typeof name !== "string") name = "bindings.node";
  if (name.slice(-5) !== ".node") name += ".node";
  if (!Object.prototype.hasOwnProperty.call(builds, name)) throw new Error("Could not locate the bindings file " + name);
  return builds[name]();
};
`,
      resolveDir: pkg.dir,
      loader: 'js',
    };
  });
}

/**
 * The esbuild plugin that carries native addons for `target`, and the list
 * of what it carried.
 * @param {{ target: Target, projectDir: string, nodeMajor?: number, cacheRoot?: string,
 *   progress?: { note(text: string): void } }} options
 * @returns {{ plugin: import('esbuild').Plugin, carried(): CarriedFile[], addonPackages(): Set<string> }}
 */
export function addonPlugin({ target, projectDir, nodeMajor, cacheRoot = defaultCacheRoot(), progress }) {
  const packages = packageLocator({ projectDir, cacheRoot, progress });
  const forTarget = platformChooser(target, projectDir);
  // A package's own dependencies for the target, where a shared library of
  // its addon may ship (sharp's libvips package).
  // Each is located only when the ones before it did not hold the file.
  const companions = async function* (/** @type {Package} */ pkg) {
    const deps = { ...pkg.json.dependencies, ...pkg.json.optionalDependencies };
    for (const name of Object.keys(deps).sort()) if (forTarget(name, pkg.dir)) yield await packages.locate(name, deps[name], pkg.dir, label(pkg));
  };
  const carrying = carrier({ target, companions });
  /** @type {Map<string, string>} name under which each addon file went in */
  const addonNames = new Map();
  /** @type {Set<string>} the folders of the packages whose addon was chosen */
  const chosen = new Set();

  /** Carries an addon file once and gives the module that loads it. */
  const loadAddon = async (/** @type {{ path: string }} */ args) => {
    const file = args.path;
    const pkg = owningPackage(file);
    chosen.add(pkg.dir);
    let name = addonNames.get(file);
    if (name === undefined) {
      const content = fs.readFileSync(file);
      checkBuiltForTarget(target, file, content, pkg);
      name = addonName(pkg.name, file);
      addonNames.set(file, name);
      await carrying.carry(name, 'addon', file, content, pkg);
    }
    return { contents: loaderModule(name, `The native addon ${origin(pkg, file)}`), loader: /** @type {const} */ ('js') };
  };

  /** @type {AddonContext} */
  const ctx = { target, nodeMajor, locate: packages.locate, forTarget, loadAddon, chose: (dir) => chosen.add(dir) };
  /** @type {import('esbuild').Plugin} */
  const plugin = {
    name: 'wexil-addons',
    setup(build) {
      build.onEnd(() => packages.clear());
      platformPackageHooks(build, ctx);
      addonFileHooks(build, ctx);
      sharpSourceBuildHooks(build);
      nodeGypBuildHooks(build, ctx);
      bindingsHooks(build, ctx);
    },
  };
  return { plugin, carried: carrying.carried, addonPackages: () => chosen };
}
