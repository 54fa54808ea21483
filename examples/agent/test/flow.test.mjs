// The agent's commands against a real server, run as processes the way a
// user runs them (from source, on this runtime).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import test from 'node:test';
import { createAgentServer } from '../../server/app.js';

const mainJs = fileURLToPath(new URL('../src/main.js', import.meta.url));
const secret = 'correct horse battery staple';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, check) {
  for (let i = 0; i < 200; i++) {
    const v = await check();
    if (v) return v;
    await sleep(50);
  }
  throw new Error(`gave up waiting for ${what}`);
}

function alive(pid) {
  try { process.kill(pid, 0); return true; } catch { return false; }
}

async function fixture(t) {
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'agent-flow-')));
  const server = createAgentServer({ secret, user: 'alice' });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const url = `http://127.0.0.1:${server.address().port}`;
  const home = path.join(dir, 'home');
  const started = [];
  t.after(() => {
    for (const pid of started) if (alive(pid)) process.kill(pid, 'SIGKILL');
    server.close();
    server.closeAllConnections?.();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const baseEnv = { ...process.env, WEXIL_AGENT_HOME: home, WEXIL_AGENT_INTERVAL_MS: '100' };
  delete baseEnv.WEXIL_EXECUTABLE;
  delete baseEnv.WEXIL_AGENT_ENROLL_SECRET;
  const agent = (args, { env = {}, input = '' } = {}) => new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [mainJs, ...args], { env: { ...baseEnv, ...env } });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (c) => { stdout += c; });
    child.stderr.on('data', (c) => { stderr += c; });
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, stdout, stderr }));
    child.stdin.end(input);
  });
  const record = () => { try { return JSON.parse(fs.readFileSync(path.join(home, 'daemon.json'), 'utf8')); } catch { return null; } };
  const heartbeats = async () => {
    const res = await fetch(`${url}/machines`, { headers: { authorization: `Bearer ${secret}` } });
    return (await res.json()).reduce((n, m) => n + m.heartbeats, 0);
  };
  return { dir, home, url, agent, record, heartbeats, started };
}

test('setup registers through a secret on standard input; the token stays in a private file', async (t) => {
  const f = await fixture(t);
  const refused = await f.agent(['setup', '--server', f.url, secret]);
  assert.equal(refused.status, 1);
  assert.match(refused.stderr, /^agent: setup takes only --server URL \(got "correct horse battery staple"\)/);

  const missing = await f.agent(['setup'], { env: { WEXIL_AGENT_SERVER: 'http://127.0.0.1:1' } });
  assert.equal(missing.status, 1);
  assert.match(missing.stdout, /missing {2}server: http:\/\/127\.0\.0\.1:1 is not reachable/);
  assert.match(missing.stdout, /missing {2}enrolment secret: none given/);
  assert.equal(missing.stderr, 'agent: 2 prerequisite(s) missing; nothing was registered or installed\n');
  assert.ok(!fs.existsSync(path.join(f.home, 'credentials.json')));

  const wrong = await f.agent(['setup', '--server', f.url], { input: 'guess\n' });
  assert.equal(wrong.stderr, 'agent: the server refused the enrolment secret\n');

  const ok = await f.agent(['setup', '--server', f.url], { input: `${secret}\n` });
  assert.equal(ok.status, 0, ok.stderr);
  assert.match(ok.stdout, /registered .* as machine m-[0-9a-f]{12} for alice/);
  const credFile = path.join(f.home, 'credentials.json');
  const { token } = JSON.parse(fs.readFileSync(credFile, 'utf8'));
  assert.ok(token);
  if (process.platform !== 'win32') {
    assert.equal(fs.statSync(credFile).mode & 0o777, 0o600);
    assert.equal(fs.statSync(f.home).mode & 0o777, 0o700);
  }
  const who = await f.agent(['whoami']);
  assert.equal(who.status, 0);
  assert.match(who.stdout, /^alice\nmachine m-/);
  for (const r of [ok, who]) assert.ok(!(r.stdout + r.stderr).includes(token), 'the token must never be printed');
});

test('commands that need a registration say so', async (t) => {
  const f = await fixture(t);
  for (const args of [['whoami'], ['start'], []]) {
    const r = await f.agent(args);
    assert.equal(r.status, 1, args.join(' '));
    assert.equal(r.stderr, 'agent: this machine is not set up: run "setup" first\n');
  }
  const bad = await f.agent(['restart']);
  assert.equal(bad.status, 2);
  assert.match(bad.stderr, /^agent: unknown command "restart"/);
});

