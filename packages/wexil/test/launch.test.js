// @ts-check
// Packed launchers at work. These need the prebuilt launchers and fake
// runtimes named by the environment (see README.md here) and fail without
// them; scripts/test sets them all.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  bundleFixture, launcherFromEnv, libsFixture, packOk, runtimeFixture, scratch,
} from './support/env.js';
import { linuxPayload } from './support/payload-reader.js';
import { checkRuns, fromEnv, runProgram, runtimeEnv } from './support/run.js';

const noApplication = 'this launcher carries no application; make one with: npx wexil pack --help\n';

const suffix = { 'linux-amd64': '', 'linux-arm64': '', 'windows-amd64': '.exe' };

// linux-arm64 under qemu-user, which scripts/setup registers with
// binfmt_misc so the launcher starts its arm64 runtime as a child.
for (const target of /** @type {const} */ (['linux-amd64', 'windows-amd64', 'linux-arm64'])) {
  describe(`a packed ${target} launcher`, () => {
    test('runs its runtime with the bundle, the options and the user\'s arguments', (t) => {
      const dir = scratch(t);
      const out = path.join(dir, `app${suffix[target]}`);
      packOk(['--target', target, '--runtime', fromEnv(runtimeEnv[target]), '--bundle', bundleFixture,
        '--libs-dir', libsFixture, '--node-flag', '--max-old-space-size=64', '--out', out,
        '--launcher', launcherFromEnv(target)]);
      checkRuns(target, out, path.join(dir, 'cache'));
    });

    test('without a payload says so in one line and creates nothing', (t) => {
      const dir = scratch(t);
      const cache = path.join(dir, 'cache');
      const r = runProgram(target, launcherFromEnv(target), ['x'], cache);
      assert.equal(r.stderr, noApplication);
      assert.equal(r.stdout, '');
      assert.equal(r.status, 1);
      assert.equal(fs.existsSync(cache), false);
    });
  });
}

test('a damaged payload is named in the one line', (t) => {
  const dir = scratch(t);
  const out = path.join(dir, 'app');
  packOk(['--target', 'linux-amd64', '--runtime', runtimeFixture, '--bundle', bundleFixture, '--out', out,
    '--launcher', launcherFromEnv('linux-amd64')]);
  const file = fs.readFileSync(out);
  const { launcher } = linuxPayload(file);
  file.writeUInt32LE(1, launcher.length + 8); // the payload's version: the one before pieces
  fs.writeFileSync(out, file);
  const cache = path.join(dir, 'cache');
  const r = runProgram('linux-amd64', out, [], cache);
  assert.match(r.stderr, /^this launcher carries no application \(damaged payload: [^\n]+\); make one with: npx wexil pack --help\n$/);
  assert.equal(r.status, 1);
  assert.equal(fs.existsSync(cache), false);
});

// An Authenticode signature over the packed launcher (a throwaway
// certificate) verifies, and the signed program still runs.
test('a signed Windows launcher verifies and runs', (t) => {
  const dir = scratch(t);
  /** @param {string} cmd @param {string[]} args */
  const tool = (cmd, args) => {
    const r = spawnSync(cmd, args, { cwd: dir, encoding: 'utf8' });
    assert.equal(r.status, 0, `${cmd} ${args.join(' ')}: ${r.error ?? ''}${r.stdout}${r.stderr}`);
    return r.stdout;
  };
  tool('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'key.pem', '-out', 'cert.pem',
    '-days', '2', '-subj', '/CN=wexil test signer']);
  const out = path.join(dir, 'app.exe');
  packOk(['--target', 'windows-amd64', '--runtime', fromEnv('WEXIL_TEST_RUNTIME_WINDOWS'), '--bundle', bundleFixture,
    '--node-flag', '--max-old-space-size=64', '--out', out, '--launcher', launcherFromEnv('windows-amd64'),
    '--windows-product-name', 'Signed Sample', '--windows-file-version', '1.0.0.0']);
  tool('osslsigncode', ['sign', '-certs', 'cert.pem', '-key', 'key.pem', '-n', 'wexil test',
    '-in', 'app.exe', '-out', 'signed.exe']);
  const verified = tool('osslsigncode', ['verify', '-CAfile', 'cert.pem', '-in', 'signed.exe']);
  assert.match(verified, /Signature verification: ok/);
  assert.ok(fs.statSync(path.join(dir, 'signed.exe')).size > fs.statSync(out).size);
  checkRuns('windows-amd64', path.join(dir, 'signed.exe'), path.join(dir, 'cache'));
});
