// @ts-check
// Reading the packer's inputs: the runtime, the bundle and the libraries.
import { constants } from 'node:buffer';
import fs from 'node:fs';
import path from 'node:path';
import { fail, quote, reason } from './errors.js';
import { canonicalFileName, windowsNameKey, windowsNameProblem } from './names.js';

// Opening never waits: a FIFO or a device opens at once and is refused by
// its type before anything is read from it.
const openFlags = fs.constants.O_RDONLY | (fs.constants.O_NONBLOCK ?? 0);

// The most one read asks for: a larger request can fail or come back
// short in ways that look like the end of the file (at 4 GiB, say), so a
// large input is read in pieces. An object so a test can make it small.
export const limits = { piece: 1 << 30 };

/**
 * An input opened for reading: a regular file, checked on the open handle,
 * with its size and permission bits from that handle, and `read(buf, pos)`,
 * which fills buf from the file at `pos`.
 * @typedef {{ size: number, mode: number, read: (buf: Buffer, pos: number) => void, close: () => void }} Input
 */

// `refuse(why)` ends the pack with the one line naming the input.
/**
 * @param {string} what
 * @param {string} file
 * @returns {Input}
 */
function openInput(what, file) {
  /** @type {(why: string) => never} */
  const refuse = (why) => fail(`cannot read the ${what} ${quote(file)}: ${why}`);
  /** @type {number} */
  let fd;
  try {
    fd = fs.openSync(file, openFlags);
  } catch (err) {
    refuse(/** @type {NodeJS.ErrnoException} */ (err).code === 'EISDIR' ? 'not a regular file' : reason(err));
  }
  return inputOf(fd, refuse);
}

/**
 * The Input of an open handle, which it then owns.
 * @param {number} fd
 * @param {(why: string) => never} refuse
 * @returns {Input}
 */
function inputOf(fd, refuse) {
  const close = () => fs.closeSync(fd);
  try {
    const st = fs.fstatSync(fd);
    if (!st.isFile()) refuse('not a regular file');
    /** @type {Input['read']} */
    const read = (buf, pos) => {
      let got = 0;
      while (got < buf.length) {
        let n = 0;
        try {
          n = fs.readSync(fd, buf, got, Math.min(buf.length - got, limits.piece), pos + got);
        } catch (err) {
          if (/** @type {NodeJS.ErrnoException} */ (err).code === 'EAGAIN') continue;
          refuse(reason(err));
        }
        if (n === 0) refuse('the file shrank while it was read');
        got += n;
      }
    };
    return { size: st.size, mode: st.mode & 0o7777, read, close };
  } catch (err) {
    close();
    throw err;
  }
}

// The whole content of a regular file; `what` names it in the error.
/**
 * @param {string} what
 * @param {string} file
 */
export function readInputFile(what, file) {
  return readWhole(what, file, openInput(what, file));
}

/**
 * @param {string} what
 * @param {string} file
 * @param {Input} input
 */
function readWhole(what, file, input) {
  try {
    if (input.size > constants.MAX_LENGTH) fail(`cannot read the ${what} ${quote(file)}: too large to read at once`);
    const data = Buffer.allocUnsafe(input.size);
    input.read(data, 0);
    return data;
  } finally {
    input.close();
  }
}

// The content of a regular file in slices of `sliceSize` bytes (only the
// last one shorter), yielded in order: one buffer reused for every
// slice, or a fresh one each time when `fresh` (for a consumer that keeps
// them). Refuses what readInputFile refuses.
/**
 * @param {string} what
 * @param {string} file
 * @param {number} sliceSize
 * @param {{ fresh?: boolean }} [options]
 * @returns {Generator<Buffer, void, void>}
 */
export function* inputSlices(what, file, sliceSize, { fresh = false } = {}) {
  const input = openInput(what, file);
  try {
    /** @type {Buffer | null} */
    let reused = null;
    for (let pos = 0; pos < input.size; pos += sliceSize) {
      const len = Math.min(sliceSize, input.size - pos);
      const slice = fresh ? Buffer.allocUnsafeSlow(len) : (reused ??= Buffer.allocUnsafeSlow(len)).subarray(0, len);
      input.read(slice, pos);
      yield slice;
    }
  } finally {
    input.close();
  }
}

// The last component of a path as given, without the normalisation of
// path.basename ("dir/" names "" and "dir/." names ".").
/** @param {string} p */
function lastComponent(p) {
  const seps = path.sep === '\\' ? /[\\/]/ : /\//;
  const parts = p.split(seps);
  return parts[parts.length - 1];
}

const utf8 = new TextDecoder('utf-8', { fatal: true });

// Opening a library does not follow a link: a link planted after the
// listing cannot make the packer read a file it points to.
const libraryOpenFlags = openFlags | (fs.constants.O_NOFOLLOW ?? 0);