test('start runs WEXIL_EXECUTABLE detached with its data in the environment; stop ends it', async (t) => {
  if (process.platform === 'win32') return t.skip('the stand-in launcher is a shell script');
  const f = await fixture(t);
  await f.agent(['setup', '--server', f.url], { env: { WEXIL_AGENT_ENROLL_SECRET: secret } });
  // A stand-in launcher: notes how it was started, then becomes the runtime.
  const launcher = path.join(f.dir, 'launcher');
  const calls = path.join(f.dir, 'calls');
  fs.writeFileSync(launcher, `#!/bin/sh\necho "$$ [$*] \${WEXIL_AGENT_DAEMON:+handed}" >> '${calls}'\nexec '${process.execPath}' '${mainJs}' "$@"\n`, { mode: 0o755 });

  const started = await f.agent(['start'], { env: { WEXIL_EXECUTABLE: launcher } });
  assert.equal(started.status, 0, started.stderr);
  const rec = f.record();
  f.started.push(rec.pid);
  assert.match(started.stdout, new RegExp(`^started \\(pid ${rec.pid}\\); log: `));
  assert.equal(fs.readFileSync(calls, 'utf8'), `${rec.pid} [] handed\n`);
  assert.equal(rec.executable, launcher);

  const again = await f.agent(['start'], { env: { WEXIL_EXECUTABLE: launcher } });
  assert.equal(again.stdout, `already running (pid ${rec.pid})\n`);

  await waitFor('heartbeats at the server', async () => (await f.heartbeats()) >= 2);
  const st = await f.agent(['status']);
  assert.equal(st.status, 0);
  assert.match(st.stdout, new RegExp(`^running \\(pid ${rec.pid}, \\d+ heartbeat\\(s\\) sent`));
  assert.ok(fs.existsSync(path.join(f.home, 'assignments.json')));

  const stopped = await f.agent(['stop']);
  assert.equal(stopped.stdout, `stopped (pid ${rec.pid})\n`);
  await waitFor('the daemon to exit', () => !alive(rec.pid));
  assert.equal(f.record(), null);
  assert.equal((await f.agent(['status'])).stdout, 'not running\n');
  const log = fs.readFileSync(path.join(f.home, 'agent.log'), 'utf8');
  assert.match(log, /daemon stopped: stop requested/);
  const { token } = JSON.parse(fs.readFileSync(path.join(f.home, 'credentials.json'), 'utf8'));
  assert.ok(!log.includes(token), 'the log must not show the token');
});

test('without WEXIL_EXECUTABLE the daemon is the runtime on the script, and SIGTERM stops it cleanly', async (t) => {
  if (process.platform === 'win32') return t.skip('POSIX signals');
  const f = await fixture(t);
  await f.agent(['setup', '--server', f.url], { env: { WEXIL_AGENT_ENROLL_SECRET: secret } });
  assert.equal((await f.agent(['start'])).status, 0);
  const rec = f.record();
  f.started.push(rec.pid);
  assert.equal(rec.runtime, process.execPath);
  assert.equal(rec.executable, null);
  process.kill(rec.pid, 'SIGTERM');
  await waitFor('the daemon to exit', () => !alive(rec.pid));
  assert.equal(f.record(), null, 'a cleanly stopped daemon removes its record');
  assert.match(fs.readFileSync(path.join(f.home, 'agent.log'), 'utf8'), /daemon stopped: received SIGTERM/);
});

test('a record whose daemon is gone, or whose port answers without the nonce, reads as not running', async (t) => {
  const f = await fixture(t);
  fs.mkdirSync(f.home, { recursive: true, mode: 0o700 });
  // A port nobody listens on, and one held by a program that is not the daemon.
  const closed = net.createServer().listen(0, '127.0.0.1');
  await once(closed, 'listening');
  const closedPort = closed.address().port;
  closed.close();
  const impostor = createAgentServer({ secret: 'x' }).listen(0, '127.0.0.1');
  await once(impostor, 'listening');
  t.after(() => impostor.close());
  for (const port of [closedPort, impostor.address().port]) {
    fs.writeFileSync(path.join(f.home, 'daemon.json'), JSON.stringify({ pid: 4000000, port, nonce: 'ab'.repeat(32) }));
    const st = await f.agent(['status']);
    assert.equal(st.status, 3);
    assert.equal(st.stdout, 'not running (stale record of pid 4000000)\n');
    const stop = await f.agent(['stop']);
    assert.equal(stop.status, 0);
    assert.equal(stop.stdout, 'not running (removed the stale record of pid 4000000)\n');
    assert.equal(f.record(), null);
  }
});
