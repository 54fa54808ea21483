// One pack: read and check every input, compress (the runtime through the
// cache), build the payload, put it into a copy of the launcher, and
// publish the output by renaming a finished temporary file over --out.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import * as cache from './cache.js';
import { sha256 } from './digest.js';
import { ElfError, stripSymbols } from './elf-strip.js';
import { fail, quote, reason } from './errors.js';
import { fetchNode } from './fetch-node.js';
import { crc32, gzipMember, gzipMemberSync, sliceSize } from './gzip.js';
import { gatherLibraries, inputSlices, readInputFile } from './inputs.js';
import { checkRuntimeKind, parseIcon, prepareLauncher, shippedLauncher } from './launcher.js';
import { buildPayload, payloadLayout } from './payload.js';
import { Progress } from './progress.js';
import { targets } from './targets.js';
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

// What the pack needs of a runtime file before compressing it: its size,
// digest, CRC-32 and first slice, read in slices into one buffer (never
// the whole file at once, which costs far more than the reading).
function scanRuntime(file) {
  const hash = crypto.createHash('sha256');
  let size = 0;
  let crc = 0;
  let head = null;
  for (const slice of inputSlices('runtime', file, sliceSize)) {
    head ??= Buffer.from(slice);
    hash.update(slice);
    crc = crc32(slice, crc);
    size += slice.length;
  }
  return { size, digest: hash.digest('hex'), crc, head: head ?? Buffer.alloc(0) };
}

// The runtime file's slices for the compressor, read again; refuses a file
// that no longer has the size and CRC-32 it was scanned with.
function runtimeSlices(file, scan) {
  const it = inputSlices('runtime', file, sliceSize, { fresh: true });
  let size = 0;
  let crc = 0;
  const next = () => {
    const r = it.next();
    if (!r.done) {
      size += r.value.length;
      crc = crc32(r.value, crc);
      return r.value;
    }
    if (size !== scan.size || crc !== scan.crc)
      fail(`cannot read the runtime ${quote(file)}: the file changed while it was read`);
    return null;
  };
  return { next, close: () => it.return() };
}

function stripRuntime(file, data) {
  try {
    return stripSymbols(data);
  } catch (err) {
    if (err instanceof ElfError) fail(`cannot strip the runtime ${quote(file)}: ${err.message}`);
    throw err;
  }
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

  // The runtime is scanned in slices, or held whole (`data`) when it is
  // fetched or is to be stripped.
  let runtime;
  let data;
  let runtimeName;
  if (o.runtime !== undefined) {
    if (o.stripRuntimeSymbols) data = readInputFile('runtime', o.runtime);
    else runtime = scanRuntime(o.runtime);
    runtimeName = o.runtime;
  }
  const bundle = readInputFile('bundle', o.bundle);
  const libs = gatherLibraries(o.libsDir, o.libs, windows);
  const tar = ustarArchive(libs);
  const icon = o.windowsIcon !== undefined ? parseIcon(o.windowsIcon, readInputFile('icon', o.windowsIcon)) : null;
  if (runtime === undefined && data === undefined) {
    const fetched = await fetchNode(target, o.nodeVersion, progress);
    data = fetched.data;
    runtimeName = fetched.file;
  }
  checkRuntimeKind(target, runtimeName, runtime?.head ?? data);
  if (data !== undefined) {
    // What is embedded is what is hashed and cached, so a stripped runtime
    // has a cache entry of its own.
    if (o.stripRuntimeSymbols) data = stripRuntime(runtimeName, data);
    runtime = { size: data.length, digest: sha256(data), crc: crc32(data), head: data, data };
  }

  const runtimeDigest = runtime.digest;
  const root = cache.cacheRoot(env);
  const bundleBlob = blob(gzipMemberSync(bundle), bundle);
  const libsBlob = blob(gzipMemberSync(tar), tar);
  const libraryRows = libs.map((l) => ({ name: l.name, size: l.content.length, digest: sha256(l.content), mode: l.mode }));
  // For Windows the payload is one buffer (resedit takes it whole): a
  // cached runtime is read straight into its place there.
  let into;
  let place;
  if (windows) {
    const layout = (n) => payloadLayout({
      target, gzSizes: [n, bundleBlob.gz.length, libsBlob.gz.length], libraryRows, nodeFlags: o.nodeFlags,
    });
    const { offsets } = layout(0);
    place = (n) => {
      into = new ArrayBuffer(layout(n).size);
      return Buffer.from(into, offsets[0], n);
    };
  }
  let runtimeBlob = cache.lookup(root, runtimeDigest, runtime.size, runtime.crc, place);
  if (!runtimeBlob) {
    into = undefined;
    const onProgress = progress.step('compressing the runtime', runtime.size);
    let gz;
    if (runtime.data) {
      gz = await gzipMember(runtime.data, onProgress);
    } else {
      const slices = runtimeSlices(o.runtime, runtime);
      try {
        gz = await gzipMember(slices.next, onProgress);
      } finally {
        slices.close();
      }
    }
    runtimeBlob = { gz, gzDigest: sha256(gz) };
    cache.store(root, runtimeDigest, runtime.size, gz, runtimeBlob.gzDigest);
  }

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
    runtime: { ...runtimeBlob, digest: runtimeDigest, size: runtime.size },
    bundle: bundleBlob,
    libraries: libsBlob,
    libraryRows,
    nodeFlags: o.nodeFlags,
    into,
  });
  const parts = image(payload, meta);
  const written = { tmp: writeTemp(o.out, parts), size: parts.reduce((n, p) => n + p.length, 0) };
  commit(written.tmp, o.out);
  progress.clear();
  return { out: o.out, size: written.size };
}
