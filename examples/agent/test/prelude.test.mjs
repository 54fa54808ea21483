import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import test from 'node:test';

const prelude = fs.readFileSync(fileURLToPath(new URL('../prelude.js', import.meta.url)), 'utf8').trimEnd();

// Reports what the prelude left on globalThis.
const report = `
const d = (n) => { const p = Object.getOwnPropertyDescriptor(globalThis, n); return p && { type: typeof p.value, value: typeof p.value === 'string' ? p.value : undefined, enumerable: p.enumerable, configurable: p.configurable, writable: p.writable }; };
console.log(JSON.stringify({ require: d('require'), __filename: d('__filename'), __dirname: d('__dirname'), os: typeof require === 'function' ? require('node:os').EOL.length : null }));
`;

function withDir(fn) {
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'prelude-')));
  try { return fn(dir); } finally { fs.rmSync(dir, { recursive: true, force: true }); }
}

test('the prelude defines require, __filename and __dirname as hidden, writable, configurable globals', () => {
  withDir((dir) => {
    const mod = path.join(dir, 'bundle.mjs');
    fs.writeFileSync(mod, `${prelude}\n${report}`);
    const got = JSON.parse(execFileSync(process.execPath, [mod], { encoding: 'utf8' }));
    const hidden = { enumerable: false, configurable: true, writable: true };
    assert.deepEqual(got.require, { type: 'function', ...hidden });
    assert.deepEqual(got.__filename, { type: 'string', value: mod, ...hidden });
    assert.deepEqual(got.__dirname, { type: 'string', value: dir, ...hidden });
    assert.equal(got.os, os.EOL.length, 'the defined require loads built-in modules');
  });
});

test('the prelude leaves globals that are already there alone', () => {
  withDir((dir) => {
    const mod = path.join(dir, 'bundle.mjs');
    fs.writeFileSync(mod, `${prelude}\n${report}`);
    const host = path.join(dir, 'host.mjs');
    fs.writeFileSync(host, `
      globalThis.require = function mine() { return { EOL: 'xyz' }; };
      globalThis.__filename = '/elsewhere/app.js';
      globalThis.__dirname = '/elsewhere';
      await import('./bundle.mjs');
    `);
    const got = JSON.parse(execFileSync(process.execPath, [host], { encoding: 'utf8' }));
    assert.equal(got.require.enumerable, true, 'the host\'s own require stays as the host set it');
    assert.equal(got.os, 3);
    assert.equal(got.__filename.value, '/elsewhere/app.js');
    assert.equal(got.__dirname.value, '/elsewhere');
  });
});

// The built bundle, when the build handed it over (the test suite does).
const bundle = process.env.WEXIL_AGENT_BUNDLE;

test('the bundle starts with the prelude, which its CommonJS code needs', { skip: bundle ? false : 'WEXIL_AGENT_BUNDLE is not set' }, () => {
  const text = fs.readFileSync(bundle, 'utf8');
  assert.ok(text.startsWith(`${prelude}\n`), 'the bundle must begin with the prelude');
  withDir((dir) => {
    const env = { ...process.env, WEXIL_AGENT_HOME: path.join(dir, 'home') };
    // .mjs: runtimes before 20.19 do not detect ES-module syntax in a .js file.
    const whole = path.join(dir, 'bundle.mjs');
    fs.copyFileSync(bundle, whole);
    const ok = spawnSync(process.execPath, [whole, 'status'], { encoding: 'utf8', env });
    assert.equal(ok.stdout, 'not running\n');
    assert.equal(ok.status, 3);

    const bare = path.join(dir, 'bare.mjs');
    fs.writeFileSync(bare, text.slice(prelude.length));
    const broken = spawnSync(process.execPath, [bare, 'status'], { encoding: 'utf8', env });
    assert.notEqual(broken.status, 0);
    assert.match(broken.stderr, /Dynamic require of "node:os" is not supported/);
  });
});
