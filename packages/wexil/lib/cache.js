// The compressed runtimes, kept per runtime digest in the user's cache
// directory so that a repack where only the bundle changed does not
// compress the runtime again. An entry is only ever published in an output
// after it has been inflated and found to be exactly the runtime; anything
// else is ignored and replaced. Failing to keep an entry never fails a pack.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { crc32, GZIP_HEADER } from './gzip.js';

// The user's cache directory for wexil, by the host's convention.
export function cacheRoot(env = process.env, platform = process.platform) {
  let base;
  if (platform === 'win32') base = env.LOCALAPPDATA || path.join(os.homedir(), 'AppData', 'Local');
  else if (platform === 'darwin') base = path.join(os.homedir(), 'Library', 'Caches');
  else base = env.XDG_CACHE_HOME && path.isAbsolute(env.XDG_CACHE_HOME) ? env.XDG_CACHE_HOME : path.join(os.homedir(), '.cache');
  return path.join(base, 'wexil');
}

function entryPath(root, digest) {
  return path.join(root, 'runtimes', `${digest}.gz`);
}

// The cached gzip member of the runtime whose content digest is `digest`,
// unverified, or null when there is none.
export function read(root, digest) {
  try {
    const file = entryPath(root, digest);
    if (!fs.lstatSync(file).isFile()) return null;
    return fs.readFileSync(file);
  } catch {
    return null;
  }
}

// Whether `gz` is exactly one fixed-header member of `runtime`: a deflate
// stream that inflates to the runtime's bytes and ends right before a
// trailer with their CRC and size. It inflates in the thread pool, in
// slices compared as they come, so the pack goes on meanwhile.
export function verify(gz, runtime) {
  return new Promise((resolve) => {
    if (gz.length < 18 || !gz.subarray(0, 10).equals(GZIP_HEADER)) {
      resolve(false);
      return;
    }
    const body = gz.subarray(10, gz.length - 8);
    const trailer = gz.subarray(gz.length - 8);
    const z = zlib.createInflateRaw({ chunkSize: 1 << 20 });
    let pos = 0;
    let done = false;
    const finish = (sound) => {
      if (done) return;
      done = true;
      if (!sound) z.destroy();
      resolve(sound);
    };
    z.on('data', (chunk) => {
      if (pos + chunk.length > runtime.length || !chunk.equals(runtime.subarray(pos, pos + chunk.length))) finish(false);
      pos += chunk.length;
    });
    z.on('error', () => finish(false));
    z.on('end', () => finish(pos === runtime.length && z.bytesWritten === body.length &&
      trailer.readUInt32LE(0) === crc32(runtime) && trailer.readUInt32LE(4) === runtime.length % 2 ** 32));
    z.end(body);
  });
}

// Keeps `gz` for the runtime `digest`: written to a private temporary file,
// then renamed over whatever was there.
export function store(root, digest, gz) {
  const file = entryPath(root, digest);
  const tmp = `${file}.tmp-${process.pid}-${crypto.randomBytes(6).toString('hex')}`;
  try {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(tmp, gz, { flag: 'wx', mode: 0o644 });
    fs.renameSync(tmp, file);
    return true;
  } catch {
    try {
      fs.unlinkSync(tmp);
    } catch {}
    return false;
  }
}
