// @ts-check
// npm packages a pack needs but the project has not installed (another
// target's platform packages of a native addon), fetched through the
// user's own npm as the runtime is, and their archives kept in the
// packer's cache beside the fetched runtimes, by name and exact version,
// used again only while their digest holds.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { lookupFetched, storeFetched } from './cache.js';
import { PackError, fail, quote, reason } from './errors.js';
import { npmCommand, npmReason, run } from './fetch-node.js';
import { readTar } from './tar.js';
import { removeTemporary } from './temporary.js';

// How far a package's archive may inflate: a few kilobytes of gzip can
// stand for gigabytes, held in memory whole. Set low by the tests.
export const limits = { inflated: 1 << 30 };

// The longest file name (one path component) that file systems take.
const NAME_MAX = 255;

// The archive is kept as the member "package.tgz" of the package.
const ARCHIVE = 'package.tgz';

// Whether npm takes `version` (a dependency's spec) from the registry: a
// version, a range or a tag, not a path, a git repository, a URL or an
// alias ("file:", "github:", "npm:", "user/repo", "./x").
/** @param {string} version */
const fromRegistry = (version) => !/[:/\\]/.test(version);

/**
 * The archive of `name@version` from the cache, else fetched with `npm pack`
 * (which checks the registry's integrity) and kept.
 * @param {string} root the packer's cache directory
 * @param {string} name
 * @param {string} version an exact version or a range npm resolves
 * @param {{ note(text: string): void } | undefined} progress
 */
async function packageArchive(root, name, version, progress) {
  const exact = /^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?$/.test(version);
  const kept = exact ? lookupFetched(root, name, version, ARCHIVE) : null;
  if (kept) return kept.data;
  const spec = `${name}@${version}`;
  const npmFound = npmCommand();
  if (!npmFound) fail(`npm is needed to fetch ${spec}, and none was found`);
  const [cmd, pre] = npmFound;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'wexil-fetch-'));
  try {
    progress?.note(`fetching ${spec}`);
    const { err, stdout, stderr } = await run(
      // A spec from a package.json may name a folder, a git repository or
      // a URL, whose prepack and prepare scripts npm would run here.
      cmd, [...pre, 'pack', spec, '--json', '--ignore-scripts', '--loglevel=error', '--pack-destination', work]);
    if (err) {
      if (/** @type {any} */ (err).code === 'ENOENT') fail(`npm is needed to fetch ${spec}, and none was found`);
      fail(`cannot fetch ${spec} from the npm registry: ${npmReason(stderr) || 'npm pack failed'}`);
    }
    let info;
    try {
      info = JSON.parse(String(stdout))[0];
    } catch {
      info = undefined;
    }
    const tgz = typeof info?.filename === 'string' ? path.join(work, path.basename(info.filename)) : '';
    if (!tgz || !fs.existsSync(tgz)) fail(`cannot fetch ${spec} from the npm registry: npm pack wrote no archive`);
    const data = fs.readFileSync(tgz);
    // Kept only what the registry gave: a folder's, a repository's or a
    // URL's package names its own version, and kept under it it would be
    // served to every other project that asks the registry for that exact
    // version.
    const fetchedVersion = exact ? version : info?.version;
    if (fromRegistry(version) && typeof fetchedVersion === 'string')
      storeFetched(root, name, fetchedVersion, ARCHIVE, data);
    return data;
  } finally {
    removeTemporary(work);
  }
}

/**
 * Unpacks `name@version` into a new directory under `into` and returns the
 * package's directory (holding its package.json).
 * @param {string} root
 * @param {string} name
 * @param {string} version
 * @param {string} into
 * @param {{ note(text: string): void } | undefined} [progress]
 */
export async function fetchPackage(root, name, version, into, progress) {
  const tgz = await packageArchive(root, name, version, progress);
  let tar;
  try {
    tar = zlib.gunzipSync(tgz, { maxOutputLength: limits.inflated });
  } catch (e) {
    if (/** @type {NodeJS.ErrnoException} */ (e).code === 'ERR_BUFFER_TOO_LARGE')
      fail(`the package ${name}@${version} inflates to more than ${limits.inflated} bytes`);
    throw new PackError(`the package ${name}@${version} is not a readable archive: ${/** @type {Error} */ (e).message}`);
  }
  let members;
  try {
    members = readTar(tar);
  } catch (e) {
    throw new PackError(`the package ${name}@${version} is not a readable archive: ${/** @type {Error} */ (e).message}`);
  }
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
 * The packages one pack fetches through npm, each unpacked once (by name
 * and spec) into a folder of the pack's own, removed by `close`.
 */
export class PackageFetcher {
  /** @param {string} cacheRoot @param {{ note(text: string): void } | undefined} progress */
  constructor(cacheRoot, progress) {
    this.cacheRoot = cacheRoot;
    this.progress = progress;
    /** @type {string | null} */
    this.dir = null;
    /** @type {Map<string, Promise<string>>} */
    this.unpacked = new Map();
  }

  /** The folder of `name` at `spec`, unpacked. @param {string} name @param {string} spec */
  fetch(name, spec) {
    const key = `${name}@${spec}`;
    let dir = this.unpacked.get(key);
    if (!dir) {
      this.dir ??= fs.mkdtempSync(path.join(os.tmpdir(), 'wexil-packages-'));
      dir = fetchPackage(this.cacheRoot, name, spec, this.dir, this.progress);
      this.unpacked.set(key, dir);
    }
    return dir;
  }

  close() {
    if (this.dir) fs.rmSync(this.dir, { recursive: true, force: true });
    this.dir = null;
    this.unpacked.clear();
  }
}
