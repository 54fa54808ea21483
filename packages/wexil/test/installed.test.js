// @ts-check
// The package as a user gets it: the .tgz that scripts/npm-package writes
// (named by WEXIL_PACKAGE_TGZ), installed into an empty project with a PATH
// that holds only node and npm, packs both targets with the launchers it
// ships, and the outputs run.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { bundleFixture, libsFixture, scratch } from './support/env.js';
import { checkRuns, fromEnv, runtimeEnv } from './support/run.js';

// The real path of a program on the current PATH.
/** @param {string} name */
function onPath(name) {
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    const file = path.join(dir, name);
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return fs.realpathSync(file);
    } catch {}
  }
  throw new Error(`${name} is not on the PATH`);
}

test('the installed package packs both targets with only node and npm', (t) => {
  const tgz = fromEnv('WEXIL_PACKAGE_TGZ');
  const dir = scratch(t);
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  fs.symlinkSync(process.execPath, path.join(bin, 'node'));
  fs.symlinkSync(onPath('npm'), path.join(bin, 'npm'));
  fs.symlinkSync(onPath('npx'), path.join(bin, 'npx'));
  const project = path.join(dir, 'project');
  fs.mkdirSync(project);
  fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'sample', version: '1.0.0', private: true }));
  // Only what npm needs to find its own configuration and cache; npx runs
  // a package's command through a shell, named here by its full path since
  // the PATH has none.
  /** @type {NodeJS.ProcessEnv} */
  const env = { PATH: bin, HOME: process.env.HOME ?? dir, XDG_CACHE_HOME: path.join(dir, 'cache') };
  for (const [k, v] of Object.entries(process.env)) if (/^npm_config_/i.test(k)) env[k] = v;
  env.npm_config_script_shell = '/bin/sh';
  /** @param {string} cmd @param {string[]} args */
  const run = (cmd, args) => {
    const r = spawnSync(path.join(bin, cmd), args, { cwd: project, env, encoding: 'utf8', timeout: 300_000 });
    assert.equal(r.status, 0, `${cmd} ${args.join(' ')}: ${r.error ?? ''}\n${r.stdout}\n${r.stderr}`);
    return r;
  };
  run('npm', ['install', '--no-audit', '--no-fund', '--loglevel=error', tgz]);
  assert.ok(fs.existsSync(path.join(project, 'node_modules', 'wexil', 'launchers', 'linux-amd64', 'wexil-launcher')));

  for (const [target, name] of /** @type {const} */ ([['linux-amd64', 'app'], ['windows-amd64', 'app.exe']])) {
    const runtime = fromEnv(runtimeEnv[target]);
    const r = run('npx', ['--no', 'wexil', 'pack', '--target', target, '--runtime', runtime,
      '--bundle', bundleFixture, '--libs-dir', libsFixture, '--node-flag', '--max-old-space-size=64', '--out', name]);
    // Not a terminal: only the final line.
    assert.match(r.stderr, new RegExp(`^wexil: wrote ${name} \\(${target}, \\d+\\.\\d [kM]B\\)\\n$`));
    checkRuns(target, path.join(project, name), path.join(dir, `run-${target}`));
  }
});
