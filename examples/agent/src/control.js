// The daemon's control channel: an HTTP listener on 127.0.0.1 that the
// "status" and "stop" commands talk to. The daemon's record (pid, port and a
// random nonce, in a file only this user can read) is what lets them find it
// and prove they may stop it. Stopping goes through this channel instead of
// a signal because on Windows ending the launcher's process would leave the
// runtime it started running as an orphan.
import crypto from 'node:crypto';
import http from 'node:http';
import { requestJson } from './http.js';

export function newNonce() {
  return crypto.randomBytes(32).toString('hex');
}

export function isNonce(value) {
  return typeof value === 'string' && /^[0-9a-f]{64}$/.test(value);
}

export function proof(nonce, challenge) {
  return crypto.createHmac('sha256', nonce).update(challenge).digest('hex');
}

function sameSecret(a, b) {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && crypto.timingSafeEqual(x, y);
}

// Starts the listener. `describe()` gives the status fields; `onStop()` is
// called once a caller that knows the nonce asks the daemon to stop.
export function startControl({ nonce, describe, onStop }) {
  const server = http.createServer((req, res) => {
    const reply = (status, body) => {
      res.writeHead(status, { 'content-type': 'application/json', connection: 'close' });
      res.end(JSON.stringify(body));
    };
    req.resume();
    if (req.method === 'GET' && req.url === '/status') {
      // Answer a challenge with an HMAC keyed by the nonce: the caller learns
      // this is the daemon of its record without the nonce going over the wire.
      const challenge = req.headers['x-agent-challenge'];
      if (typeof challenge !== 'string' || challenge.length < 16 || challenge.length > 128) {
        return reply(400, { error: 'missing challenge' });
      }
      return reply(200, { ...describe(), proof: proof(nonce, challenge) });
    }
    if (req.method === 'POST' && req.url === '/stop') {
      if (!sameSecret(req.headers['x-agent-nonce'] ?? '', nonce)) return reply(403, { error: 'wrong nonce' });
      reply(200, { stopping: true });
      return setImmediate(onStop);
    }
    return reply(404, { error: 'not found' });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({ server, port: server.address().port }));
  });
}

// Looks for the daemon a record names. Resolves with its status fields when
// the listener on the record's port proves it holds the record's nonce and
// runs as the record's pid; null otherwise (no listener, another program,
// a reused port): the record is then stale.
export async function probe(record) {
  if (!record || !Number.isInteger(record.port) || !isNonce(record.nonce)) return null;
  const challenge = crypto.randomBytes(16).toString('hex');
  let res;
  try {
    res = await requestJson(`http://127.0.0.1:${record.port}/status`, {
      headers: { 'x-agent-challenge': challenge },
      timeoutMs: 3000,
    });
  } catch {
    return null;
  }
  const body = res.body;
  if (res.status !== 200 || !body || typeof body.proof !== 'string') return null;
  if (!sameSecret(body.proof, proof(record.nonce, challenge)) || body.pid !== record.pid) return null;
  return body;
}

export async function requestStop(record) {
  const res = await requestJson(`http://127.0.0.1:${record.port}/stop`, {
    method: 'POST',
    headers: { 'x-agent-nonce': record.nonce },
    timeoutMs: 3000,
  });
  if (res.status !== 200) throw new Error(`the daemon refused to stop (HTTP ${res.status})`);
}
