// @ts-check
// Running packed launchers in the tests: Linux ones directly, Windows ones
// under Wine in the build tree's prefix.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { repoDir } from './env.js';

export const runtimeEnv = {
  'linux-amd64': 'WEXIL_TEST_RUNTIME_LINUX', 'linux-arm64': 'WEXIL_TEST_RUNTIME_LINUX_ARM64', 'windows-amd64': 'WEXIL_TEST_RUNTIME_WINDOWS',
};

// A file named by the environment; a test that needs it fails without it.
/** @param {string} name */
export function fromEnv(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set (see test/README.md)`);
  if (!fs.existsSync(v)) throw new Error(`${name}=${v} does not exist`);
  return v;
}

// Runs a program of `target` (Windows ones under Wine, in the build tree's
// prefix) with a private launcher cache.
/**
 * @param {string} target
 * @param {string} program
 * @param {string[]} args
 * @param {string} cacheDir
 * @param {number} [timeout] how long a run may take before it is killed
 */
export function runProgram(target, program, args, cacheDir, timeout = 120_000) {
  const env = { ...process.env, WEXIL_RUNTIME_CACHE_DIR: cacheDir };
  let cmd = program;
  let argv = args;
  if (target === 'windows-amd64') {
    // Wine sees the host's root as drive Z:.
    env.WEXIL_RUNTIME_CACHE_DIR = `Z:${cacheDir}`;
    const prefix = process.env.WEXIL_WINE_PREFIX || path.join(repoDir, 'build', 'windows', 'wine-prefix');
    cmd = path.join(repoDir, 'cmake', 'wine-run.sh');
    argv = [prefix, program, ...args];
  }
  const once = () => spawnSync(cmd, argv, {
    env, encoding: 'utf8', timeout, killSignal: 'SIGKILL', stdio: ['ignore', 'pipe', 'pipe'],
  });
  let r = once();
  // A Wine process now and then dies before the program in it runs, with
  // no output at all; such a run is tried once more, as scripts/test does.
  if (target === 'windows-amd64' && r.status !== 0 && !r.stdout && !r.stderr) r = once();
  return { status: r.status, stdout: r.stdout, stderr: r.stderr, error: r.error };
}

// Packs the fake runtime of `target` and checks that the output runs it
// with the user's arguments and passes its exit code back, twice (the
// second run finds the cache entries of the first).
/**
 * @param {string} target
 * @param {string} program
 * @param {string} cacheDir
 */
export function checkRuns(target, program, cacheDir) {
  for (const round of ['first', 'second']) {
    const r = runProgram(target, program, ['--out=hello from the runtime', '--exit=7', 'wörld'], cacheDir);
    assert.equal(r.error, undefined, `${round} run ended`);
    assert.equal(r.stderr, '', `${round} run: nothing on standard error`);
    assert.equal(r.status, 7, `${round} run: the runtime's exit code (${r.stdout})`);
    assert.match(r.stdout, /^hello from the runtime$/m);
    assert.match(r.stdout, /^arg \d+ "w\\xc3\\xb6rld"$|^arg \d+ "wörld"$/m);
    assert.match(r.stdout, /"--max-old-space-size=64"/, 'the runtime option comes first');
  }
}


// Runs a program that carries a real node: like runProgram, but under Wine
// its standard output and error go to files and its input is /dev/null,
// since node there fails on a Linux pipe (see the Wine notes).
/**
 * @param {string} target @param {string} program @param {string[]} args @param {string} cacheDir
 * @param {number} [timeout]
 * @returns {{ status: number | null, error?: Error, stdout: string, stderr: string }}
 */
export function runNodeProgram(target, program, args, cacheDir, timeout) {
  if (target !== 'windows-amd64') return runProgram(target, program, args, cacheDir, timeout);
  const prefix = process.env.WEXIL_WINE_PREFIX || path.join(repoDir, 'build', 'windows', 'wine-prefix');
  const env = { ...process.env, WEXIL_RUNTIME_CACHE_DIR: `Z:${cacheDir}` };
  fs.mkdirSync(cacheDir, { recursive: true });
  const outFile = path.join(cacheDir, '..', `${path.basename(cacheDir)}.stdout`);
  const errFile = path.join(cacheDir, '..', `${path.basename(cacheDir)}.stderr`);
  const once = () => {
    const out = fs.openSync(outFile, 'w');
    const err = fs.openSync(errFile, 'w');
    try {
      const r = spawnSync(path.join(repoDir, 'cmake', 'wine-run.sh'), [prefix, program, ...args], {
        env, timeout: timeout ?? 180_000, killSignal: 'SIGKILL', stdio: ['ignore', out, err],
      });
      return { status: r.status, error: r.error, stdout: fs.readFileSync(outFile, 'utf8'), stderr: fs.readFileSync(errFile, 'utf8') };
    } finally {
      fs.closeSync(out);
      fs.closeSync(err);
      fs.rmSync(outFile, { force: true });
      fs.rmSync(errFile, { force: true });
    }
  };
  let r = once();
  // As in runProgram: a Wine process that died before the program ran.
  if (r.status !== 0 && !r.stdout && !r.stderr) r = once();
  return r;
}
