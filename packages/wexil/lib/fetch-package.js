// @ts-check
// npm packages a pack needs but the project has not installed (another
// target's platform packages of a native addon), fetched through the
// user's own npm as the runtime is, only ever by an exact version of the
// npm registry, and proven by the integrity npm itself keeps: the one the
// project's lockfile records for the package, else the registry's own for
// that version. Their archives are kept in the packer's cache by that
// integrity (cache.js). No npm call here runs a script.
import fs from 'node:fs';
import path from 'node:path';
import { lookupPackage, storePackage, temporaryFolder } from './cache.js';
import { fail, quote, reason } from './errors.js';
import { npmCommand, npmPack, npmReason, packageMembers, run } from './fetch-node.js';
import { integrityOf, sha512Integrity } from './integrity.js';
import { compareVersions, exactVersion, isRange, isRegistryArchive, isTag } from './npm-versions.js';
import { onInterrupt, removeTemporary, temporaryName } from './temporary.js';

// How far a package's archive may inflate (fetch-node.js's bound).
export { limits } from './fetch-node.js';

// The longest file name (one path component) that file systems take.
const NAME_MAX = 255;

/**
 * A package to fetch: its registry name, an exact version, the sha512
 * integrity its archive must have and where that integrity comes from.
 * @typedef {{ name: string, version: string, integrity: string, from: 'lockfile' | 'registry' }} Pin
 */

/**
 * What is asked for: the dependency `name` of `who` ("the app",
 * "lcss@1.0.0") by the spec `spec` of its package.json, and what the
 * project's lockfile records where the package would lie, if anything.
 * @typedef {{ name: string, spec: string, who: string, locked?: import('./npm-platform.js').LockedPackage }} Wanted
 */

// The spec the lockfile entry `entry` of `name` names when that is not a
// version of the registry (a link, an alias, a folder, a git repository,
// a URL), else null.
/** @param {string} name @param {import('./npm-platform.js').LockedPackage} entry */
function lockedElsewhere(name, entry) {
  if (entry.link === true) return typeof entry.resolved === 'string' ? entry.resolved : 'a link';
  if (typeof entry.name === 'string' && entry.name !== name) return `npm:${entry.name}@${entry.version ?? ''}`;
  const version = entry.version === undefined ? null : exactVersion(entry.version);
  if (version === null) return entry.version ?? 'no version';
  if (entry.resolved !== undefined && !isRegistryArchive(entry.resolved, version)) return String(entry.resolved);
  return null;
}

/**
 * The exact version and the integrity `wanted` is fetched by: the
 * lockfile's, else the registry's for the exact version the spec names or
 * the newest its range takes in. A spec that is no version of the
 * registry, and a tag no lockfile pins, are refused in one line.
 * @param {Wanted} wanted
 * @param {{ note(text: string): void } | undefined} [progress]
 * @returns {Promise<Pin>}
 */
export async function pinPackage({ name, spec, who, locked }, progress) {
  const exact = exactVersion(spec);
  if (exact === null && !isRange(spec) && !isTag(spec))
    fail(`the platform package ${quote(name)} of ${who} is asked for as ${quote(spec)}, which names no version in the npm registry; the packer fetches only registry versions`);
  if (locked) {
    const elsewhere = lockedElsewhere(name, locked);
    if (elsewhere !== null)
      fail(`the platform package ${quote(name)} of ${who} is locked to ${quote(elsewhere)}, which names no version in the npm registry; the packer fetches only registry versions`);
    const version = /** @type {string} */ (exactVersion(/** @type {string} */ (locked.version)));
    const integrity = sha512Integrity(locked.integrity);
    if (integrity !== null) return { name, version, integrity, from: 'lockfile' };
    return registryPin(name, version, progress);
  }
  if (exact === null && !isRange(spec))
    fail(`the platform package ${quote(name)} of ${who} is asked for by the tag ${quote(spec)}, and no lockfile records the version it stood for; the packer fetches only registry versions`);
  return registryPin(name, exact ?? spec, progress);
}

/**
 * The newest version of `name` that `spec` (an exact version or a range)
 * takes in, with the integrity the registry records for its archive, from
 * `npm view`.
 * @param {string} name @param {string} spec
 * @param {{ note(text: string): void } | undefined} progress
 * @returns {Promise<Pin>}
 */
async function registryPin(name, spec, progress) {
  const asked = `${name}@${spec}`;
  const npmFound = npmCommand();
  if (!npmFound) fail(`npm is needed to fetch ${asked}, and none was found`);
  const [cmd, pre] = npmFound;
  progress?.note(`asking the npm registry for ${asked}`);
  const { err, stdout, stderr } = await run(
    cmd, [...pre, 'view', asked, 'version', 'dist.integrity', '--json', '--ignore-scripts', '--loglevel=error']);
  if (err) {
    if (/** @type {any} */ (err).code === 'ENOENT') fail(`npm is needed to fetch ${asked}, and none was found`);
    fail(`cannot find ${asked} in the npm registry: ${npmReason(stderr) || 'npm view failed'}`);
  }
  /** @type {unknown} */
  let answer;
  try {
    answer = stdout.trim() === '' ? [] : JSON.parse(stdout);
  } catch {
    fail(`cannot find ${asked} in the npm registry: npm view gave no JSON`);
  }
  const found = (Array.isArray(answer) ? answer : [answer])
    .map((v) => ({ version: typeof v?.version === 'string' ? exactVersion(v.version) : null, integrity: v?.['dist.integrity'] }))
    .filter((v) => v.version !== null)
    .sort((a, b) => compareVersions(/** @type {string} */ (a.version), /** @type {string} */ (b.version)));
  const newest = found.at(-1);
  if (!newest) fail(`no version of ${name} in the npm registry matches ${quote(spec)}`);
  const version = /** @type {string} */ (newest.version);
  const integrity = sha512Integrity(newest.integrity);
  if (integrity === null) fail(`the npm registry records no sha512 integrity for ${name}@${version}, so its archive cannot be proven`);
  return { name, version, integrity, from: 'registry' };
}

