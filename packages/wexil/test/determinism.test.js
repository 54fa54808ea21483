// @ts-check
// The same inputs give the same bytes whatever the working directory, the
// spelling of the paths, the output's name, the time zone, a cold or warm
// cache, and whether an earlier output is replaced; the libraries come in
// byte order of their names with their own modes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  bundleFixture, packOk, runtimeFixture, scratch, structureLauncher,
} from './support/env.js';
import { checkArchive, readPacked } from './support/payload-reader.js';

// Libraries whose byte order differs from a dictionary order, written in
// neither order, with two different modes.
/** @param {string} dir */
function makeLibs(dir) {
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'libz.so'), 'zz\n');
  fs.writeFileSync(path.join(dir, 'alpha.so'), 'alpha library\n');
  fs.writeFileSync(path.join(dir, 'Zeta.so'), '');
  fs.writeFileSync(path.join(dir, 'libA.so'), 'a library of more than one block: ' + '0123456789abcdef'.repeat(40));
  for (const f of ['libz.so', 'alpha.so', 'Zeta.so']) fs.chmodSync(path.join(dir, f), 0o644);
  fs.chmodSync(path.join(dir, 'libA.so'), 0o755);
}

for (const target of ['linux-amd64', 'windows-amd64', 'linux-arm64']) {
  describe(`${target} packs`, () => {
    test('are byte-identical from different directories, caches and clocks', (t) => {
      const work = scratch(t);
      const launcher = structureLauncher(target, work);
      const cache = path.join(work, 'cache');
      // One copy of the inputs under a/, used with relative paths from a/.
      const a = path.join(work, 'a');
      fs.mkdirSync(a);
      fs.copyFileSync(runtimeFixture, path.join(a, 'node'));
      fs.copyFileSync(bundleFixture, path.join(a, 'bundle.js'));
      makeLibs(path.join(a, 'libs'));
      const rel = ['--target', target, '--runtime', 'node', '--bundle', './bundle.js', '--libs-dir', 'libs/',
        '--node-flag', '--max-old-space-size=64', '--launcher', launcher];
      packOk([...rel, '--out', 'first'], { cwd: a, cacheHome: cache, env: { TZ: 'Pacific/Kiritimati' } });
      // The same inputs by absolute paths from elsewhere, with the cache warm.
      const b = path.join(work, 'b');
      fs.mkdirSync(b);
      const abs = ['--target', target, '--runtime', path.join(a, 'node'), '--bundle', path.join(a, 'bundle.js'),
        '--libs-dir', path.join(a, 'libs'), '--node-flag', '--max-old-space-size=64', '--launcher', launcher];
      packOk([...abs, '--out', path.join(b, 'second.exe')], { cwd: b, cacheHome: cache, env: { TZ: 'America/Adak' } });
      // And with another, cold cache.
      packOk([...abs, '--out', path.join(b, 'third')], { cwd: work, cacheHome: path.join(work, 'cold') });
      const first = fs.readFileSync(path.join(a, 'first'));
      assert.deepEqual(fs.readFileSync(path.join(b, 'second.exe')), first);
      assert.deepEqual(fs.readFileSync(path.join(b, 'third')), first);

      // Replacing an earlier output gives the same bytes and no leftovers.
      fs.utimesSync(path.join(a, 'libs', 'libz.so'), 1, 1);
      packOk([...rel, '--out', 'first'], { cwd: a, cacheHome: cache });
      assert.deepEqual(fs.readFileSync(path.join(a, 'first')), first);
      assert.deepEqual(fs.readdirSync(a).sort(), ['bundle.js', 'first', 'libs', 'node']);

      const p = readPacked(target, first);
      assert.deepEqual(p.table.map((l) => [l.name, l.size, l.mode]),
        [['Zeta.so', 0, 0o644], ['alpha.so', 14, 0o644], ['libA.so', 674, 0o755], ['libz.so', 3, 0o644]]);
      checkArchive(p.libraries.content, p.table, path.join(a, 'libs'));
      assert.deepEqual(p.nodeFlags, ['--max-old-space-size=64']);
    });
  });
}
