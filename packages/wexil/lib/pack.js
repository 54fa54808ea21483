// @ts-check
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
import { addonPlugin, mergeLibraries } from './addons.js';
import { collectAppTree } from './app-tree.js';
import { bundleEntry } from './bundle.js';
import { checkRunTimeFiles, startTrace } from './trace.js';
import { fetchNode, knownNodeVersion, resolveNodeVersion } from './fetch-node.js';
import { crc32, gzipMember, gzipMemberSync, sliceSize } from './gzip.js';
import { gatherLibraries, inputSlices, readInputFile } from './inputs.js';
import { checkRuntimeKind, parseIcon, prepareLauncher, shippedLauncher } from './launcher.js';
import { buildPayload, payloadLayout, pieceDigests } from './payload.js';
import { Progress } from './progress.js';
import { proveKeptMember } from './prove.js';
import { RuntimeVersion, runtimeVersion } from './runtime-version.js';
import { targets } from './targets.js';
import { onInterrupt, patterns, sweep, temporaryName } from './temporary.js';
import { treeArchive, ustarArchive } from './tar.js';

/**
 * @typedef {import('./cli.js').PackOptions} PackOptions
 * @typedef {import('./payload.js').Blob} Blob
 * @typedef {import('./tar.js').LibraryFile} LibraryFile
 * @typedef {{ size: number, digest: string, crc: number, head: Buffer, version?: string }} RuntimeScan
 * A kept runtime not read yet: what its entry claims, and how to get its
 * bytes (proven, or fetched again) should the pack need them.
 * @typedef {{ size: number, digest: string, head: Buffer, load: () => Promise<{ data: Buffer, digest: string }> }} KeptRuntime
 * @typedef {{ name: string, scan?: RuntimeScan, data?: Buffer, digest?: string, kept?: KeptRuntime,
 *   version?: string }} GivenRuntime
 * The runtime as embedded: read again from `file`, held whole in `data`,
 * or kept and not read (`load`; no CRC known).
 * @typedef {{ size: number, digest: string, crc?: number, file?: string, data?: Buffer,
 *   load?: KeptRuntime['load'] }} Runtime
 * @typedef {{ bundle: Blob, libraries: Blob, libraryRows: import('./payload.js').LibraryRow[] }} Blobs
 * @typedef {{ buffer: ArrayBuffer | undefined, place: ((n: number) => Buffer) | undefined }} PayloadBuffer
 * @typedef {ReturnType<typeof proveKeptMember>} KeptMember
 */

// Refuses an --out that cannot name the file to write, before any work.
// With `makeDir` (an output a project names) a directory that is not there
// yet is made when the output is written; one of its parents must not be a
// file.
/** @param {string} out @param {boolean} [makeDir] */
function checkOut(out, makeDir) {
  if (out === '' || /[/]$/.test(out) || (path.sep === '\\' && /\\$/.test(out)))
    fail(`the output ${quote(out)} ends with a path separator; name the file to write`);
  let st;
  try {
    st = fs.statSync(out);
  } catch (err) {
    if (/** @type {NodeJS.ErrnoException} */ (err).code !== 'ENOENT') fail(`cannot write the output ${quote(out)}: ${reason(err)}`);
  }
  if (st && !st.isFile()) fail(`the output ${quote(out)} exists and is not a regular file`);
  let dir = path.dirname(path.resolve(out));
  for (;;) {
    let dst;
    try {
      dst = fs.statSync(dir);
    } catch {
      dst = null;
    }
    if (dst?.isDirectory()) return;
    if (dst || !makeDir) fail(`the directory of the output ${quote(out)} does not exist`);
    const parent = path.dirname(dir);
    if (parent === dir) fail(`the directory of the output ${quote(out)} does not exist`);
    dir = parent;
  }
}

// Refuses an --out in the --libs-dir folder, which would carry each output
// into the next. The folders are compared by identity (device and inode),
// so no spelling of the paths, no link and no mount hides the match.
/** @param {PackOptions} o */
function checkOutOutsideLibraries(o) {
  if (o.libsDir === undefined) return;
  const dir = path.dirname(path.resolve(o.out));
  let a;
  let b;
  try {
    a = fs.statSync(dir, { bigint: true });
    b = fs.statSync(o.libsDir, { bigint: true });
  } catch {
    // A library folder that cannot be read is refused where it is read.
    return;
  }
  if (a.dev === b.dev && a.ino === b.ino)
    fail(`the output ${quote(o.out)} is in the library directory ${quote(o.libsDir)}; write it elsewhere`);
}

