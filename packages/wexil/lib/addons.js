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
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { cacheRoot as defaultCacheRoot } from './cache.js';
import { PackError, fail, quote } from './errors.js';
import { fetchPackage } from './fetch-package.js';
import { windowsNameProblem } from './names.js';
import { BinaryError, binaryKind, isSystemLibrary, neededLibraries } from './needed.js';

/** @typedef {import('./needed.js').Target} Target */
/**
 * @typedef {object} CarriedFile
 * @property {string} name its name among the library files
 * @property {string} source where it was read from (package and path)
 * @property {string} package the npm package it came from, name@version
 * @property {'addon' | 'library'} kind
 * @property {Buffer} content
 * @property {number} mode
 */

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

const NS_ADDON = 'wexil-addon';
const NS_ABSENT = 'wexil-absent';
const NS_GYP = 'wexil-node-gyp-build';
const NS_BINDINGS = 'wexil-bindings';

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
 * The name a file of `pkg` (a package name) is carried under: the package
 * and the file's own name, flattened, so that two packages' "addon.node"
 * never meet.
 * @param {string} pkg
 * @param {string} file
 */
export function addonName(pkg, file) {
  const flat = pkg.replace(/^@/, '').replace('/', '.');
  const scope = pkg.startsWith('@') ? `${flat.slice(0, flat.indexOf('.'))}.` : '';
  const base = path.basename(file);
  const stem = base.replace(/\.node$/, '');
  const last = pkg.slice(pkg.lastIndexOf('/') + 1);
  // A file named for its package ("crc32.linux-x64-gnu.node" in
  // @node-rs/crc32-linux-x64-gnu) says it once.
  const dashed = stem.replaceAll('.', '-');
  if (dashed === last || dashed.startsWith(`${last}-`)) return `${scope}${stem}.node`;
  return `${flat}.${base}`;
}

/**
 * The library table of one pack, checked as it grows: names unique (two
 * different files never share one), and for a Windows target names Windows
 * can hold and that differ in more than letter case.
 */
export class LibraryTable {
  /** @param {Target} target */
  constructor(target) {
    this.target = target;
    /** @type {Map<string, {name: string, origin: string, digest: string}>} */
    this.byKey = new Map();
  }

  /**
   * Adds `name`, from `origin` (words naming where it came from), with
   * `content`; false when the same bytes are already there under that name.
   * @param {string} name
   * @param {string} origin
   * @param {Buffer} content
   */
  add(name, origin, content) {
    const windows = this.target === 'windows-amd64';
    if (windows) {
      const why = windowsNameProblem(name);
      if (why) fail(`the library ${quote(name)} from ${origin} cannot be a file name on windows-amd64: ${why}`);
    }
    const key = windows ? name.toLowerCase() : name;
    const digest = crypto.createHash('sha256').update(content).digest('hex');
    const earlier = this.byKey.get(key);
    if (earlier) {
      if (earlier.name === name && earlier.digest === digest) return false;
      if (earlier.name === name)
        fail(`two different files need the name ${quote(name)} in the libraries: one from ${earlier.origin}, one from ${origin}`);
      fail(`the libraries ${quote(earlier.name)} from ${earlier.origin} and ${quote(name)} from ${origin} differ only in letter case, which windows-amd64 cannot hold apart`);
    }
    this.byKey.set(key, { name, origin, digest });
    return true;
  }
}

// A package.json or another JSON file, or null when it cannot be read.
/** @param {string} file */
export function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

/**
 * The package a file belongs to: the nearest folder above it with a
 * package.json that names a package.
 * @param {string} file
 * @returns {{ dir: string, name: string, version: string, json: any }}
 */
function owningPackage(file) {
  for (let dir = path.dirname(file); ; dir = path.dirname(dir)) {
    const json = readJson(path.join(dir, 'package.json'));
    if (json && typeof json.name === 'string') return { dir, name: json.name, version: String(json.version ?? ''), json };
    if (path.dirname(dir) === dir) return { dir: path.dirname(file), name: path.basename(path.dirname(file)), version: '', json: {} };
  }
}

