// @ts-check
// The packer's temporary files and folders: the output before it is
// renamed into place, the folder a runtime is fetched into, a cache entry
// being written. Each is named `<prefix>-<pid>-<random hex>`, so that one
// left by a packer that was killed outright is known by its name, and
// removed by the next pack that looks in that folder once no process of
// that id runs. An interrupted pack (SIGINT, SIGTERM, SIGHUP) removes its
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

// Removes a temporary file or folder, whatever it holds; quietly.
/** @param {string} p */
export function removeTemporary(p) {
  try {
    fs.rmSync(p, { recursive: true, force: true });
  } catch {}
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

// Removes what packers that no longer run left in `dir`: the names that
// match `pattern` (see patterns) whose process is gone. Best effort: a
// folder that cannot be listed is left alone.
/**
 * @param {string} dir
 * @param {RegExp} pattern a name pattern whose group 1 is the process id
 */
export function sweep(dir, pattern) {
  let names;
  try {
    names = fs.readdirSync(dir);
  } catch {
    return;
  }
  for (const name of names) {
    const m = pattern.exec(name);
    if (!m) continue;
    const pid = Number(m[1]);
    if (pid === process.pid || running(pid)) continue;
    removeTemporary(path.join(dir, name));
  }
}

// The name patterns of each kind, for sweep.
export const patterns = {
  output: /^\.wexil-tmp-(\d+)-[0-9a-f]{8}$/,
  fetch: /^wexil-fetch-(\d+)-[0-9a-f]{8}$/,
  cacheEntry: /^[0-9a-f]{64}\.gz\.tmp-(\d+)-[0-9a-f]{8}$/,
};