// What the pack needs of a runtime file before compressing it: its size,
// digest, CRC-32 and first slice, and with `findVersion` the Node.js
// version it names, read in slices into one buffer (never the whole file
// at once, which costs far more than the reading).
/**
 * @param {string} file
 * @param {boolean} findVersion
 * @returns {RuntimeScan}
 */
function scanRuntime(file, findVersion) {
  const hash = crypto.createHash('sha256');
  const version = findVersion ? new RuntimeVersion() : null;
  let size = 0;
  let crc = 0;
  /** @type {Buffer | null} */
  let head = null;
  for (const slice of inputSlices('runtime', file, sliceSize)) {
    head ??= Buffer.from(slice);
    hash.update(slice);
    crc = crc32(slice, crc);
    version?.update(slice);
    size += slice.length;
  }
  return { size, digest: hash.digest('hex'), crc, head: head ?? Buffer.alloc(0), version: version?.version };
}

// The runtime file's slices for the compressor, read again; refuses a file
// that no longer has the size and SHA-256 it was scanned with, so what is
// compressed is the runtime the payload names.
/**
 * @param {string} file
 * @param {{ size: number, digest: string }} scan
 */
function runtimeSlices(file, scan) {
  const it = inputSlices('runtime', file, sliceSize, { fresh: true });
  const hash = crypto.createHash('sha256');
  let size = 0;
  const next = () => {
    const r = it.next();
    if (!r.done) {
      size += r.value.length;
      hash.update(r.value);
      return r.value;
    }
    if (size !== scan.size || hash.digest('hex') !== scan.digest)
      fail(`cannot read the runtime ${quote(file)}: the file changed while it was read`);
    return null;
  };
  return { next, close: () => it.return() };
}

/**
 * @param {string} file
 * @param {Buffer} data
 */
function stripRuntime(file, data) {
  try {
    return stripSymbols(data);
  } catch (err) {
    if (err instanceof ElfError) fail(`cannot strip the runtime ${quote(file)}: ${err.message}`);
    throw err;
  }
}

/**
 * @param {Buffer} gz
 * @param {Buffer} content
 * @returns {Blob}
 */
function blob(gz, content) {
  return { gz, gzDigest: sha256(gz), digest: sha256(content), size: content.length, pieces: pieceDigests(content) };
}

// The output is written whole to a temporary file beside --out, then
// renamed over it: --out holds either its earlier bytes or the new ones.
/**
 * @param {string} out
 * @param {Buffer[]} parts
 * @returns {{ tmp: string, forget: () => void }}
 */
function writeTemp(out, parts) {
  const dir = path.dirname(path.resolve(out));
  const tmp = temporaryName(dir, '.wexil-tmp');
  const forget = onInterrupt(() => discard(tmp));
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
    return { tmp, forget };
  } catch (err) {
    if (fd !== undefined) fs.closeSync(fd);
    discard(tmp);
    forget();
    fail(`cannot write the output ${quote(out)}: ${reason(err)}`);
  }
}

/** @param {string} tmp */
function discard(tmp) {
  try {
    fs.unlinkSync(tmp);
  } catch {}
}

/**
 * @param {{ tmp: string, forget: () => void }} written
 * @param {string} out
 */
function commit({ tmp, forget }, out) {
  try {
    fs.renameSync(tmp, out);
  } catch (err) {
    discard(tmp);
    fail(`cannot write the output ${quote(out)}: ${reason(err)}`);
  } finally {
    forget();
  }
}

// The prebuilt launcher to copy (the shipped one unless --launcher names
// another), checked at once so a wrong one is refused before any long step;
// gives (payload, meta) => the parts of the output file.
/** @param {PackOptions} o */
async function readLauncher(o) {
  const file = o.launcher ?? shippedLauncher(o.target);
  let launcher;
  try {
    launcher = readInputFile('launcher', file);
  } catch (err) {
    if (o.launcher === undefined)
      fail(`this wexil package has no launcher for ${o.target} (${quote(file)}); give one with --launcher`);
    throw err;
  }
  return prepareLauncher(o.target, file, launcher);
}

