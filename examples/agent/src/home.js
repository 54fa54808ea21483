// The agent's per-user state directory and its private files. The directory
// is 0700 and every file 0600: the credentials file holds the machine's
// token and the daemon record holds the nonce that stops the daemon.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const files = {
  credentials: 'credentials.json',
  daemon: 'daemon.json',
  assignments: 'assignments.json',
  log: 'agent.log',
};

// WEXIL_AGENT_HOME overrides the location (tests, several agents on one
// machine); otherwise %LOCALAPPDATA%\wexil-agent on Windows and
// $XDG_CONFIG_HOME/wexil-agent (or ~/.config/wexil-agent) elsewhere.
export function agentHome(env = process.env, platform = process.platform) {
  if (env.WEXIL_AGENT_HOME) return path.resolve(env.WEXIL_AGENT_HOME);
  if (platform === 'win32') {
    const base = env.LOCALAPPDATA || path.join(os.homedir(), 'AppData', 'Local');
    return path.join(base, 'wexil-agent');
  }
  const xdg = env.XDG_CONFIG_HOME;
  const base = xdg && path.isAbsolute(xdg) ? xdg : path.join(os.homedir(), '.config');
  return path.join(base, 'wexil-agent');
}

// Creates the directory when missing and makes sure it is a real directory
// of this user that only this user can enter. Throws with a readable message.
export function ensureHome(dir) {
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const st = fs.lstatSync(dir);
  if (!st.isDirectory()) throw new Error(`${dir} is not a directory`);
  if (process.platform !== 'win32') {
    if (st.uid !== process.getuid()) throw new Error(`${dir} belongs to another user`);
    if ((st.mode & 0o777) !== 0o700) fs.chmodSync(dir, 0o700);
  }
  return dir;
}

// Writes a file that only this user can read, in one step: a temporary file
// created exclusively with mode 0600, flushed, then renamed over the name.
export function writePrivate(file, text) {
  const tmp = `${file}.${process.pid}.tmp`;
  const fd = fs.openSync(tmp, 'wx', 0o600);
  try {
    fs.writeSync(fd, text);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  try {
    fs.chmodSync(tmp, 0o600);
    fs.renameSync(tmp, file);
  } catch (err) {
    fs.rmSync(tmp, { force: true });
    throw err;
  }
}

export function writeJson(file, value) {
  writePrivate(file, JSON.stringify(value, null, 2) + '\n');
}

// The parsed file, or null when it does not exist.
export function readJson(file) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw err;
  }
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(`${file} is damaged; remove it and try again`);
  }
}

export function removeFile(file) {
  fs.rmSync(file, { force: true });
}
