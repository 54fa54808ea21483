import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { fileURLToPath } from 'node:url';
import test from 'node:test';
import { createAgentServer } from '../app.js';

const secret = 'enrol-me';

async function withServer(fn) {
  const server = createAgentServer({ secret, user: 'alice' });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const base = `http://127.0.0.1:${server.address().port}`;
  const call = async (method, path, { token, body, raw } = {}) => {
    const res = await fetch(`${base}${path}`, {
      method,
      headers: { ...(token ? { authorization: `Bearer ${token}` } : {}), 'content-type': 'application/json' },
      body: raw ?? (body === undefined ? undefined : JSON.stringify(body)),
    });
    return { status: res.status, body: await res.json() };
  };
  try {
    await fn(call);
  } finally {
    server.close();
  }
}

test('enrolment needs the secret and yields a token that authenticates the machine', async () => {
  await withServer(async (call) => {
    for (const body of [{}, { secret: 'wrong' }, { secret: `${secret}x` }, { secret: 42 }]) {
      const res = await call('POST', '/register', { body: { ...body, hostname: 'h' } });
      assert.equal(res.status, 403, JSON.stringify(body));
    }
    const reg = await call('POST', '/register', { body: { secret, hostname: 'box1', platform: 'linux' } });
    assert.equal(reg.status, 201);
    assert.match(reg.body.machineId, /^m-[0-9a-f]{12}$/);
    assert.ok(reg.body.token.length >= 40);

    const who = await call('GET', '/whoami', { token: reg.body.token });
    assert.deepEqual(who, { status: 200, body: { user: 'alice', machineId: reg.body.machineId, hostname: 'box1' } });
    for (const token of [undefined, 'nope', secret]) {
      assert.equal((await call('GET', '/whoami', { token })).status, 401, String(token));
    }
  });
});

test('heartbeats are counted per machine, answered with assignments, and listed for the operator', async () => {
  await withServer(async (call) => {
    const a = (await call('POST', '/register', { body: { secret, hostname: 'a' } })).body;
    const b = (await call('POST', '/register', { body: { secret, hostname: 'b' } })).body;
    for (let i = 0; i < 3; i++) {
      const hb = await call('POST', '/heartbeat', { token: a.token, body: {} });
      assert.equal(hb.status, 200);
      assert.equal(hb.body.heartbeats, i + 1);
      assert.equal(hb.body.assignments.version, 1);
    }
    assert.equal((await call('POST', '/heartbeat', { token: 'forged' })).status, 401);

    assert.equal((await call('GET', '/machines', { token: a.token })).status, 401);
    const list = await call('GET', '/machines', { token: secret });
    const counts = Object.fromEntries(list.body.map((m) => [m.machineId, m.heartbeats]));
    assert.deepEqual(counts, { [a.machineId]: 3, [b.machineId]: 0 });
    assert.ok(!JSON.stringify(list.body).includes(a.token), 'the machine list must not show tokens');
  });
});

test('bad requests get their own status codes', async () => {
  await withServer(async (call) => {
    assert.equal((await call('POST', '/register', { raw: '{not json' })).status, 400);
    assert.equal((await call('POST', '/register', { raw: 'x'.repeat(70 * 1024) })).status, 413);
    assert.equal((await call('GET', '/nothing')).status, 404);
  });
});

const serverJs = fileURLToPath(new URL('../server.js', import.meta.url));

function runServer(args, env) {
  const child = spawn(process.execPath, [serverJs, ...args], { env: { ...process.env, ...env } });
  let out = '';
  let err = '';
  child.stdout.on('data', (c) => { out += c; });
  child.stderr.on('data', (c) => { err += c; });
  return { child, output: () => ({ out, err }) };
}

test('the server program listens on 127.0.0.1 only, on the port it prints', async () => {
  const { child, output } = runServer(['--port', '0'], { WEXIL_SERVER_ENROLL_SECRET: secret });
  try {
    while (!/listening on/.test(output().out)) await once(child.stdout, 'data');
    const url = new URL(output().out.trim().replace(/^listening on /, ''));
    assert.equal(url.hostname, '127.0.0.1');
    const res = await fetch(`${url.origin}/health`);
    assert.equal(res.status, 200);
  } finally {
    child.kill('SIGTERM');
    await once(child, 'exit');
  }
});

test('the server program refuses to start without a secret or with a bad port', async () => {
  const cases = [
    { args: [], env: { WEXIL_SERVER_ENROLL_SECRET: '' }, message: 'server: set WEXIL_SERVER_ENROLL_SECRET to the enrolment secret' },
    { args: ['--port', 'x1'], env: { WEXIL_SERVER_ENROLL_SECRET: secret }, message: 'server: invalid port "x1"' },
    { args: ['--verbose'], env: { WEXIL_SERVER_ENROLL_SECRET: secret }, message: 'server: unknown argument "--verbose"; usage: server.js [--port N]' },
  ];
  for (const c of cases) {
    const { child, output } = runServer(c.args, c.env);
    const [code] = await once(child, 'exit');
    assert.equal(code, 2);
    assert.equal(output().err.trim(), c.message);
  }
});