// The runtime of --runtime: scanned in slices, or held whole (`data`) when
// it is to be stripped. Null with --node-version, which is fetched only
// after every local input has been read and checked.
/**
 * @param {PackOptions} o
 * @returns {GivenRuntime | null}
 */
function readGivenRuntime(o) {
  if (o.runtime === undefined) return null;
  // The version --runtime's bytes name sets the syntax a bundle may use
  // and is named in the final line; a pack of a file bundled already
  // (--bundle) spends no time looking for it.
  const findVersion = o.entry !== undefined;
  if (o.stripRuntimeSymbols) {
    const data = readInputFile('runtime', o.runtime);
    return { name: o.runtime, data, version: findVersion ? runtimeVersion(data) : undefined };
  }
  const scan = scanRuntime(o.runtime, findVersion);
  return { name: o.runtime, scan, version: scan.version };
}

// The runtime of --node-version when the packer's cache holds it and its
// version is known without asking npm (exact, or resolved from the list of
// versions kept for an hour), not read (see fetchRuntime); null otherwise,
// and with --strip-runtime-symbols, which needs the bytes.
/**
 * @param {PackOptions} o
 * @param {Progress} progress
 * @param {NodeJS.ProcessEnv} env
 * @returns {(GivenRuntime & { version: string }) | null}
 */
function keptRuntime(o, progress, env) {
  if (o.runtime !== undefined || o.nodeVersion === undefined || o.stripRuntimeSymbols) return null;
  const root = cache.cacheRoot(env);
  if (!cache.openCache(root)) return null;
  const version = knownNodeVersion(o.target, o.nodeVersion, root);
  if (version === undefined) return null;
  return peekRuntime(o, version, progress, root);
}

// The runtime `version` as the packer's cache `root` keeps it, not read:
// what its entry claims, and how to get its bytes should the pack need
// them (proven, or fetched again); null when it is not kept.
/**
 * @param {PackOptions} o
 * @param {string} version
 * @param {Progress} progress
 * @param {string} root
 * @returns {(GivenRuntime & { version: string }) | null}
 */
function peekRuntime(o, version, progress, root) {
  const { npmPackage, nodeFile } = targets[o.target];
  const peeked = cache.peekFetched(root, npmPackage, version, nodeFile);
  if (!peeked) return null;
  const load = async () => fetchNode(o.target, version, progress, root);
  return { name: `${npmPackage}@${version}:${nodeFile}`, kept: { ...peeked, load }, version };
}

// The runtime of --node-version: the newest release of a partial version
// (from the list of versions kept for an hour), from the packer's cache of
// fetched runtimes when it holds that version (with the digest it was
// proven by there), else through npm.
/**
 * @param {PackOptions} o
 * @param {Progress} progress
 * @param {NodeJS.ProcessEnv} env
 * @returns {Promise<GivenRuntime & { version: string }>}
 */
async function fetchRuntime(o, progress, env) {
  const cacheRoot = cache.cacheRoot(env);
  // Without a private cache of its own, the list of versions is asked for
  // each time; fetchNode needs the cache all the same, for its temporary
  // folder, and refuses in one line when it cannot be made.
  const root = cache.openCache(cacheRoot) ? cacheRoot : undefined;
  const version = await resolveNodeVersion(o.target, /** @type {string} */ (o.nodeVersion), progress, root);
  // A kept runtime is not read unless the pack needs its bytes: a repack
  // takes its compressed member from the cache, proven against the digest.
  const kept = root !== undefined && !o.stripRuntimeSymbols ? peekRuntime(o, version, progress, root) : null;
  if (kept) return kept;
  const fetched = await fetchNode(o.target, version, progress, cacheRoot);
  return { name: fetched.file, data: fetched.data, digest: fetched.digest, version };
}

// The runtime as it is embedded: checked for the target, stripped when
// asked (what is embedded is what is hashed and cached, so a stripped
// runtime has a cache entry of its own), with its size, digest and CRC-32,
// and `data` when it is held whole rather than read again from `file`.
/**
 * @param {PackOptions} o
 * @param {GivenRuntime} given
 * @returns {Runtime}
 */
