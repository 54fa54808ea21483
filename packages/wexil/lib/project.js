// @ts-check
// What to pack, from three places, each over the next: the flags, the
// "wexil" field of the project's package.json (the flags' names without
// their dashes), and the defaults a JavaScript developer expects of a
// project: the entry from "bin" or "main", the output named after the
// package, the host's target and the Node.js version running the packer.
import fs from 'node:fs';
import path from 'node:path';
import { fail, quote, reason } from './errors.js';
import { checkRuntimeOptions } from './payload.js';
import { targetList, targetNames, targets } from './targets.js';

/** @typedef {import('./targets.js').Target} Target */

/**
 * @typedef {object} PackOptions
 * @property {import('./targets.js').Target} target
 * @property {string} [runtime]
 * @property {string} [nodeVersion] a version or its prefix (22, 22.23, 22.23.3)
 * @property {string} [entry]
 * @property {string} [bundle]
 * @property {'files' | 'bundle'} mode the app as its files (the tree of
 *   `appDir`) or as one bundle (of `entry`, or `bundle` as it is)
 * @property {string} [appDir] in files mode, the folder whose files are
 *   carried (relative to projectDir); `entry` is then a path inside it
 * @property {string[]} [outs] every output of the run, resolved: never
 *   carried from the app directory
 * @property {string} projectDir where the entry's imports are resolved
 * @property {string} [libsDir]
 * @property {string[]} libs
 * @property {string[]} nodeFlags
 * @property {string} out
 * @property {boolean} [makeOutDir] whether the output's directory is made
 *   when missing (the output a project names for itself)
 * @property {string} [launcher]
 * @property {boolean} [stripRuntimeSymbols]
 * @property {boolean} [list] print each carried addon and library
 * @property {string} [windowsIcon]
 * @property {string} [productName]
 * @property {string} [fileVersion]
 * @property {number[]} [fileVersionParts]
 * @property {string} [company]
 * @property {string} [description]
 * @property {string} [copyright]
 */

// A version as version managers take it: a major, a major and minor, or all
// three, with or without a "v".
export const VERSION_SPEC = /^v?(\d+)(?:\.(\d+))?(?:\.(\d+))?$/;

const windowsOnly = ['windowsIcon', 'productName', 'fileVersion', 'company', 'description', 'copyright'];


/** The target this host runs (by node's names for its system and processor), or undefined. */
export function hostTarget(platform = process.platform, arch = process.arch) {
  return targetNames.find((t) => targets[t].npm.os === platform && targets[t].npm.cpu === arch);
}

/**
 * The project's package.json, or null when `dir` has none.
 * @param {string} dir
 * @returns {Record<string, any> | null}
 */
function readPackageJson(dir) {
  const file = path.join(dir, 'package.json');
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (err) {
    if (/** @type {NodeJS.ErrnoException} */ (err).code === 'ENOENT') return null;
    fail(`cannot read ${quote(file)}: ${reason(err)}`);
  }
  let pkg;
  try {
    pkg = JSON.parse(text);
  } catch (err) {
    fail(`cannot read ${quote(file)}: ${/** @type {Error} */ (err).message}`);
  }
  if (pkg === null || typeof pkg !== 'object' || Array.isArray(pkg)) fail(`${quote(file)} does not hold an object`);
  return pkg;
}

/**
 * The "wexil" field as options, checked against the flags' names and kinds.
 * @param {unknown} field
 * @param {Map<string, { key: string, kind: string }>} options
 * @returns {Record<string, any>}
 */
function configOptions(field, options) {
  if (field === undefined) return {};
  const where = 'the "wexil" field of package.json';
  if (field === null || typeof field !== 'object' || Array.isArray(field)) fail(`${where} is not an object`);
  /** @type {Record<string, any>} */
  const o = {};
  for (const [name, value] of Object.entries(field)) {
    const option = options.get(`--${name}`);
    if (!option) fail(`unknown option ${quote(name)} in ${where}`);
    const { key, kind } = option;
    const isString = (/** @type {unknown} */ v) => typeof v === 'string';
    if (kind === 'switch') {
      if (typeof value !== 'boolean') fail(`option ${quote(name)} in ${where} is not true or false`);
      if (value) o[key] = true;
    } else if (kind === 'many') {
      const list = Array.isArray(value) ? value : [value];
      if (!list.every(isString)) fail(`option ${quote(name)} in ${where} is not a string or a list of strings`);
      o[key] = list;
    } else {
      if (!isString(value)) fail(`option ${quote(name)} in ${where} is not a string`);
      o[key] = value;
    }
  }
  return o;
}

/**
 * The entry a package names: its one "bin" (or the one named after the
 * package, when there are several), else its "main".
 * @param {Record<string, any>} pkg
 */
