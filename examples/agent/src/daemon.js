// The daemon: sends a heartbeat to the server on an interval, keeps the
// machine's assignments fresh on disk, and answers on its control channel
// until "stop", SIGINT or SIGTERM (Ctrl-C / Ctrl-Break on Windows) ends it.
import path from 'node:path';
import { files, readJson, removeFile, writeJson } from './home.js';
import { isNonce, newNonce, probe, startControl } from './control.js';
import { requestJson } from './http.js';

// The environment variable through which "start" hands the daemon its data.
export const daemonEnvVar = 'WEXIL_AGENT_DAEMON';

export function heartbeatInterval(env) {
  const ms = Number(env.WEXIL_AGENT_INTERVAL_MS);
  return Number.isInteger(ms) && ms >= 100 ? ms : 10000;
}

// The nonce "start" chose for this daemon, or a fresh one when the daemon
// runs in the foreground by hand.
function handedNonce(env) {
  try {
    const data = JSON.parse(env[daemonEnvVar] ?? '{}');
    if (isNonce(data.nonce)) return data.nonce;
  } catch { /* not ours: ignore */ }
  return newNonce();
}

export async function runDaemon({ home, env = process.env, log, credentials }) {
  const recordFile = path.join(home, files.daemon);
  const existing = readJson(recordFile);
  const running = await probe(existing);
  if (running) throw new Error(`the daemon is already running (pid ${running.pid})`);

  const nonce = handedNonce(env);
  const interval = heartbeatInterval(env);
  const stats = { heartbeats: 0, failures: 0, lastHeartbeat: null, assignmentsVersion: null };
  let timer = null;
  let stopping = false;
  let finish;
  const finished = new Promise((resolve) => { finish = resolve; });

  const control = await startControl({
    nonce,
    describe: () => ({ pid: process.pid, ...stats }),
    onStop: () => stop('stop requested'),
  });

  const record = {
    pid: process.pid,
    ppid: process.ppid,
    port: control.port,
    nonce,
    executable: env.WEXIL_EXECUTABLE || null,
    runtime: process.execPath,
    startedAt: new Date().toISOString(),
  };
  writeJson(recordFile, record);

  function stop(reason) {
    if (stopping) return;
    stopping = true;
    clearTimeout(timer);
    // Remove the record only while it is still ours.
    const now = readJson(recordFile);
    if (now && now.nonce === nonce) removeFile(recordFile);
    control.server.close();
    control.server.closeAllConnections?.();
    log(`daemon stopped: ${reason}`);
    finish(0);
  }

  const onSignal = (name) => () => stop(`received ${name}`);
  for (const name of ['SIGINT', 'SIGTERM', 'SIGBREAK', 'SIGHUP']) {
    if (name === 'SIGBREAK' && process.platform !== 'win32') continue;
    process.on(name, onSignal(name));
  }

  async function beat() {
    try {
      const res = await requestJson(`${credentials.server}/heartbeat`, {
        method: 'POST',
        headers: { authorization: `Bearer ${credentials.token}` },
        body: { pid: process.pid, sent: stats.heartbeats + 1 },
      });
      if (res.status === 401) throw new Error('the server no longer accepts this machine; run "setup" again');
      if (res.status !== 200) throw new Error(`the server answered HTTP ${res.status}`);
      stats.heartbeats += 1;
      stats.lastHeartbeat = new Date().toISOString();
      const assignments = res.body?.assignments;
      if (assignments && assignments.version !== stats.assignmentsVersion) {
        writeJson(path.join(home, files.assignments), { ...assignments, refreshedAt: stats.lastHeartbeat });
        stats.assignmentsVersion = assignments.version;
        log(`assignments refreshed: version ${assignments.version}, ${assignments.items?.length ?? 0} item(s)`);
      }
    } catch (err) {
      stats.failures += 1;
      log(`heartbeat failed: ${err.message}`);
    }
    if (!stopping) timer = setTimeout(beat, interval);
  }

  log(`daemon running (pid ${process.pid}), heartbeat every ${interval} ms to ${credentials.server}`);
  await beat();
  return finished;
}