function settleRuntime(o, given) {
  if (given.kept) {
    checkRuntimeKind(o.target, given.name, given.kept.head);
    return { size: given.kept.size, digest: given.kept.digest, load: given.kept.load };
  }
  if (given.scan) {
    checkRuntimeKind(o.target, given.name, given.scan.head);
    return { ...given.scan, file: given.name };
  }
  const whole = /** @type {Buffer} */ (given.data);
  checkRuntimeKind(o.target, given.name, whole);
  if (o.stripRuntimeSymbols) {
    const data = stripRuntime(given.name, whole);
    return { size: data.length, digest: sha256(data), crc: crc32(data), data };
  }
  // A runtime from the cache of fetched runtimes comes with the digest it
  // was proven by there.
  return { size: whole.length, digest: given.digest ?? sha256(whole), crc: crc32(whole), data: whole };
}

// The bundle: --bundle as it is, or the entry bundled for the runtime's
// Node.js major version (`runtimeVersion`, the version --runtime's bytes
// name, when --node-version is not given; without either, the oldest this
// package runs on), with the native addons it reaches carried as library
// files.
/**
 * @param {PackOptions} o
 * @param {Progress} progress
 * @param {NodeJS.ProcessEnv} env
 * @param {string} [runtimeVersion]
 * @returns {Promise<{ code: Buffer, carried: import('./addons.js').CarriedFile[] }>}
 */
async function readBundle(o, progress, env, runtimeVersion) {
  if (o.bundle !== undefined) return { code: readInputFile('bundle', o.bundle), carried: [] };
  const entry = /** @type {string} */ (o.entry);
  const version = o.nodeVersion ?? runtimeVersion;
  const nodeMajor = version !== undefined ? Number(version.split('.')[0]) : undefined;
  const addons = addonPlugin({ target: o.target, projectDir: o.projectDir, nodeMajor, cacheRoot: cache.cacheRoot(env), progress });
  progress.note(`bundling ${entry}`);
  // What the app reaches at run time is read while it is bundled.
  const trace = startTrace({ entryFile: path.resolve(o.projectDir, entry), projectDir: o.projectDir });
  try {
    const { code, metafile } = await bundleEntry({
      entry, target: o.target, nodeMajor: nodeMajor ?? 18, projectDir: o.projectDir, plugins: [addons.plugin],
    });
    const carried = addons.carried();
    progress.note('checking what the app reaches at run time');
    await checkRunTimeFiles({
      metafile, projectDir: o.projectDir, target: o.target, carried: carried.map((c) => c.source), addonPackages: addons.addonPackages(), trace,
    });
    return { code, carried };
  } finally {
    trace.stop();
  }
}

// The app tree of files mode: its files (the package's own, as npm would
// publish them, and its production dependencies), their archive in place
// of the bundle, and the table's entry and rows.
/**
 * @param {PackOptions} o
 * @param {Progress} progress
 * @param {NodeJS.ProcessEnv} env
 * @returns {Promise<{ code: Buffer, tree: { entry: string, files: import('./app-tree.js').AppFile[] },
 *   appTree: import('./payload.js').AppTree }>}
 */
async function readAppTree(o, progress, env) {
  const appDir = path.resolve(o.projectDir, /** @type {string} */ (o.appDir));
  progress.note(`collecting the files of ${o.appDir}`);
  const tree = await collectAppTree({
    appDir, target: o.target, entry: /** @type {string} */ (o.entry), exclude: o.outs ?? [path.resolve(o.out)],
    cacheRoot: cache.cacheRoot(env), progress,
  });
  const rows = tree.files.map((f) => ({
    path: f.path, size: f.content.length, digest: f.digest, mode: f.mode, pieces: pieceDigests(f.content),
  }));
  return { code: treeArchive(tree.files), tree, appTree: { entry: tree.entry, rows } };
}

// The libraries given with --libs-dir and --lib, and those carried for the
// native addons, as one table.
/**
 * @param {PackOptions} o
 * @param {import('./addons.js').CarriedFile[]} carried
 */
function readLibraries(o, carried) {
  return mergeLibraries(o.target, gatherLibraries(o.libsDir, o.libs, targets[o.target].os === 'windows'), carried);
}

/** @param {PackOptions} o */
async function readIcon(o) {
  return o.windowsIcon !== undefined ? parseIcon(o.windowsIcon, readInputFile('icon', o.windowsIcon)) : null;
}

// The bundle's blob, and the libraries' archive blob with their table rows.
/**
 * @param {Buffer} bundle
 * @param {LibraryFile[]} libraries
 * @returns {Blobs}
 */
