// @ts-check
// The packer's temporary files and folders: the output before it is
// renamed into place (beside it), the folders npm fetches into and
// packages are unpacked into (in the packer's private folder), a cache
// entry being written. Each is named `<prefix>-<pid>-<random hex>`, so that one
// left by a packer that was killed outright is known by its name, and
// removed by the next pack of the same user that looks in that folder
// once no process of that id runs. An interrupted pack (SIGINT, SIGTERM, SIGHUP) removes its
// own, then ends as the signal would have ended it.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

/** @type {Set<() => void>} */
const undos = new Set();
const signals = /** @type {const} */ (['SIGINT', 'SIGTERM', 'SIGHUP']);
let handling = false;

function release() {
  if (undos.size > 0 || !handling) return;
  handling = false;
  for (const s of signals) process.removeListener(s, onSignal);
}

/** @param {NodeJS.Signals} signal */
function onSignal(signal) {
  for (const undo of undos) {
    try {
      undo();
    } catch {}
  }
  undos.clear();
  handling = false;
  for (const s of signals) process.removeListener(s, onSignal);
  process.kill(process.pid, signal);
}

// A name in `dir` for a temporary file or folder; short whatever else is
// in the folder, so it fits wherever the output's own name fits.
/**
 * @param {string} dir
 * @param {string} prefix
 */
export function temporaryName(dir, prefix) {
  return path.join(dir, `${prefix}-${process.pid}-${crypto.randomBytes(4).toString('hex')}`);
}

// Runs `undo` should the pack be interrupted before the returned function
// is called (when the temporary is gone or published).
/**
 * @param {() => void} undo
 * @returns {() => void}
 */
export function onInterrupt(undo) {
  if (!handling) {
    handling = true;
    for (const s of signals) process.on(s, onSignal);
  }
  undos.add(undo);
  // With nothing left to remove, the signals are the embedder's again; but
  // only after the event loop has polled once more, since a signal that
  // came while the pack ran without yielding (writing the output, say) is
  // delivered only then, and would be lost with no listener. The first
  // immediate runs in this turn of the loop, the second after its next
  // poll.
  return () => {
    undos.delete(undo);
    if (undos.size === 0) setImmediate(() => setImmediate(release));
  };
}

// This user's id; null on Windows, whose files carry none.
const uid = typeof process.getuid === 'function' ? process.getuid() : null;

// Whether this user may remove what `st` describes: only what it owns,
// since a folder swept (the output's) may hold anyone's files named like
// ours. Windows keeps no uid:
// there the folder's own permissions decide.
/** @param {fs.Stats} st */
const ours = (st) => uid === null || st.uid === uid;

// Whether the entries of the folder `st` can be replaced by nobody but
// this user: its owner is this user or root, and nobody else may write
// it, or it is sticky (as /tmp is), where an entry is renamed only by its
// own owner. Only in such a folder does an entry stay what lstat saw
// until it is removed; elsewhere another user could swap a folder of ours
// for a link between the look and the removal, and the walk would follow
// it into their victim's files.
/** @param {fs.Stats} st */
function closed(st) {
  if (uid === null) return st.isDirectory();
  return st.isDirectory() && (st.uid === uid || st.uid === 0) && ((st.mode & 0o022) === 0 || (st.mode & 0o1000) !== 0);
}

// Removes `p` and what it holds, as far as it is this user's, never
// following a link: a link is removed itself, and a folder is descended
// into only when it is a real folder of this user's that nobody else can
// change, and when `descend` says the folder holding it is one too.
// Anything else stays, and with it the folders holding it.
/** @param {string} p @param {boolean} descend */
function removeOwn(p, descend) {
  let st;
  try {
    st = fs.lstatSync(p);
  } catch {
    return;
  }
  if (!ours(st)) return;
  if (!st.isDirectory()) {
    // A link or a junction (lstat tells them from folders on Windows as
    // well) goes as itself.
    try {
      fs.unlinkSync(p);
    } catch {}
    return;
  }
  if (!descend || !closed(st)) return;
  let names;
  try {
    names = fs.readdirSync(p);
  } catch {
    return;
  }
  for (const name of names) removeOwn(path.join(p, name), true);
  try {
    fs.rmdirSync(p);
  } catch {}
}

// Whether the folder `dir` is closed to other users (see closed).
/** @param {string} dir */
function closedDir(dir) {
  try {
    return closed(fs.statSync(dir));
  } catch {
    return false;
  }
}

// Removes a temporary file or folder and what it holds, as far as it is
// this user's (see removeOwn); quietly.
/** @param {string} p */
export function removeTemporary(p) {
  removeOwn(p, closedDir(path.dirname(p)));
}

/** @param {number} pid */
function running(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return /** @type {NodeJS.ErrnoException} */ (err).code === 'EPERM';
  }
}

// Removes what packers that no longer run left in `dir`: the names of the
// kind (see patterns) whose process is gone, as far as they are this
// user's. A kind the packer makes as files (the output's temporary, a
// cache entry being written) is removed only as a file or a link, so a
// folder planted under such a name in a folder others write, the output's
// say, stays whole; folders (the packer's own temporary folder's) are
// removed by removeOwn's rules. Best effort: a folder that cannot be
// listed is left alone.
/**
 * @param {string} dir
 * @param {{ name: RegExp, folders: boolean }} kind `name`'s group 1 is the process id
 */
export function sweep(dir, kind) {
  let names;
  try {
    names = fs.readdirSync(dir);
  } catch {
    return;
  }
  const descend = closedDir(dir);
  for (const name of names) {
    const m = kind.name.exec(name);
    if (!m) continue;
    const pid = Number(m[1]);
    if (pid === process.pid || running(pid)) continue;
    // Not descending, removeOwn takes a file or a link and leaves a folder.
    removeOwn(path.join(dir, name), kind.folders && descend);
  }
}

// The kinds of temporaries, by name, for sweep: the output's, beside it;
// the packer's temporary folders (an npm fetch, the packages a pack
// unpacked, an app's stand-in), in its private folder (cache.js,
// temporaryFolder); a cache file being written.
export const patterns = {
  output: { name: /^\.wexil-tmp-(\d+)-[0-9a-f]{8}$/, folders: false },
  temporary: { name: /^(?:fetch|packages|list)-(\d+)-[0-9a-f]{8}$/, folders: true },
  cacheEntry: { name: /^[^/\\]+\.tmp-(\d+)-[0-9a-f]{8}$/, folders: false },
};