// One candidate library: its name, and its bytes and mode from one handle,
// so what is checked is what is read. Where the system has no O_NOFOLLOW
// (Windows), links are judged by lstat first.
/**
 * @param {string} name
 * @param {string} file
 * @param {boolean} windowsNames
 * @returns {import('./tar.js').LibraryFile}
 */
function readLibrary(name, file, windowsNames) {
  if (!canonicalFileName(name)) fail(`invalid library name ${quote(name)} (from ${quote(file)})`);
  const windowsWhy = windowsNames ? windowsNameProblem(name) : null;
  if (windowsWhy) fail(`invalid library name ${quote(name)} for windows-amd64: ${windowsWhy}`);
  /** @type {(why: string) => never} */
  const cannot = (why) => fail(`cannot read the library ${quote(file)}: ${why}`);
  if (fs.constants.O_NOFOLLOW === undefined) {
    /** @type {fs.Stats} */
    let lst;
    try {
      lst = fs.lstatSync(file);
    } catch (err) {
      cannot(reason(err));
    }
    if (lst.isSymbolicLink()) fail(`library ${quote(file)} is a symbolic link`);
  }
  /** @type {number} */
  let fd;
  try {
    fd = fs.openSync(file, libraryOpenFlags);
  } catch (err) {
    const code = /** @type {NodeJS.ErrnoException} */ (err).code;
    // O_NOFOLLOW on a link fails with ELOOP (EMLINK on some BSDs).
    if (code === 'ELOOP' || code === 'EMLINK') fail(`library ${quote(file)} is a symbolic link`);
    if (code === 'EISDIR') fail(`library ${quote(file)} is a directory`);
    cannot(reason(err));
  }
  /** @type {fs.Stats} */
  let st;
  try {
    st = fs.fstatSync(fd);
  } catch (err) {
    fs.closeSync(fd);
    cannot(reason(err));
  }
  if (!st.isFile()) {
    fs.closeSync(fd);
    fail(st.isDirectory() ? `library ${quote(file)} is a directory` : `library ${quote(file)} is not a regular file`);
  }
  const input = inputOf(fd, cannot);
  // The owner's execute bit alone decides, so the same files pack the same
  // whatever the umask or the host's file system.
  const mode = input.mode & 0o100 ? 0o755 : 0o644;
  return { name, mode, content: readWhole('library', file, input) };
}

// Every file of `libsDir` (when given) and every single `extraFiles` path,
// sorted by name, byte by byte. Refused, with the offending name in the
// message: a name that is not a plain file name, two files of one name (for
// a Windows target also names that differ only in letter case, since
// they would meet in one directory there, and names Windows cannot hold),
// and anything that is not a regular file. A given directory that does not exist is an error.
/**
 * @param {string | undefined} libsDir
 * @param {string[]} extraFiles
 * @param {boolean} windowsNames
 */
export function gatherLibraries(libsDir, extraFiles, windowsNames) {
  /** @type {{ name: string, file: string }[]} */
  const sources = [];
  if (libsDir !== undefined) {
    /** @type {fs.Stats} */
    let st;
    try {
      st = fs.statSync(libsDir);
    } catch (err) {
      fail(`cannot read the library directory ${quote(libsDir)}: ${reason(err)}`);
    }
    if (!st.isDirectory()) fail(`the library directory ${quote(libsDir)} is not a directory`);
    /** @type {Buffer[]} */
    let names;
    try {
      names = fs.readdirSync(libsDir, { encoding: 'buffer' });
    } catch (err) {
      fail(`cannot list the library directory ${quote(libsDir)}: ${reason(err)}`);
    }
    for (const raw of names) {
      let name = '';
      try {
        name = utf8.decode(raw);
      } catch {
        fail(`invalid library name ${quote(raw)} (not UTF-8, in ${quote(libsDir)})`);
      }
      sources.push({ name, file: path.join(libsDir, name) });
    }
  }
  for (const file of extraFiles) sources.push({ name: lastComponent(file), file });

  // Sorted by name first, so which of two clashing files is reported and
  // the order of everything that follows do not depend on the listing.
  const key = (/** @type {{ name: string }} */ s) => Buffer.from(s.name, 'utf8');
  sources.sort((a, b) => Buffer.compare(key(a), key(b)));

  /** @type {Map<string, string>} */
  const seen = new Map();
  const files = [];
  for (const { name, file } of sources) {
    const lib = readLibrary(name, file, windowsNames);
    const k = windowsNames ? windowsNameKey(name) : name;
    const earlier = seen.get(k);
    if (earlier !== undefined) {
      if (earlier === name) fail(`duplicate library ${quote(name)}`);
      fail(`duplicate library ${quote(name)}: ${quote(earlier)} has the same name in another letter case`);
    }
    seen.set(k, name);
    files.push(lib);
  }
  return files;
}