function compressBundleAndLibraries(bundle, libraries) {
  const tar = ustarArchive(libraries);
  return {
    bundle: blob(gzipMemberSync(bundle), bundle),
    libraries: blob(gzipMemberSync(tar), tar),
    libraryRows: libraries.map((l) => ({
      name: l.name, size: l.content.length, digest: sha256(l.content), mode: l.mode, pieces: pieceDigests(l.content),
    })),
  };
}

// Where the payload is built. For Windows it is one buffer (resedit takes
// it whole), and `place(n)` gives the view of it where a runtime member of
// n compressed bytes goes; for Linux the payload stays in parts and the
// member stays in the buffer it was read into.
/**
 * @param {PackOptions} o
 * @param {Blobs} blobs
 * @param {import('./payload.js').AppTree | undefined} appTree
 * @param {number} runtimeSize the runtime's inflated size
 */
function payloadBuffer(o, blobs, appTree, runtimeSize) {
  /** @type {PayloadBuffer} */
  const into = { buffer: undefined, place: undefined };
  if (targets[o.target].os !== 'windows') return into;
  const layout = (/** @type {number} */ n) => payloadLayout({
    target: o.target, gzSizes: [n, blobs.bundle.gz.length, blobs.libraries.gz.length],
    sizes: [runtimeSize, blobs.bundle.size, blobs.libraries.size],
    libraryRows: blobs.libraryRows, nodeFlags: o.nodeFlags, appTree,
  });
  // The table holds the runtime member's pieces, so where it starts
  // depends on its length.
  into.place = (n) => {
    const at = layout(n);
    into.buffer = new ArrayBuffer(at.size);
    return Buffer.from(into.buffer, at.offsets[0], n);
  };
  return into;
}

// The runtime's gzip member that the cache keeps, read and proven
// (prove.js) from as soon as the runtime is known, so that the proof runs
// while the app is bundled and its blobs compressed; null without a usable
// cache.
/**
 * @param {Runtime} runtime
 * @param {NodeJS.ProcessEnv} env
 * @returns {KeptMember | null}
 */
function proveKept(runtime, env) {
  const root = cache.cacheRoot(env);
  if (!cache.openCache(root)) return null;
  return proveKeptMember(root, runtime.digest, runtime.size, runtime.crc);
}

/** @typedef {{ gz: Buffer, gzDigest: string, digest: string, size: number, pieces?: Buffer[] }} RuntimeBlob */

// The runtime's gzip member the cache keeps, with the runtime's digest, size
// and pieces, copied into the payload buffer when there is one; null when
// the cache holds none that looks sound, or the member fails its proof.
// The proof has run beside the rest of the pack; the payload waits for it,
// and for the pieces it found.
/**
 * @param {Runtime} runtime @param {KeptMember} kept @param {PayloadBuffer} into
 * @returns {Promise<RuntimeBlob | null>}
 */
async function provenRuntime(runtime, kept, into) {
  const hit = await kept.member;
  if (!hit) return null;
  const proven = await kept.proven;
  if (proven?.gzDigest !== hit.gzDigest) return null;
  let gz = hit.gz;
  if (into.place) {
    gz = into.place(hit.gz.length);
    hit.gz.copy(gz);
  }
  return { gz, gzDigest: hit.gzDigest, digest: runtime.digest, size: runtime.size, pieces: proven.pieces };
}

// The runtime's gzip member compressed now, and kept in the cache.
/**
 * @param {Runtime} runtime
 * @param {PayloadBuffer} into
 * @param {Progress} progress
 * @param {NodeJS.ProcessEnv} env
 * @returns {Promise<RuntimeBlob>}
 */
async function compressRuntime(runtime, into, progress, env) {
  const root = cache.cacheRoot(env);
  const usable = cache.openCache(root);
  into.buffer = undefined;
  let { data, digest } = runtime;
  if (!data && runtime.load) {
    // The kept runtime after all: proven now, or fetched again when it no
    // longer is what its entry claims. What is embedded is what was read.
    ({ data, digest } = await runtime.load());
  }
  const size = data ? data.length : runtime.size;
  const onProgress = progress.step('compressing the runtime', size);
  let gz;
  if (data) {
    gz = await gzipMember(data, onProgress);
  } else {
    const slices = runtimeSlices(/** @type {string} */ (runtime.file), runtime);
    try {
      gz = await gzipMember(slices.next, onProgress);
    } finally {
      slices.close();
    }
  }
  const gzDigest = sha256(gz);
  if (usable) cache.store(root, digest, size, gz, gzDigest);
  // From the runtime's bytes when they were read; else buildPayload
  // inflates the member for them.
  return { gz, gzDigest, digest, size, pieces: data ? pieceDigests(data) : undefined };
}

