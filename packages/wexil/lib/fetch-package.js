// @ts-check
// npm packages a pack needs but the project has not installed (another
// target's platform packages of a native addon), fetched through the
// user's own npm as the runtime is, and kept in the packer's cache keyed by
// name and exact version. A kept archive is used again only when its
// SHA-512 is still the one npm vouched for when it was fetched.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { PackError, fail, quote } from './errors.js';
import { npmCommand, npmReason, run } from './fetch-node.js';
import { readTar } from './tar.js';

const MAGIC = 'wexil package cache 1';

/** @param {string} root @param {string} name @param {string} version */
function entryPath(root, name, version) {
  return path.join(root, 'packages', `${name.replace(/^@/, '').replace('/', '+')}@${version}.tgz`);
}

/** The kept archive of name@version when it is whole, else null. */
function lookup(/** @type {string} */ file) {
  let data;
  try {
    data = fs.readFileSync(file);
  } catch {
    return null;
  }
  const nl = data.indexOf(0x0a, MAGIC.length + 1);
  const m = nl > 0 && new RegExp(`^${MAGIC}\\n(sha512-[A-Za-z0-9+/=]+)$`).exec(data.toString('latin1', 0, nl));
  if (!m) return null;
  const tgz = data.subarray(nl + 1);
  return integrity(tgz) === m[1] ? tgz : null;
}

/** @param {Buffer} data */
function integrity(data) {
  return `sha512-${crypto.createHash('sha512').update(data).digest('base64')}`;
}

/** Keeps `tgz`; failing to keep it never fails the pack. */
function store(/** @type {string} */ file, /** @type {Buffer} */ tgz) {
  const tmp = `${file}.tmp-${process.pid}-${crypto.randomBytes(6).toString('hex')}`;
  try {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(tmp, Buffer.concat([Buffer.from(`${MAGIC}\n${integrity(tgz)}\n`, 'latin1'), tgz]), { flag: 'wx' });
    fs.renameSync(tmp, file);
  } catch {
    fs.rmSync(tmp, { force: true });
  }
}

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
  const file = exact ? entryPath(root, name, version) : null;
  const kept = file && lookup(file);
  if (kept) return kept;
  const spec = `${name}@${version}`;
  const [cmd, pre] = npmCommand();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'wexil-fetch-'));
  try {
    progress?.note(`fetching ${spec}`);
    const { err, stdout, stderr } = await run(
      cmd, [...pre, 'pack', spec, '--json', '--loglevel=error', '--pack-destination', work], {});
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
    store(entryPath(root, name, exact ? version : info.version), data);
    return data;
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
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
  let members;
  try {
    members = readTar(zlib.gunzipSync(tgz));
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
    fs.mkdirSync(path.dirname(dest), { recursive: true });
    fs.writeFileSync(dest, m.content);
  }
  if (!fs.existsSync(path.join(dir, 'package.json'))) fail(`the package ${name}@${version} has no package.json`);
  return dir;
}
