// The agent's commands. Each takes a context { home, env, out, err } and
// resolves with the process exit code; failures throw an Error whose message
// the command line prints.
import fs from 'node:fs';
import path from 'node:path';
import { describeMachine } from './sysinfo.cjs';
import { ensureHome, files, readJson, removeFile, writeJson } from './home.js';
import { requestJson } from './http.js';
import { newNonce, probe, requestStop } from './control.js';
import { daemonEnvVar, runDaemon } from './daemon.js';
import { readSecret } from './secret.js';
import { spawnSelfDetached } from './self.js';

export const serverEnvVar = 'WEXIL_AGENT_SERVER';

// Exit code of "status" when the daemon is not running (as init scripts do).
export const notRunning = 3;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function loadCredentials(home) {
  const creds = readJson(path.join(home, files.credentials));
  if (!creds || !creds.token || !creds.server) {
    throw new Error('this machine is not set up: run "setup" first');
  }
  return creds;
}

function authorized(creds) {
  return { authorization: `Bearer ${creds.token}` };
}

export async function whoami({ home, out }) {
  const creds = loadCredentials(home);
  const res = await requestJson(`${creds.server}/whoami`, { headers: authorized(creds) });
  if (res.status === 401) throw new Error('the server does not accept this machine\'s token: run "setup" again');
  if (res.status !== 200) throw new Error(`the server answered HTTP ${res.status}`);
  out(`${res.body.user}`);
  out(`machine ${res.body.machineId} (${res.body.hostname}) at ${creds.server}`);
  return 0;
}

// Each prerequisite: a name and a check that resolves with null when it is
// met or with what is missing.
function prerequisites({ home, server, secret }) {
  return [
    ['runtime', async () => {
      const major = Number(process.versions.node.split('.')[0]);
      return major >= 18 ? null : `Node.js 18 or later is needed, this is ${process.version}`;
    }],
    [`state directory ${home}`, async () => {
      try {
        ensureHome(home);
        const probeFile = path.join(home, `.probe-${process.pid}`);
        fs.writeFileSync(probeFile, '', { mode: 0o600 });
        fs.rmSync(probeFile);
        return null;
      } catch (err) {
        return `not writable: ${err.message}`;
      }
    }],
    ['server', async () => {
      if (!server) return `no server given: use --server URL or ${serverEnvVar}`;
      try {
        const res = await requestJson(`${server}/health`);
        return res.status === 200 ? null : `${server} answered HTTP ${res.status}`;
      } catch (err) {
        return `${server} is not reachable: ${err.message}`;
      }
    }],
    ['enrolment secret', async () => (secret ? null
      : 'none given: set WEXIL_AGENT_ENROLL_SECRET or write it to standard input')],
  ];
}

export function parseSetupArgs(args, env) {
  let server = env[serverEnvVar] || null;
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--server' && i + 1 < args.length) server = args[++i];
    else if (args[i].startsWith('--server=')) server = args[i].slice('--server='.length);
    else {
      throw new Error(`setup takes only --server URL (got ${JSON.stringify(args[i])}); `
        + 'the enrolment secret comes from WEXIL_AGENT_ENROLL_SECRET or standard input');
    }
  }
  return server ? server.replace(/\/+$/, '') : null;
}

export async function setup({ home, env, out, args, stdin }) {
  const server = parseSetupArgs(args, env);
  const secret = await readSecret({ env, stdin });
  let missing = 0;
  out('checking prerequisites:');
  for (const [name, check] of prerequisites({ home, server, secret })) {
    const problem = await check();
    if (problem) missing += 1;
    out(problem ? `  missing  ${name}: ${problem}` : `  ok       ${name}`);
  }
  if (missing > 0) {
    throw new Error(`${missing} prerequisite(s) missing; nothing was registered or installed`);
  }
  const machine = describeMachine();
  const res = await requestJson(`${server}/register`, { method: 'POST', body: { secret, ...machine } });
  if (res.status === 403) throw new Error('the server refused the enrolment secret');
  if (res.status !== 201 || !res.body?.token) throw new Error(`registration failed: HTTP ${res.status}`);
  writeJson(path.join(home, files.credentials), {
    server,
    machineId: res.body.machineId,
    user: res.body.user,
    token: res.body.token,
    registeredAt: new Date().toISOString(),
  });
  out(`registered ${machine.hostname} as machine ${res.body.machineId} for ${res.body.user}`);
  return 0;
}

// The daemon's record and whether it is live. A record whose daemon does not
// answer with the record's nonce is stale: its daemon died without cleaning up.
async function daemonState(home) {
  const recordFile = path.join(home, files.daemon);
  const record = readJson(recordFile);
  if (!record) return { recordFile, record: null, live: null };
  return { recordFile, record, live: await probe(record) };
}

export async function status({ home, out }) {
  const { record, live } = await daemonState(home);
  if (!record) {
    out('not running');
    return notRunning;
  }
  if (!live) {
    out(`not running (stale record of pid ${record.pid})`);
    return notRunning;
  }
  const last = live.lastHeartbeat ? `, last at ${live.lastHeartbeat}` : '';
  out(`running (pid ${live.pid}, ${live.heartbeats} heartbeat(s) sent${last})`);
  return 0;
}

export async function start({ home, env, out }) {
  ensureHome(home);
  loadCredentials(home);
  const { recordFile, record, live } = await daemonState(home);
  if (live) {
    out(`already running (pid ${live.pid})`);
    return 0;
  }
  if (record) removeFile(recordFile);
  const nonce = newNonce();
  const logFile = path.join(home, files.log);
  const child = spawnSelfDetached([], { env: { ...env, [daemonEnvVar]: JSON.stringify({ nonce }) }, logFile });
  let exited = null;
  child.once('exit', (code) => { exited = code ?? 1; });
  child.once('error', (err) => { exited = err; });
  // The daemon is up once its record carries our nonce and it answers.
  for (let waited = 0; waited < 60000; waited += 100) {
    if (exited !== null) {
      const why = exited instanceof Error ? exited.message : `exit code ${exited}`;
      throw new Error(`the daemon ended at once (${why}); see ${logFile}`);
    }
    const now = readJson(recordFile);
    if (now && now.nonce === nonce && await probe(now)) {
      out(`started (pid ${now.pid}); log: ${logFile}`);
      return 0;
    }
    await sleep(100);
  }
  throw new Error(`the daemon did not come up within 60 s; see ${logFile}`);
}

export async function stop({ home, out }) {
  const { recordFile, record, live } = await daemonState(home);
  if (!record) {
    out('not running');
    return 0;
  }
  if (!live) {
    removeFile(recordFile);
    out(`not running (removed the stale record of pid ${record.pid})`);
    return 0;
  }
  await requestStop(record);
  for (let waited = 0; waited < 30000; waited += 100) {
    if (!(await probe(record))) {
      out(`stopped (pid ${record.pid})`);
      return 0;
    }
    await sleep(100);
  }
  throw new Error(`the daemon (pid ${record.pid}) did not stop within 30 s`);
}

export async function daemon({ home, env, out }) {
  ensureHome(home);
  const credentials = loadCredentials(home);
  const log = (line) => out(`${new Date().toISOString()} ${line}`);
  return runDaemon({ home, env, log, credentials });
}