/** @param {{ name: string, version: string }} p */
export const label = (p) => (p.version ? `${p.name}@${p.version}` : p.name);

/**
 * The folder of an installed package as node would find it from `fromDir`.
 * @param {string} name
 * @param {string} fromDir
 */
function installedPackage(name, fromDir) {
  for (let dir = fromDir; ; dir = path.dirname(dir)) {
    if (path.basename(dir) !== 'node_modules') {
      const candidate = path.join(dir, 'node_modules', name);
      if (fs.existsSync(path.join(candidate, 'package.json'))) return candidate;
    }
    if (path.dirname(dir) === dir) return null;
  }
}

/**
 * The file a `require()` of `subpath` ('' or './x') inside the package at
 * `dir` loads: through the package's "exports" when it has them, else its
 * "main" or the path itself, with node's extensions.
 * @param {string} dir
 * @param {any} json
 * @param {string} subpath
 */
function packageFile(dir, json, subpath) {
  const key = subpath === '' ? '.' : `.${subpath}`;
  const conditions = ['node', 'require', 'default'];
  const pick = (/** @type {any} */ v) => {
    while (v && typeof v === 'object' && !Array.isArray(v)) {
      const c = conditions.find((k) => Object.hasOwn(v, k));
      if (!c) return null;
      v = v[c];
    }
    return typeof v === 'string' ? v : null;
  };
  let rel = null;
  const ex = json.exports;
  if (ex !== undefined && ex !== null) {
    const map = typeof ex === 'string' || Object.keys(ex).some((k) => !k.startsWith('.')) ? { '.': ex } : ex;
    rel = pick(map[key]);
    if (rel === null) return null;
  } else {
    rel = key === '.' ? (json.main ?? 'index.js') : key;
  }
  const base = path.resolve(dir, rel);
  for (const f of [base, `${base}.js`, `${base}.json`, `${base}.node`, path.join(base, 'index.js')]) {
    if (fs.existsSync(f) && fs.statSync(f).isFile()) return f;
  }
  return null;
}

