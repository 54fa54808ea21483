import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { agentHome, ensureHome, readJson, writeJson } from '../src/home.js';

test('the state directory follows the override, the platform and XDG_CONFIG_HOME', () => {
  const home = os.homedir();
  const cases = [
    { env: { WEXIL_AGENT_HOME: '/srv/agent' }, platform: 'linux', want: '/srv/agent' },
    { env: { WEXIL_AGENT_HOME: '/srv/agent', LOCALAPPDATA: '/l' }, platform: 'win32', want: '/srv/agent' },
    { env: { LOCALAPPDATA: '/l/AppData/Local' }, platform: 'win32', want: '/l/AppData/Local/wexil-agent' },
    { env: { XDG_CONFIG_HOME: '/x' }, platform: 'linux', want: '/x/wexil-agent' },
    // A relative XDG_CONFIG_HOME is to be ignored.
    { env: { XDG_CONFIG_HOME: 'rel' }, platform: 'linux', want: path.join(home, '.config', 'wexil-agent') },
    { env: {}, platform: 'linux', want: path.join(home, '.config', 'wexil-agent') },
  ];
  for (const c of cases) assert.equal(agentHome(c.env, c.platform), c.want, JSON.stringify(c));
});

test('private files are 0600 in a 0700 directory, even when the directory was open before', { skip: process.platform === 'win32' }, () => {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'agent-home-'));
  try {
    const dir = path.join(base, 'state');
    fs.mkdirSync(dir, { mode: 0o755 });
    fs.chmodSync(dir, 0o755);
    ensureHome(dir);
    assert.equal(fs.statSync(dir).mode & 0o777, 0o700);

    const file = path.join(dir, 'credentials.json');
    fs.writeFileSync(file, '{"old":true}', { mode: 0o644 });
    writeJson(file, { token: 't' });
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    assert.deepEqual(readJson(file), { token: 't' });
    assert.deepEqual(fs.readdirSync(dir), ['credentials.json'], 'no temporary file is left behind');
  } finally {
    fs.rmSync(base, { recursive: true, force: true });
  }
});

test('reading state: a missing file is null, a damaged one a clear error, a non-directory refused', () => {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'agent-home-'));
  try {
    assert.equal(readJson(path.join(base, 'none.json')), null);
    const bad = path.join(base, 'bad.json');
    fs.writeFileSync(bad, '{"token": ');
    assert.throws(() => readJson(bad), { message: `${bad} is damaged; remove it and try again` });
    assert.throws(() => ensureHome(bad), { message: /EEXIST|is not a directory/ });
  } finally {
    fs.rmSync(base, { recursive: true, force: true });
  }
});
