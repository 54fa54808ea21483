// @ts-check
// Real npm packages, packed from Linux for both targets in both modes and
// run on the real runtimes, on Linux and under Wine, with the project moved
// away so that an output can reach only what it carries. As files, every
// case must print what plain node prints on the project itself. As a
// bundle, a case must either print that too, or its pack must refuse with
// exit code 2 and one line naming the file the bundle cannot carry, the
// package whose code reaches it and --mode files, writing nothing: a pack
// that succeeds with an output that fails is the fault this test is for.
// The cases are in support/patterns.js; the project is installed once
// under the build tree, and without the registry these tests are skipped.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { packCache, realRuntime } from './support/addons.js';
import { launcherFromEnv, scratch, wexil } from './support/env.js';
import { cases, movedDir, namesWord, project, wineCannotRun } from './support/patterns.js';
import { runNodeProgram } from './support/run.js';

/** @typedef {'linux-amd64' | 'windows-amd64'} Target */
/** @type {Record<Target, string>} */
const suffix = { 'linux-amd64': '', 'windows-amd64': '.exe' };
const projectDir = project.dir ?? '';

/** @type {Map<string, string> | undefined} */
let plain;

// What plain node prints for each case, run on the project itself with
// the Linux runtime the outputs carry.
/** @param {string} node */
function plainNode(node) {
  if (plain) return plain;
  plain = new Map();
  for (const c of cases) {
    const r = spawnSync(node, ['cli.js', c.name], { cwd: projectDir, encoding: 'utf8' });
    assert.equal(r.status, 0, `${c.name} under plain node: ${r.stderr}`);
    assert.match(r.stdout, c.node, `${c.name} under plain node`);
    plain.set(c.name, r.stdout);
  }
  return plain;
}

// The result of each case in each mode, as lines that read at a glance,
// with each refusal and the reason of every run Wine cannot make beneath.
/**
 * @param {string} target @param {string[][]} rows
 * @param {Map<string, string | undefined>} wine @param {Map<string, string>} refusals
 */
function table(target, rows, wine, refusals) {
  const all = [[target, 'files', 'bundle'], ...rows];
  const widths = [0, 1].map((i) => Math.max(...all.map((r) => r[i].length)) + 2);
  return [
    ...all.map((r) => r.map((cell, i) => (i < 2 ? cell.padEnd(widths[i]) : cell)).join('')),
    ...[...refusals].map(([name, line]) => `${name} as a bundle: ${line}`),
    ...[...wine].filter(([, why]) => why).map(([name, why]) => `${name} under Wine: ${why}`),
  ];
}

describe('real packages as files and as a bundle', { skip: project.skip }, () => {
  for (const target of /** @type {const} */ (['linux-amd64', 'windows-amd64'])) {
    test(`for ${target}: each case works as files, and works or refuses in one line as a bundle`, async (t) => {
      const runtime = realRuntime(target);
      if (runtime.skip !== undefined) return t.skip(runtime.skip);
      const host = realRuntime('linux-amd64');
      if (host.skip !== undefined) return t.skip(host.skip);
      const expected = plainNode(host.file);
      const dir = scratch(t);
      const common = ['--target', target, '--runtime', runtime.file, '--launcher', launcherFromEnv(target)];
      /** @param {string} name @param {string[]} args */
      const pack = (name, args) => {
        const out = path.join(dir, name, `app${suffix[target]}`);
        fs.mkdirSync(path.dirname(out), { recursive: true });
        return { out, ...wexil(['pack', ...common, ...args, '--out', out], { cwd: projectDir, cacheHome: packCache }) };
      };

      // Every pack first: while the outputs run, the project is away.
      const files = pack('files', ['--mode', 'files', '--entry', 'cli.js']);
      const bundles = new Map(cases.map((c) => [c.name, pack(`bundle-${c.file}`, ['--mode', 'bundle', '--entry', `cases/${c.file}`])]));
      /** @type {Map<string, string | undefined>} */
      const wine = new Map();
      if (target === 'windows-amd64') {
        fs.mkdirSync(path.join(dir, 'fetched'));
        for (const c of cases) wine.set(c.name, await wineCannotRun(c, path.join(dir, 'fetched')));
      }
      const cache = path.join(dir, 'cache');
      /** @param {string} out @param {string[]} args @param {string} name */
      const runsAsNode = (out, args, name) => {
        // Long enough for a first launch on a slow machine; a bundle that
        // waits forever (esbuild's service, started again inside itself)
        // then fails in seconds rather than minutes.
        const seconds = target === 'windows-amd64' ? 90 : 30;
        const run = runNodeProgram(target, out, args, cache, seconds * 1000);
        assert.equal(run.error, undefined, `the run ended within ${seconds} s`);
        assert.equal(run.stderr, '', 'nothing on standard error');
        assert.equal(run.stdout, expected.get(name));
        assert.equal(run.status, 0);
      };

      /** @type {string[][]} */
      const rows = [];
      /** @type {Map<string, string>} */
      const refusals = new Map();
      fs.renameSync(projectDir, movedDir);
      try {
        for (const c of cases) {
          const row = [c.name, 'FAILS', 'FAILS'];
          rows.push(row);
          const wineReason = wine.get(c.name);
          await t.test(`${c.name} as files`, (tc) => {
            assert.equal(files.status, 0, files.stderr);
            if (wineReason) {
              row[1] = 'skipped (Wine)';
              return tc.skip(wineReason);
            }
            runsAsNode(files.out, [c.name], c.name);
            row[1] = 'works';
          });
          await t.test(`${c.name} as a bundle`, (tc) => {
            const packed = /** @type {ReturnType<typeof pack>} */ (bundles.get(c.name));
            if (packed.status === 2) {
              assert.match(packed.stderr, /^wexil: [^\n]+\n$/, 'one line');
              const line = packed.stderr.trimEnd();
              assert.match(line, c.refusal.file, 'the line names the file');
              assert.ok(c.refusal.packages.some((name) => namesWord(line, name)), `the line names one of ${c.refusal.packages.join(', ')}: ${line}`);
              assert.ok(line.includes('--mode files'), `the line names --mode files: ${line}`);
              assert.deepEqual(fs.readdirSync(path.dirname(packed.out)), [], 'nothing written');
              row[2] = 'refused';
              refusals.set(c.name, line);
              return;
            }
            assert.equal(packed.status, 0, `the pack either succeeds or refuses with exit code 2: ${packed.stderr}`);
            if (wineReason) {
              row[2] = 'packed, skipped (Wine)';
              return tc.skip(wineReason);
            }
            runsAsNode(packed.out, [], c.name);
            row[2] = 'works';
          });
        }
      } finally {
        fs.renameSync(movedDir, projectDir);
        for (const line of table(target, rows, wine, refusals)) t.diagnostic(line);
      }
    });
  }
});