function packageEntry(pkg) {
  const bin = pkg.bin;
  if (typeof bin === 'string') return bin;
  if (bin && typeof bin === 'object') {
    const files = Object.values(bin).filter((v) => typeof v === 'string');
    if (files.length === 1) return files[0];
    const own = typeof pkg.name === 'string' ? bin[unscoped(pkg.name)] : undefined;
    if (typeof own === 'string') return own;
    if (files.length > 1)
      fail('package.json has several "bin" entries; name the one to pack with --entry or "entry" in its "wexil" field');
  }
  if (typeof pkg.main === 'string') return pkg.main;
  return undefined;
}

const unscoped = (/** @type {string} */ name) => name.replace(/^@[^/]*\//, '');

/**
 * @param {Record<string, any>} flags from parseFlags
 * @param {{ cwd?: string, nodeVersion?: string, host?: string,
 *           options?: Map<string, { key: string, kind: string }> }} context
 * @returns {PackOptions[]}
 */
export function packPlans(flags, context = {}) {
  const cwd = context.cwd ?? process.cwd();
  const options = context.options ?? new Map();
  const flagNames = new Map([...options].map(([flag, { key }]) => [key, flag]));
  // An option's name as the user wrote it: a flag, or a name in the field.
  const flagOf = (/** @type {string} */ key, /** @type {string} */ from) => {
    const flag = flagNames.get(key) ?? key;
    return from === 'config' ? quote(flag.slice(2)) : flag;
  };
  const pkg = readPackageJson(cwd);
  const config = configOptions(pkg?.wexil, options);

  // Either of two alternatives from the flags displaces the other from the
  // field too: `--bundle` in a project whose field names an entry packs
  // that bundle.
  /** @type {Record<string, string>} */
  const source = {};
  for (const key of Object.keys(config)) source[key] = 'config';
  const alternatives = [['entry', 'bundle'], ['appDir', 'bundle'], ['runtime', 'nodeVersion']];
  for (const [a, b] of alternatives) {
    if (flags[a] !== undefined || flags[b] !== undefined) {
      delete config[a];
      delete config[b];
    }
  }
  // A bundle of one's own has no mode, and bundling has no app directory:
  // the field's give way to such flags.
  if (flags.bundle !== undefined) delete config.mode;
  if (flags.mode === 'bundle') delete config.appDir;
  /** @type {Record<string, any>} */
  const o = { ...config, ...flags };
  for (const key of Object.keys(flags)) source[key] = 'flags';
  for (const [a, b] of alternatives) {
    if (o[a] !== undefined && o[b] !== undefined)
      fail(`give either ${flagOf(a, source[a])} or ${flagOf(b, source[b])}, not both`);
  }
  const mode = packMode(o, source, flagOf);

  // The defaults.
  const list = o.targets ?? [];
  if (list.length === 0) {
    const host = context.host ?? hostTarget();
    if (!host) fail('missing option --target');
    list.push(host);
  }
  for (const t of list) {
    if (!Object.hasOwn(targets, t)) fail(`unknown target ${quote(t)} (expected ${targetList()})`);
  }
  const twice = list.find((/** @type {string} */ t, /** @type {number} */ i) => list.indexOf(t) !== i);
  if (twice) fail(`target ${quote(twice)} given twice`);
  // The app as its files: the project's folder unless --app-dir names
  // another; the entry and the output's name then come from its own
  // package.json.
  if (mode === 'files' && o.appDir === undefined) {
    if (!pkg)
      fail('no package.json here: the app is packed as its package\'s files; run in the project\'s folder, name it with --app-dir, or bundle the entry with --mode bundle');
    o.appDir = '.';
  }
  const appPkg = o.appDir === '.' ? pkg : o.appDir !== undefined ? readPackageJson(path.resolve(cwd, o.appDir)) : null;
  if (o.appDir !== undefined && !appPkg) fail(`the app directory ${quote(o.appDir)} has no package.json`);
  if (appPkg && o.entry === undefined) {
    o.entry = packageEntry(appPkg);
    if (o.entry === undefined && appPkg === pkg)
      fail('package.json names no entry; give --entry, or "bin" or "main" in package.json');
    if (o.entry === undefined)
      fail(`the package.json of the app directory ${quote(o.appDir)} names no entry; give --entry, or "bin" or "main" there`);
  }
  if (o.entry === undefined && o.bundle === undefined) {
    if (!pkg) fail('missing option --entry (or --bundle)');
    o.entry = packageEntry(pkg);
    if (o.entry === undefined)
      fail('package.json names no entry; give --entry, or "bin" or "main" in package.json');
  }
  if (o.out === undefined) {
    const named = pkg ?? appPkg;
    if (!named) fail('missing option --out');
    if (typeof named.name !== 'string' || unscoped(named.name) === '')
      fail('package.json has no "name" to name the output after; give --out');
    o.out = unscoped(named.name);
    source.out = 'default';
  }
  if (o.runtime === undefined && o.nodeVersion === undefined)
    o.nodeVersion = context.nodeVersion ?? process.versions.node;
  if (o.nodeVersion !== undefined) {
    const m = VERSION_SPEC.exec(o.nodeVersion);
    if (!m)
      fail(`invalid ${flagOf('nodeVersion', source.nodeVersion)} ${quote(o.nodeVersion)} (expected a version such as 22, 22.23 or 22.23.3)`);
    o.nodeVersion = o.nodeVersion.replace(/^v/, '');
  }
  for (const key of ['runtime', 'launcher']) {
    if (o[key] !== undefined && list.length > 1)
      fail(`option ${flagOf(key, source[key])} names a file of one target, but ${list.length} targets are to be packed`);
  }

  // Options of one target are an error only when no target takes them; the
  // field's, when the flags chose other targets, are left aside.
  const onlyFor = (/** @type {'linux' | 'windows'} */ os, /** @type {string[]} */ keys) => {
    if (list.some((/** @type {Target} */ t) => targets[t].os === os)) return;
    const some = targetNames.filter((t) => targets[t].os === os);
    const words = some.length === 1 ? `the ${some[0]} target` : `the targets ${some.join(' and ')}`;
    for (const k of keys) {
      if (o[k] === undefined) continue;
      if (source[k] === 'config' && flags.targets !== undefined) delete o[k];
      else fail(`option ${flagOf(k, source[k])} is for ${words} only`);
    }
  };
  onlyFor('windows', windowsOnly);
  onlyFor('linux', ['stripRuntimeSymbols']);
  checkRuntimeOptions(o.nodeFlags ?? []);
  if (o.fileVersion !== undefined) {
    const m = /^(\d{1,5})(?:\.(\d{1,5}))?(?:\.(\d{1,5}))?(?:\.(\d{1,5}))?$/.exec(o.fileVersion);
    const parts = m ? m.slice(1).map((p) => (p === undefined ? 0 : Number(p))) : [];
    if (!m || parts.some((p) => p > 65535))
      fail(`invalid ${flagOf('fileVersion', source.fileVersion)} ${quote(o.fileVersion)} (expected up to four numbers below 65536, such as 1.2.3.4)`);
    o.fileVersionParts = parts;
  }

  const plans = list.map((/** @type {Target} */ target) => {
    const windows = targets[target].os === 'windows';
    /** @type {PackOptions} */
    const plan = {
      ...o, target, mode, projectDir: cwd, libs: o.libs ?? [], nodeFlags: o.nodeFlags ?? [], out: outFor(o.out, target, list.length, source.out),
      // As a build tool makes its "dist", but never for a flag's typo.
      makeOutDir: source.out === 'config',
    };
    delete /** @type {Record<string, any>} */ (plan).targets;
    if (!windows) for (const k of [...windowsOnly, 'fileVersionParts']) delete /** @type {Record<string, any>} */ (plan)[k];
    if (targets[target].os !== 'linux') delete plan.stripRuntimeSymbols;
    return plan;
  });
  for (const [i, a] of plans.entries()) {
    const b = plans.slice(i + 1).find((/** @type {PackOptions} */ p) => p.out === a.out);
    if (b) fail(`the targets ${a.target} and ${b.target} would both be written to ${quote(a.out)}`);
  }
  if (o.appDir !== undefined) {
    const outs = plans.map((/** @type {PackOptions} */ p) => path.resolve(cwd, p.out));
    for (const p of plans) p.outs = outs;
  }
  return plans;
}

// How the app is carried: as its files unless bundling is asked for;
// `--bundle`, a file bundled already, is packed as it is.
/**
 * @param {Record<string, any>} o
 * @param {Record<string, string>} source
 * @param {(key: string, from: string) => string} flagOf
 * @returns {'files' | 'bundle'}
 */
function packMode(o, source, flagOf) {
  if (o.mode !== undefined && o.mode !== 'files' && o.mode !== 'bundle')
    fail(`invalid ${flagOf('mode', source.mode)} ${quote(o.mode)} (expected files or bundle)`);
  if (o.bundle !== undefined) {
    if (o.mode === 'files') fail(`give either ${flagOf('mode', source.mode)} files or ${flagOf('bundle', source.bundle)}, not both`);
    return 'bundle';
  }
  if (o.mode === 'bundle' && o.appDir !== undefined)
    fail(`${flagOf('appDir', source.appDir)} carries the app as its files; it cannot go with ${flagOf('mode', source.mode)} bundle`);
  return o.mode ?? 'files';
}

// One target's output: an --out flag for a single target as given, else
// the name (from the field, or the package's) with the target's ending
// (".exe" for Windows, "-arm64" for linux-arm64) unless it has it already,
// since the field serves every target the flags may choose.
function outFor(/** @type {string} */ out, /** @type {Target} */ target, /** @type {number} */ count,
  /** @type {string} */ from) {
  const suffix = targets[target].outSuffix;
  if (out.toLowerCase().endsWith(suffix.toLowerCase())) return out;
  return count > 1 || from !== 'flags' ? `${out}${suffix}` : out;
}