// The Windows resources of the --windows-* options.
/**
 * @param {PackOptions} o
 * @param {import('resedit').Data.IconFile | null} icon
 * @returns {import('./launcher.js').WindowsMeta}
 */
function windowsMeta(o, icon) {
  const meta = {
    icon,
    productName: o.productName,
    fileVersion: o.fileVersionParts,
    company: o.company,
    description: o.description,
    copyright: o.copyright,
  };
  const hasVersionInfo = [meta.productName, meta.fileVersion, meta.company, meta.description, meta.copyright]
    .some((v) => v !== undefined);
  return { ...meta, hasVersionInfo };
}

// The output's directory made ready: created when the project names it,
// and cleared of temporary files that earlier packs left behind.
/**
 * @param {string} out
 * @param {boolean} [makeDir]
 */
function prepareOutputDir(out, makeDir) {
  if (makeDir) {
    try {
      fs.mkdirSync(path.dirname(path.resolve(out)), { recursive: true });
    } catch (err) {
      fail(`cannot write the output ${quote(out)}: ${reason(err)}`);
    }
  }
  sweep(path.dirname(path.resolve(out)), patterns.output);
}

/**
 * @param {PackOptions} o
 * @param {{ progress?: Progress, env?: NodeJS.ProcessEnv }} [context]
 * @returns {Promise<{ out: string, size: number, nodeVersion: string | undefined,
 *   carried: import('./addons.js').CarriedFile[], tree?: { entry: string, files: import('./app-tree.js').AppFile[] } }>}
 */
export async function pack(o, { progress = new Progress(), env = process.env } = {}) {
  // The proof of a kept runtime member, stopped when the pack fails before
  // its answer is wanted.
  /** @type {KeptMember | null} */
  let kept = null;
  try {
    checkOut(o.out, o.makeOutDir);
    checkOutOutsideLibraries(o);
    const given = readGivenRuntime(o);
    // The runtime when it is known without asking npm, and the proof of its
    // kept compressed member, which then runs while the launcher is read and
    // the app bundled.
    const early = given ?? keptRuntime(o, progress, env);
    let runtime = early ? settleRuntime(o, early) : undefined;
    kept = runtime ? proveKept(runtime, env) : null;
    const image = await readLauncher(o);
    const app = o.mode === 'files' ? await readAppTree(o, progress, env) : undefined;
    const { code: bundle, carried } = app ? { code: app.code, carried: [] } : await readBundle(o, progress, env, given?.version);
    const libraries = readLibraries(o, carried);
    const icon = await readIcon(o);
    const fetched = early ? null : await fetchRuntime(o, progress, env);
    if (!runtime) {
      runtime = settleRuntime(o, /** @type {GivenRuntime} */ (fetched));
      kept = proveKept(runtime, env);
    }
    const nodeVersion = (early ?? fetched)?.version;

    const blobs = compressBundleAndLibraries(bundle, libraries);
    prepareOutputDir(o.out, o.makeOutDir);
    // A kept runtime member that fails its proof is not used: the pack
    // compresses the runtime itself.
    let into = payloadBuffer(o, blobs, app?.appTree, runtime.size);
    let runtimeBlob = kept ? await provenRuntime(runtime, kept, into) : null;
    if (!runtimeBlob) {
      into = payloadBuffer(o, blobs, app?.appTree, runtime.size);
      runtimeBlob = await compressRuntime(runtime, into, progress, env);
    }
    progress.note('writing');
    const payload = buildPayload({
      target: o.target,
      runtime: runtimeBlob,
      bundle: blobs.bundle,
      libraries: blobs.libraries,
      libraryRows: blobs.libraryRows,
      nodeFlags: o.nodeFlags,
      appTree: app?.appTree,
      into: into.buffer,
    });
    const parts = image(payload, windowsMeta(o, icon));
    commit(writeTemp(o.out, parts), o.out);
    progress.clear();
    return { out: o.out, size: parts.reduce((n, p) => n + p.length, 0), nodeVersion, carried, tree: app?.tree };
  } finally {
    kept?.stop();
  }
}
