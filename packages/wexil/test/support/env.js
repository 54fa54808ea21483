// @ts-check
// What the tests share: the fixtures, the packer run as a program, the
// prebuilt launchers from the environment, scratch directories.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { targets } from '../../lib/targets.js';

export const packageDir = path.resolve(fileURLToPath(import.meta.url), '../../..');
export const repoDir = path.resolve(packageDir, '../..');
export const fixtures = path.join(packageDir, 'test', 'fixtures');
export const runtimeFixture = path.join(fixtures, 'runtime.bin');
export const bundleFixture = path.join(fixtures, 'bundle.js');
export const libsFixture = path.join(fixtures, 'libs');
export const wexilBin = path.join(packageDir, 'bin', 'wexil.js');

// A fresh directory, removed when the test ends.
/**
 * @param {import('node:test').TestContext} t
 * @param {string} [name]
 */
export function scratch(t, name = 'wexil-test-') {
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), name)));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// The environment variable that names a target's prebuilt launcher.
/** @type {Record<import('../../lib/targets.js').Target, string>} */
export const launcherVariable = {
  'linux-amd64': 'WEXIL_LAUNCHER_LINUX', 'linux-arm64': 'WEXIL_LAUNCHER_LINUX_ARM64', 'windows-amd64': 'WEXIL_LAUNCHER_WINDOWS',
};

// The prebuilt launcher of a target, named by WEXIL_LAUNCHER_LINUX,
// WEXIL_LAUNCHER_LINUX_ARM64 or WEXIL_LAUNCHER_WINDOWS. A test that needs
// one fails without it.
/** @param {string} target */
export function launcherFromEnv(target) {
  const name = launcherVariable[/** @type {import('../../lib/targets.js').Target} */ (target)];
  const file = process.env[name];
  if (!file) throw new Error(`${name} is not set: it names the prebuilt ${target} launcher (see test/README.md)`);
  if (!fs.existsSync(file)) throw new Error(`${name}=${file} does not exist`);
  return file;
}

// A stand-in for a Linux launcher where only the file layout matters: the
// start of an ELF64 little-endian header for the target's machine, then
// bytes that are not a page multiple.
/** @param {string} dir @param {import('../../lib/targets.js').Target} [target] */
export function fakeLinuxLauncher(dir, target = 'linux-amd64') {
  const file = path.join(dir, target === 'linux-amd64' ? 'fake-launcher' : `fake-launcher-${target}`);
  const body = Buffer.alloc(5000);
  for (let i = 0; i < body.length; i++) body[i] = (i * 7 + 3) & 0xff;
  Buffer.from('\x7fELF\x02\x01\x01', 'latin1').copy(body, 0);
  body.writeUInt16LE(targets[target].machine, 18);
  fs.writeFileSync(file, body);
  return file;
}

// The launcher a structure test uses for a target: the fake one for Linux,
// the prebuilt one for Windows (whose resources need a real image).
/**
 * @param {string} target
 * @param {string} dir
 */
export function structureLauncher(target, dir) {
  return targets[/** @type {import('../../lib/targets.js').Target} */ (target)].os === 'linux'
    ? fakeLinuxLauncher(dir, /** @type {import('../../lib/targets.js').Target} */ (target)) : launcherFromEnv(target);
}

// The cache of the runs that name none: private to this test process.
const defaultCache = fs.mkdtempSync(path.join(os.tmpdir(), 'wexil-test-cache-'));
process.on('exit', () => fs.rmSync(defaultCache, { recursive: true, force: true }));
// The packer's calls in this process (collecting an app tree, fetching a
// package) use it too, never the user's own cache.
process.env.XDG_CACHE_HOME = defaultCache;

// Runs `wexil ARGS` (this package's, or the one `bin` names) with a private
// cache unless told otherwise.
/**
 * @typedef {{ cwd?: string, env?: NodeJS.ProcessEnv, cacheHome?: string, input?: string | Buffer,
 *   timeout?: number, bin?: string }} RunOptions
 */

/**
 * @param {string[]} args
 * @param {RunOptions} [options]
 */
export function wexil(args, { cwd, env, cacheHome, input, timeout = 300_000, bin = wexilBin } = {}) {
  const r = spawnSync(process.execPath, [bin, ...args], {
    cwd,
    input,
    encoding: 'buffer',
    env: { ...process.env, XDG_CACHE_HOME: cacheHome ?? defaultCache, ...env },
    timeout,
    killSignal: 'SIGKILL',
  });
  return { status: r.status, signal: r.signal, stdout: r.stdout.toString(), stderr: r.stderr.toString(), error: r.error };
}

// Runs a pack that must succeed; returns the output's bytes.
/**
 * @param {string[]} args
 * @param {RunOptions} [opts]
 */
export function packOk(args, opts) {
  const r = wexil(['pack', ...args], opts);
  if (r.status !== 0) throw new Error(`wexil pack failed (${r.status}): ${r.stderr}`);
  return r;
}
