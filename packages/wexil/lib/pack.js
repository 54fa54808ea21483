// One pack: read and check every input, compress (the runtime through the
// cache), build the payload, put it into a copy of the launcher, and
// publish the output by renaming a finished temporary file over --out.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import * as cache from './cache.js';
import { fail, quote, reason } from './errors.js';
import { fetchNode } from './fetch-node.js';
import { gzipMember, gzipMemberSync } from './gzip.js';
import { gatherLibraries, readInputFile } from './inputs.js';
import {
  checkRuntimeKind, parseIcon, prepareLauncher, shippedLauncher, targets,
} from './launcher.js';
import { buildPayload, sha256 } from './payload.js';
import { Progress } from './progress.js';
import { ustarArchive } from './tar.js';

// Refuses an --out that cannot name the file to write, before any work.
function checkOut(out) {
  if (out === '' || /[/]$/.test(out) || (path.sep === '\\' && /\\$/.test(out)))
    fail(`the output ${quote(out)} ends with a path separator; name the file to write`);
  let st;
  try {
    st = fs.statSync(out);
  } catch (err) {
    if (err.code !== 'ENOENT') fail(`cannot write the output ${quote(out)}: ${reason(err)}`);
  }
  if (st && !st.isFile()) fail(`the output ${quote(out)} exists and is not a regular file`);
  const dir = path.dirname(path.resolve(out));
  let dst;
  try {
    dst = fs.statSync(dir);
  } catch {
    dst = null;
  }
  if (!dst || !dst.isDirectory()) fail(`the directory of the output ${quote(out)} does not exist`);
}

function blob(gz, content) {
  return { gz, gzDigest: sha256(gz), digest: sha256(content), size: content.length };
}

// The output is written whole to a temporary file beside --out, then
// renamed over it: --out holds either its earlier bytes or the new ones.
function writeTemp(out, parts) {
  const dir = path.dirname(path.resolve(out));
  const tmp = path.join(dir, `.${path.basename(out)}.wexil-${process.pid}-${crypto.randomBytes(4).toString('hex')}`);
  let fd;
  try {
    fd = fs.openSync(tmp, 'wx', 0o755);
    for (const p of parts) {
      let done = 0;
      while (done < p.length) done += fs.writeSync(fd, p, done, p.length - done);
    }
    fs.fsyncSync(fd);
    fs.closeSync(fd);
    fd = undefined;
    // The mode does not depend on the caller's umask.
    fs.chmodSync(tmp, 0o755);
    return tmp;
  } catch (err) {
    if (fd !== undefined) fs.closeSync(fd);
    discard(tmp);
    fail(`cannot write the output ${quote(out)}: ${reason(err)}`);
  }
}

function discard(tmp) {
  try {
    fs.unlinkSync(tmp);
  } catch {}
}

function commit(tmp, out) {
  try {
    fs.renameSync(tmp, out);
  } catch (err) {
    discard(tmp);
    fail(`cannot write the output ${quote(out)}: ${reason(err)}`);
  }
}

// o: options from parsePackArgs. Returns { out, size }.
export async function pack(o, { progress = new Progress(), env = process.env } = {}) {
  const target = o.target;
  const windows = targets[target].os === 'windows';
  checkOut(o.out);
  const launcherFile = o.launcher ?? shippedLauncher(target);
  let launcher;
  try {
    launcher = readInputFile('launcher', launcherFile);
  } catch (err) {
    if (o.launcher === undefined)
      fail(`this wexil package has no launcher for ${target} (${quote(launcherFile)}); give one with --launcher`);
    throw err;
  }
  const image = prepareLauncher(target, launcherFile, launcher);

  let runtime;
  let runtimeName;
  if (o.runtime !== undefined) {
    runtime = readInputFile('runtime', o.runtime);
    runtimeName = o.runtime;
  }
  const bundle = readInputFile('bundle', o.bundle);
  const libs = gatherLibraries(o.libsDir, o.libs, windows);
  const tar = ustarArchive(libs);
  const icon = o.windowsIcon !== undefined ? parseIcon(o.windowsIcon, readInputFile('icon', o.windowsIcon)) : null;
  if (runtime === undefined) {
    const fetched = await fetchNode(target, o.nodeVersion, progress);
    runtime = fetched.data;
    runtimeName = fetched.file;
  }
  checkRuntimeKind(target, runtimeName, runtime);

  const runtimeDigest = sha256(runtime);
  const root = cache.cacheRoot(env);
  let runtimeBlob = cache.lookup(root, runtimeDigest, runtime);
  if (!runtimeBlob) {
    const gz = await gzipMember(runtime, progress.step('compressing the runtime', runtime.length));
    runtimeBlob = { gz, gzDigest: sha256(gz) };
    cache.store(root, runtimeDigest, runtime.length, gz, runtimeBlob.gzDigest);
  }
  const bundleBlob = blob(gzipMemberSync(bundle), bundle);
  const libsBlob = blob(gzipMemberSync(tar), tar);
  const libraryRows = libs.map((l) => ({ name: l.name, size: l.content.length, digest: sha256(l.content), mode: l.mode }));

  const meta = {
    icon,
    productName: o.productName,
    fileVersion: o.fileVersionParts,
    company: o.company,
    description: o.description,
    copyright: o.copyright,
  };
  meta.hasVersionInfo = ['productName', 'fileVersion', 'company', 'description', 'copyright']
    .some((k) => meta[k] !== undefined);
  progress.note('writing');
  const payload = buildPayload({
    target,
    runtime: { ...runtimeBlob, digest: runtimeDigest, size: runtime.length },
    bundle: bundleBlob,
    libraries: libsBlob,
    libraryRows,
    nodeFlags: o.nodeFlags,
  });
  const parts = image(payload, meta);
  const written = { tmp: writeTemp(o.out, parts), size: parts.reduce((n, p) => n + p.length, 0) };
  commit(written.tmp, o.out);
  progress.clear();
  return { out: o.out, size: written.size };
}