/**
 * The archive of `pin` from the cache when it holds bytes of that
 * integrity, else fetched with `npm pack`, proven and kept.
 * @param {string} root the packer's cache directory
 * @param {Pin} pin
 * @param {{ note(text: string): void } | undefined} progress
 */
async function packageArchive(root, pin, progress) {
  const kept = lookupPackage(root, pin.integrity);
  if (kept) return kept;
  const spec = `${pin.name}@${pin.version}`;
  const data = await npmPack(root, spec, progress);
  const actual = integrityOf(data);
  if (actual !== pin.integrity) {
    const whose = pin.from === 'lockfile' ? "the project's lockfile records" : 'the npm registry records';
    fail(`the archive of ${spec} does not have the integrity ${whose}: expected ${pin.integrity}, got ${actual}`);
  }
  storePackage(root, data);
  return data;
}

/**
 * Unpacks the package `pin` names into a new directory under `into` and
 * returns the package's directory (holding its package.json).
 * @param {string} root
 * @param {Pin} pin
 * @param {string} into
 * @param {{ note(text: string): void } | undefined} [progress]
 */
export async function fetchPackage(root, pin, into, progress) {
  const { name, version } = pin;
  const tgz = await packageArchive(root, pin, progress);
  const members = packageMembers(tgz, `${name}@${version}`);
  const dir = fs.mkdtempSync(path.join(into, 'package-'));
  for (const m of members) {
    if (m.type !== '0' && m.type !== '\0') continue;
    // npm's archives hold everything under one top folder, "package/" for
    // most; a member that would land outside the directory is refused.
    const rel = m.path.split('/').slice(1).join('/');
    const dest = path.resolve(dir, rel);
    if (!rel || !dest.startsWith(dir + path.sep) || rel.split('/').includes('..'))
      fail(`the package ${name}@${version} holds a file outside its folder: ${quote(m.path)}`);
    if (rel.split('/').some((part) => Buffer.byteLength(part) > NAME_MAX))
      fail(`the package ${name}@${version} holds a file name longer than ${NAME_MAX} bytes: ${quote(m.path)}`);
    try {
      fs.mkdirSync(path.dirname(dest), { recursive: true });
      fs.writeFileSync(dest, m.content);
      // The archive's mode, as the payload records modes: an executable
      // (esbuild's own binary in its platform package) stays one.
      fs.chmodSync(dest, m.mode & 0o100 ? 0o755 : 0o644);
    } catch (e) {
      // A path too long for this system, a file where the archive has a
      // folder: the package cannot be unpacked here.
      fail(`cannot unpack the package ${name}@${version}: ${quote(m.path)}: ${reason(e)}`);
    }
  }
  if (!fs.existsSync(path.join(dir, 'package.json'))) fail(`the package ${name}@${version} has no package.json`);
  return dir;
}

/**
 * The packages one pack fetches through npm, each unpacked once into a
 * folder of the pack's own in the packer's temporary folder, removed by
 * `close`.
 */
export class PackageFetcher {
  /** @param {string} cacheRoot @param {{ note(text: string): void } | undefined} progress */
  constructor(cacheRoot, progress) {
    this.cacheRoot = cacheRoot;
    this.progress = progress;
    /** @type {string | null} */
    this.dir = null;
    /** @type {(() => void) | null} */
    this.forget = null;
    /** @type {Map<string, Promise<string>>} */
    this.unpacked = new Map();
  }

  /** The folder of the package `wanted` names, unpacked. @param {Wanted} wanted */
  fetch(wanted) {
    const key = JSON.stringify([wanted.name, wanted.spec, wanted.locked?.version, wanted.locked?.integrity, wanted.locked?.resolved]);
    let dir = this.unpacked.get(key);
    if (!dir) {
      dir = pinPackage(wanted, this.progress).then((pin) => {
        if (!this.dir) {
          const made = temporaryName(temporaryFolder(this.cacheRoot), 'packages');
          fs.mkdirSync(made, { mode: 0o700 });
          this.dir = made;
          this.forget = onInterrupt(() => removeTemporary(made));
        }
        return fetchPackage(this.cacheRoot, pin, this.dir, this.progress);
      });
      this.unpacked.set(key, dir);
    }
    return dir;
  }

  close() {
    if (this.dir) removeTemporary(this.dir);
    this.forget?.();
    this.dir = null;
    this.forget = null;
    this.unpacked.clear();
  }
}
