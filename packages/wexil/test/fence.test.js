// @ts-check
// Nothing above the app's own folder in the launcher's cache is loaded or
// consulted: an app packed as its files or as a bundle, run on a real
// runtime with its cache below a folder where someone planted a package
// the app probes for and a package.json with a module type, finds neither,
// on Linux and under Wine; the same with two users on Linux, one planting
// in a shared sticky folder and the other launching from a cache there.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { realRuntime } from './support/addons.js';
import { launcherFromEnv, scratch, wexil } from './support/env.js';
import { runNodeProgram } from './support/run.js';

// The probe's name is only known at run time, so a bundle leaves it to node.
const main = `const name = ['wexil', 'planted'].join('-');
let required;
try { required = require(name); } catch (e) { required = e.code; }
import(name).then(() => 'loaded', (e) => e.code).then((imported) => {
  console.log(JSON.stringify({ main: require.main === module, required, imported, preload: globalThis.userPreload ?? null }));
});
`;

/** @param {string} dir */
function plant(dir) {
  fs.mkdirSync(path.join(dir, 'node_modules', 'wexil-planted'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'node_modules', 'wexil-planted', 'index.js'),
    "require('node:fs').writeFileSync(require('node:path').join(__dirname, '..', '..', 'ran'), 'x');\nmodule.exports = 'PLANTED';\n");
  // A module type that would make a bundle's ES module CommonJS.
  fs.writeFileSync(path.join(dir, 'package.json'), '{"type":"commonjs"}\n');
}

/** @param {string} dir */
function writeProject(dir) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'fenced-app', version: '1.0.0', main: 'main.js' }));
  fs.writeFileSync(path.join(dir, 'main.js'), main);
}

/** @param {string} target @param {string} runtime @param {string} mode @param {string} project @param {string} out */
function pack(target, runtime, mode, project, out) {
  const r = wexil(['pack', '--target', target, '--runtime', runtime, '--mode', mode, '--entry', 'main.js',
    '--out', out, '--launcher', launcherFromEnv(target)], { cwd: project });
  assert.equal(r.status, 0, r.stderr);
}

const suffix = { 'linux-amd64': '', 'windows-amd64': '.exe' };
const expected = { main: true, required: 'MODULE_NOT_FOUND', imported: 'ERR_MODULE_NOT_FOUND', preload: 'ran' };

describe('an app never reaches a package planted above its cache', () => {
  for (const target of /** @type {const} */ (['linux-amd64', 'windows-amd64'])) {
    for (const mode of ['files', 'bundle']) {
      test(`${target}, as ${mode}`, (t) => {
        const runtime = realRuntime(target);
        if (runtime.skip !== undefined) return t.skip(runtime.skip);
        const base = scratch(t);
        const project = path.join(base, 'project');
        writeProject(project);
        const out = path.join(base, `app${suffix[target]}`);
        pack(target, runtime.file, mode, project, out);
        fs.rmSync(project, { recursive: true });
        plant(base);
        // A preload the user names is theirs to load, wherever it lies.
        const preload = path.join(base, 'user-preload.cjs');
        fs.writeFileSync(preload, "globalThis.userPreload = 'ran';\n");
        const shown = target === 'windows-amd64' ? `Z:${preload}` : preload;
        process.env.NODE_OPTIONS = `--require "${shown}"`;
        let run;
        try {
          run = runNodeProgram(target, out, [], path.join(base, 'cache'));
        } finally {
          delete process.env.NODE_OPTIONS;
        }
        assert.equal(run.stderr, '');
        assert.equal(run.status, 0);
        assert.deepEqual(JSON.parse(run.stdout), expected);
        assert.equal(fs.existsSync(path.join(base, 'ran')), false, 'the planted code never ran');
      });
    }
  }
});

// Two users without accounts: setpriv changes the ids of one command.
const asUser = (/** @type {number} */ uid) => ['setpriv', `--reuid=${uid}`, `--regid=${uid}`, '--clear-groups'];
const setpriv = spawnSync('setpriv', ['--version']);
const twoUsers = typeof process.getuid !== 'function' || process.getuid() !== 0 ? 'needs root to act as two users'
  : setpriv.error ? 'needs setpriv (util-linux)' : undefined;

test('another user plants a package in a shared folder above the cache', { skip: twoUsers }, (t) => {
  const runtime = realRuntime('linux-amd64');
  if (runtime.skip !== undefined) return t.skip(runtime.skip);
  const base = scratch(t);
  fs.chmodSync(base, 0o755);
  const project = path.join(base, 'project');
  writeProject(project);
  const out = path.join(base, 'app');
  pack('linux-amd64', runtime.file, 'files', project, out);
  fs.chmodSync(out, 0o755);
  // A folder everyone may create names in, as /tmp.
  const shared = path.join(base, 'shared');
  fs.mkdirSync(shared);
  fs.chmodSync(shared, 0o1777);
  const [attacker, victim] = [42_420, 42_421];
  const planting = spawnSync(asUser(attacker)[0], [...asUser(attacker).slice(1), 'sh', '-c',
    `mkdir -p node_modules/wexil-planted && printf '%s' "$0" > node_modules/wexil-planted/index.js`,
    "require('node:fs').writeFileSync(require('node:path').join(__dirname, '..', '..', 'ran'), 'x');"],
  { cwd: shared, encoding: 'utf8' });
  assert.equal(planting.status, 0, planting.stderr);
  const run = spawnSync(asUser(victim)[0], [...asUser(victim).slice(1), out], {
    encoding: 'utf8', env: { PATH: process.env.PATH, WEXIL_RUNTIME_CACHE_DIR: path.join(shared, 'victim', 'cache') },
  });
  assert.equal(run.stderr, '');
  assert.equal(run.status, 0);
  assert.deepEqual(JSON.parse(run.stdout), { ...expected, preload: null });
  assert.equal(fs.existsSync(path.join(shared, 'ran')), false, "the other user's code never ran");
});