/** The words for a package's files: "bufferutil@4.0.9 (prebuilds/linux-x64/bufferutil.node)". */
function origin(/** @type {{ name: string, version: string, dir: string }} */ pkg, /** @type {string} */ file) {
  return `${label(pkg)} (${path.relative(pkg.dir, file).split(path.sep).join('/')})`;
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
function choosePrebuild(files, target, nodeMajor) {
  const abi = nodeMajor !== undefined ? moduleAbi[/** @type {keyof typeof moduleAbi} */ (nodeMajor)] : undefined;
  const fits = files.map((f) => ({ f, t: prebuildTags(f) })).filter(({ t }) =>
    (t.runtime === '' || t.runtime === 'node') && !t.other &&
    (t.libc === '' || (target === 'linux-amd64' && t.libc === 'glibc')) &&
    (t.abi === 0 || t.abi === abi || t.napi));
  const rank = (/** @type {ReturnType<typeof prebuildTags>} */ t) => (t.abi !== 0 && t.abi === abi ? 2 : 0) + (t.libc ? 1 : 0);
  fits.sort((a, b) => rank(b.t) - rank(a.t) || (a.f < b.f ? -1 : 1));
  return fits[0]?.f;
}

/** @param {string} dir */
function nodeFilesIn(dir) {
  try {
    return fs.readdirSync(dir).filter((n) => n.endsWith('.node')).sort().map((n) => path.join(dir, n))
      .filter((f) => fs.statSync(f).isFile());
  } catch {
    return [];
  }
}

// Where `bindings` looks for a package's addon, below the package.
const bindingsDirs = ['build', 'build/Debug', 'build/Release', 'out/Debug', 'Debug', 'out/Release', 'Release', 'build/default'];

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
 * The esbuild plugin that carries native addons for `target`, and the list
 * of what it carried.
 * @param {{ target: Target, projectDir: string, nodeMajor?: number, cacheRoot?: string,
 *   progress?: { note(text: string): void } }} options
 * @returns {{ plugin: import('esbuild').Plugin, carried(): CarriedFile[] }}
 */
export function addonPlugin({ target, projectDir, nodeMajor, cacheRoot = defaultCacheRoot(), progress }) {
  const where = platforms[target];
  /** @type {(CarriedFile & { origin: string })[]} */
  const files = [];
  /** @type {Set<string>} */
  const seen = new Set();
  /** @type {string | null} */
  let fetchDir = null;
  /** @type {Map<string, Promise<string>>} */
  const fetched = new Map();
  /** @type {Map<string, string>} name under which each addon file went in */
  const addonNames = new Map();

  /**
   * The folder of `name` for the target: installed where node would find it
   * from `fromDir`, else fetched at `version` through npm.
   * @param {string} name @param {string} version @param {string} fromDir
   */
  async function locate(name, version, fromDir) {
    // A fetched package lies outside the project: what it needs is looked
    // for in the project too.
    const installed = installedPackage(name, fromDir) ?? installedPackage(name, path.resolve(projectDir));
    if (installed) return installed;
    const key = `${name}@${version}`;
    let dir = fetched.get(key);
    if (!dir) {
      fetchDir ??= fs.mkdtempSync(path.join(os.tmpdir(), 'wexil-packages-'));
      dir = fetchPackage(cacheRoot, name, version, fetchDir, progress);
      fetched.set(key, dir);
    }
    return dir;
  }

  /**
   * Whether an addon file's name, when it names a platform, names the
   * target's.
   * @param {string} base
   */
  const fileForTarget = (base) => {
    const m = platformFile.exec(base);
    if (!m) return true;
    return where.suffixes.includes(m[1]) || (target === 'windows-amd64' && m[1].startsWith('win32-x64'));
  };

  /** Whether a package's name ends in one of the target's platform suffixes. */
  const forTarget = (/** @type {string} */ name) => where.suffixes.some((s) => name.endsWith(`-${s}`));

  /**
   * Carries `content` (read from `file` of `pkg`) under `name`, then the
   * shared libraries it names that ship with it.
   * @param {string} name @param {'addon' | 'library'} kind @param {string} file @param {Buffer} content
   * @param {{ name: string, version: string, dir: string, json: any }} pkg
   */
  async function carry(name, kind, file, content, pkg) {
    if (seen.has(file)) return;
    seen.add(file);
    // One mode for every carried file (the loader needs only to read it),
    // so the output does not depend on how the package was unpacked.
    files.push({ name, source: file, package: label(pkg), kind, content, mode: 0o644, origin: origin(pkg, file) });
    let needed;
    try {
      needed = neededLibraries(content);
    } catch (err) {
      if (err instanceof BinaryError) fail(`cannot read the native library ${origin(pkg, file)}: ${err.message}`);
      throw err;
    }
    for (const lib of needed) {
      if (isSystemLibrary(target, lib)) continue;
      const found = await shippedLibrary(lib, path.dirname(file), pkg);
      if (!found) continue;
      const libContent = fs.readFileSync(found.file);
      if (binaryKind(libContent).target !== target) continue;
      // Carried under the name the file has, which is the one asked for
      // (on Windows perhaps in another letter case).
      await carry(path.basename(found.file), 'library', found.file, libContent, found.pkg);
    }
  }

  /**
   * The file of the shared library `lib` that ships beside an addon: in its
   * folder, elsewhere in its package, or in one of the package's own
   * dependencies for the target (sharp's libvips package, say). A name
   * found nowhere is the system's to provide.
   * @param {string} lib @param {string} dir
   * @param {{ name: string, version: string, dir: string, json: any }} pkg
   */
  async function shippedLibrary(lib, dir, pkg) {
    const inPackage = (/** @type {string} */ root) => findFile(root, lib, process.platform === 'win32' || target === 'windows-amd64');
    const near = inPackage(dir) ?? inPackage(pkg.dir);
    if (near) return { file: near, pkg };
    const deps = { ...pkg.json.dependencies, ...pkg.json.optionalDependencies };
    for (const name of Object.keys(deps).sort()) {
      if (!forTarget(name)) continue;
      const companionDir = await locate(name, deps[name], pkg.dir);
      const file = inPackage(companionDir);
      if (file) return { file, pkg: owningPackage(path.join(companionDir, 'package.json')) };
    }
    return null;
  }

  /**
   * Refuses an addon file that is not built for the target: the one line
   * says which package, for what it was built and what to do.
   * @param {string} file @param {Buffer} content @param {{ name: string, version: string, dir: string }} pkg
   */
  function checkBuiltForTarget(file, content, pkg) {
    const kind = binaryKind(content);
    if (kind.target === target) return;
    fail(notForTarget(origin(pkg, file), pkg.name, kind, target));
  }

  /** @type {import('esbuild').Plugin} */
  const plugin = {
    name: 'wexil-addons',
    setup(build) {
      build.onEnd(() => {
        if (fetchDir) fs.rmSync(fetchDir, { recursive: true, force: true });
        fetchDir = null;
        fetched.clear();
      });

      // A platform package named in the importing package's
      // optionalDependencies: the target's is resolved (installed or
      // fetched); any other platform's is left absent, as npm leaves it on
      // the target, so the package's loader moves on to the next.
      build.onResolve({ filter: platformPackage }, async (args) => {
        const m = /** @type {RegExpExecArray} */ (platformPackage.exec(args.path));
        const [, name, subpath = ''] = m;
        if (!args.importer) return undefined;
        const importer = owningPackage(args.importer);
        const spec = importer.json.optionalDependencies?.[name];
        if (typeof spec !== 'string') return undefined;
        if (!forTarget(name)) return { path: args.path, namespace: NS_ABSENT };
        const dir = await locate(name, spec, importer.dir);
        const pkg = owningPackage(path.join(dir, 'package.json'));
        const file = packageFile(dir, pkg.json, subpath);
        if (!file) throw new PackError(`the package ${label(pkg)} has no ${quote(subpath || 'main file')} for ${label(importer)}`);
        if (file.endsWith('.node')) return { path: file, namespace: NS_ADDON };
        return { path: file };
      });

      build.onResolve({ filter: /\.node$/ }, (args) => {
        let file;
        if (path.isAbsolute(args.path)) file = args.path;
        else if (/^\.\.?[/\\]/.test(args.path)) file = path.resolve(args.resolveDir, args.path);
        else {
          const m = /^((?:@[^/]+\/)?[^/]+)(\/.*)$/.exec(args.path);
          const dir = m && installedPackage(m[1], args.resolveDir);
          file = dir ? path.join(dir, m[2]) : null;
        }
        // A file named for another platform ("crc32.linux-x64-gnu.node",
        // which napi-rs loaders require beside the package when it was
        // built there) is never loaded on the target.
        if (file && !fileForTarget(path.basename(file))) return { path: args.path, namespace: NS_ABSENT };
        // A computed path ("build/Release/sharp-${platform}.node") that
        // matches no file loads nothing, as under node.
        if (file && file.includes('*') && globMatches(file).length === 0) return { path: args.path, namespace: NS_ABSENT };
        // A missing file is esbuild's to report, as for any module (only a
        // warning inside try, where packages probe for optional builds).
        if (!file || !fs.existsSync(file)) return undefined;
        return { path: file, namespace: NS_ADDON };
      });

      // A .node file esbuild found by itself (a package whose main is one)
      // is an addon as well.
      build.onLoad({ filter: /\.node$/, namespace: 'file' }, (args) => loadAddon(args));
      build.onLoad({ filter: /.*/, namespace: NS_ADDON }, (args) => loadAddon(args));
      const loadAddon = async (/** @type {{ path: string }} */ args) => {
        const file = args.path;
        const pkg = owningPackage(file);
        let name = addonNames.get(file);
        if (name === undefined) {
          const content = fs.readFileSync(file);
          checkBuiltForTarget(file, content, pkg);
          name = addonName(pkg.name, file);
          addonNames.set(file, name);
          await carry(name, 'addon', file, content, pkg);
        }
        return { contents: loaderModule(name, `The native addon ${origin(pkg, file)}`), loader: /** @type {const} */ ('js') };
      };

      build.onLoad({ filter: /.*/, namespace: NS_ABSENT }, (args) => ({
        contents: `var e = new Error(${JSON.stringify(`Cannot find module '${args.path}'`)});
e.code = "MODULE_NOT_FOUND";
throw e;
`,
        loader: 'js',
      }));

      // sharp first tries its own build from source under a computed path
      // (src/build/Release/sharp-${platform}-${version}.node), which esbuild
      // cannot follow; such a build is the host's, never the target's, so
      // those loads fail as they do where sharp was installed from npm.
      build.onLoad({ filter: /[\\/]sharp[\\/](?:dist|lib)[\\/]sharp\.[cm]?js$/ }, async (args) => {
        const source = await fs.promises.readFile(args.path, 'utf8');
        const contents = source.replace(/\brequire\(`\.\.\/src\/build\/Release\/[^`]*`\)/g,
          '(function () { var e = new Error("Cannot find module"); e.code = "MODULE_NOT_FOUND"; throw e; })()');
        if (contents === source) return undefined;
        return { contents, loader: 'js', resolveDir: path.dirname(args.path) };
      });

      // node-gyp-build(dir) loads the prebuild of the package that calls it:
      // the one for the target, chosen now.
      build.onResolve({ filter: /^node-gyp-build(?:-optional-packages)?$/ }, (args) => {
        if (!args.importer || args.namespace !== 'file') return undefined;
        return { path: owningPackage(args.importer).dir, namespace: NS_GYP };
      });
      build.onLoad({ filter: /.*/, namespace: NS_GYP }, (args) => {
        const pkg = owningPackage(path.join(args.path, 'package.json'));
        const folder = `prebuilds/${where.prebuilds}`;
        const prebuilds = nodeFilesIn(path.join(pkg.dir, ...folder.split('/')));
        const chosen = choosePrebuild(prebuilds, target, nodeMajor);
        if (!chosen) {
          const built = nodeFilesIn(path.join(pkg.dir, 'build', 'Release'));
          // A build made on install serves only when it is the target's.
          if (built.length > 0) {
            checkBuiltForTarget(built[0], fs.readFileSync(built[0]), pkg);
            return loadFirst(built);
          }
          fail(`the package ${label(pkg)} has no prebuilt addon for ${target} (nothing that fits in ${folder}/)${nodeMajor === undefined ? '' : ` for Node.js ${nodeMajor}`}; use a version of ${pkg.name} that ships one, or pack on ${target} after building it there`);
        }
        return loadFirst([chosen]);
        function loadFirst(/** @type {string[]} */ list) {
          return {
            contents: `var file = ${JSON.stringify(list[0])};\nmodule.exports = function nodeGypBuild() { return require(${JSON.stringify(list[0])}); };\nmodule.exports.path = function () { return file; };\n`,
            resolveDir: pkg.dir,
            loader: /** @type {const} */ ('js'),
          };
        }
      });

      // bindings("name") searches the calling package's build folders; the
      // addons found there for the target are all that it can return.
      build.onResolve({ filter: /^bindings$/ }, (args) => {
        if (!args.importer || args.namespace !== 'file') return undefined;
        return { path: owningPackage(args.importer).dir, namespace: NS_BINDINGS };
      });
      build.onLoad({ filter: /.*/, namespace: NS_BINDINGS }, (args) => {
        const pkg = owningPackage(path.join(args.path, 'package.json'));
        const found = new Map();
        for (const d of bindingsDirs) {
          for (const f of nodeFilesIn(path.join(pkg.dir, ...d.split('/')))) {
            if (!found.has(path.basename(f))) found.set(path.basename(f), f);
          }
        }
        if (found.size === 0)
          fail(`the package ${label(pkg)} loads its addon through bindings, but has no build of it (nothing in build/Release); install it so it builds, or pack on ${target} after building it there`);
        for (const f of found.values()) checkBuiltForTarget(f, fs.readFileSync(f), pkg);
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
    },
  };

  // esbuild loads modules in parallel, so the files are found in any
  // order; they are checked and listed by name and origin, so which clash
  // is reported and the bytes of the output never depend on timing.
  const carried = () => {
    const table = new LibraryTable(target);
    const sorted = [...files].sort((a, b) => compare(a.name, b.name) || compare(a.origin, b.origin));
    /** @type {CarriedFile[]} */
    const list = [];
    for (const { origin: from, ...f } of sorted) if (table.add(f.name, from, f.content)) list.push(f);
    return list;
  };
  return { plugin, carried };
}

/** @param {string} file */
export function isFile(file) {
  try {
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

/** Byte order of two strings' UTF-8 forms. @param {string} a @param {string} b */
function compare(a, b) {
  return Buffer.compare(Buffer.from(a), Buffer.from(b));
}

/**
 * The file named `name` at or below `root` (not in nested node_modules),
 * the shallowest first; Windows matches names in any letter case.
 * @param {string} root @param {string} name @param {boolean} anyCase
 */
function findFile(root, name, anyCase) {
  const want = anyCase ? name.toLowerCase() : name;
  let level = [root];
  for (let depth = 0; depth < 6 && level.length > 0; depth++) {
    const next = [];
    for (const dir of level) {
      let entries;
      try {
        entries = fs.readdirSync(dir, { withFileTypes: true });
      } catch {
        continue;
      }
      entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
      for (const e of entries) {
        if ((anyCase ? e.name.toLowerCase() : e.name) !== want) continue;
        // A link stands for its file (libfoo.so.1 -> libfoo.so.1.2.3); what
        // is carried is the file's content under the name asked for.
        const file = path.join(dir, e.name);
        if (e.isFile() || (e.isSymbolicLink() && isFile(file))) return file;
      }
      for (const e of entries) if (e.isDirectory() && e.name !== 'node_modules') next.push(path.join(dir, e.name));
    }
    level = next;
  }
  return null;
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
 * The library files of a pack: those given with --libs-dir and --lib, and
 * the carried ones, checked as one table and sorted by name.
 * @param {Target} target
 * @param {{ name: string, mode: number, content: Buffer }[]} given
 * @param {CarriedFile[]} carried
 * @returns {{ name: string, mode: number, content: Buffer }[]}
 */
export function mergeLibraries(target, given, carried) {
  const table = new LibraryTable(target);
  const all = [];
  for (const l of given) if (table.add(l.name, 'the libraries given with --libs-dir or --lib', l.content)) all.push(l);
  for (const c of carried) {
    if (table.add(c.name, `${c.package} (${c.kind === 'addon' ? 'a native addon' : 'a shared library'})`, c.content))
      all.push({ name: c.name, mode: c.mode, content: c.content });
  }
  return all.sort((a, b) => compare(a.name, b.name));
}

/**
 * "3 native addons, 2 shared libraries" for the final line, or '' when
 * nothing was carried.
 * @param {CarriedFile[]} carried
 */
export function carriedSummary(carried) {
  const addons = carried.filter((c) => c.kind === 'addon').length;
  const libraries = carried.length - addons;
  if (carried.length === 0) return '';
  const count = (/** @type {number} */ n, /** @type {string} */ one, /** @type {string} */ many) => `${n} ${n === 1 ? one : many}`;
  return `${count(addons, 'native addon', 'native addons')}, ${count(libraries, 'shared library', 'shared libraries')}`;
}

/**
 * What --list prints: one line per carried file, its kind, its name among
 * the libraries and the package it came from.
 * @param {CarriedFile[]} carried
 */
export function listLines(carried) {
  return carried.map((c) => `${c.kind === 'addon' ? 'addon  ' : 'library'} ${c.name} (${c.package})\n`).join('');
}
