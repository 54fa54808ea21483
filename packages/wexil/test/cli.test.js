// @ts-check
// What the command prints: on a terminal a progress bar on standard error
// while the runtime is compressed, then the final line; otherwise the final
// line alone. Help goes to standard output. The bytes of the output do not
// depend on either.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { formatSize } from '../lib/report.js';
import { bundleFixture, fakeLinuxLauncher, packageDir, scratch, wexil, wexilBin } from './support/env.js';

// A runtime large enough to compress in several slices.
/** @param {string} dir */
function bigRuntime(dir) {
  const file = path.join(dir, 'node');
  const b = Buffer.alloc(5 << 20);
  for (let i = 0; i < b.length; i++) b[i] = (i * 2654435761) >>> 27;
  fs.writeFileSync(file, b);
  return file;
}

test('not on a terminal: only the final line', (t) => {
  const dir = scratch(t);
  const out = path.join(dir, 'app');
  const r = wexil(['pack', '--target', 'linux-amd64', '--runtime', bigRuntime(dir), '--bundle', bundleFixture,
    '--out', out, '--launcher', fakeLinuxLauncher(dir)], { cacheHome: path.join(dir, 'cache') });
  assert.equal(r.status, 0);
  assert.equal(r.stdout, '');
  assert.equal(r.stderr, `wexil: wrote ${out} (linux-amd64, ${formatSize(fs.statSync(out).size)})\n`);
});

test('on a terminal: a progress bar, then the final line', (t) => {
  const dir = scratch(t);
  const launcher = fakeLinuxLauncher(dir);
  const runtime = bigRuntime(dir);
  const args = ['pack', '--target', 'linux-amd64', '--runtime', runtime, '--bundle', bundleFixture, '--launcher', launcher];
  // util-linux's script(1) gives the command a terminal.
  const quoted = [process.execPath, wexilBin, ...args, '--out', path.join(dir, 'tty-app')]
    .map((a) => `'${a.replace(/'/g, "'\\''")}'`).join(' ');
  const r = spawnSync('script', ['-qefc', quoted, '/dev/null'], {
    encoding: 'utf8', env: { ...process.env, XDG_CACHE_HOME: path.join(dir, 'cache-tty') }, timeout: 120_000,
  });
  assert.equal(r.status, 0, r.stdout + r.stderr);
  assert.match(r.stdout, /compressing the runtime \[#*\.*\] \d+%/);
  assert.match(r.stdout, /compressing the runtime \[#{30}\] 100%/);
  assert.match(r.stdout, /\r\x1b\[K(\r?\n)?wexil: wrote \S+tty-app \(linux-amd64, \d+\.\d kB\)\r?\n$/);
  // The same pack without a terminal gives the same bytes.
  const plain = wexil([...args, '--out', path.join(dir, 'plain-app')], { cacheHome: path.join(dir, 'cache-plain') });
  assert.equal(plain.status, 0, plain.stderr);
  assert.deepEqual(fs.readFileSync(path.join(dir, 'tty-app')), fs.readFileSync(path.join(dir, 'plain-app')));
});

test('help and version go to standard output', () => {
  for (const args of [['--help'], ['pack', '--help'], ['pack', '--target', 'x', '-h']]) {
    const r = wexil(args);
    assert.equal(r.status, 0);
    assert.match(r.stdout, /usage: wexil pack \[--target linux-amd64\|linux-arm64\|windows-amd64\]/);
    // What the arm64 target is for.
    assert.match(r.stdout, /linux-arm64 \(glibc, ARMv8/);
    // Where --node-version's runtimes come from, and the way to an official one.
    assert.match(r.stdout, /repackaged by a third party, not\s+published by the Node\.js project/);
    assert.equal(r.stderr, '');
  }
  const pkg = JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8'));
  assert.equal(wexil(['--version']).stdout, `${pkg.version}\n`);
});

test('a missing or unknown command is refused', () => {
  const said = (/** @type {ReturnType<typeof wexil>} */ r) => [r.status, r.stdout, r.stderr];
  assert.deepEqual(said(wexil([])), [2, '', 'wexil: missing command (see --help)\n']);
  assert.deepEqual(said(wexil(['build'])), [2, '', 'wexil: unknown command "build" (see --help)\n']);
});

// The arguments are checked before anything heavy is loaded: the modules
// are copied where the resource library cannot be found, and checking the
// arguments still works there.
test('checking the arguments does not load the resource library', (t) => {
  const dir = scratch(t);
  fs.cpSync(path.join(packageDir, 'lib'), path.join(dir, 'lib'), { recursive: true });
  const script = `
    import { parsePackArgs } from './lib/cli.js';
    const [o] = parsePackArgs(['--target', 'windows-amd64', '--node-version', '22.1.0', '--bundle', 'b', '--out', 'o']);
    let refused = '';
    try { parsePackArgs(['--target', 'arm', '--runtime', 'r', '--bundle', 'b', '--out', 'o']); }
    catch (err) { refused = err.message; }
    console.log(JSON.stringify([o.target, refused]));`;
  const r = spawnSync(process.execPath, ['--input-type=module', '-e', script], { cwd: dir, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(r.stdout), ['windows-amd64', 'unknown target "arm" (expected linux-amd64, linux-arm64 or windows-amd64)']);
});
