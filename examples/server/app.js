// The sample agent's server, in memory: machines enrol with the enrolment
// secret and get a bearer token (kept only as its SHA-256), then ask who
// they are and send heartbeats, each answered with the machine's current
// assignments. The operator (anyone holding the enrolment secret) can list
// the machines with their heartbeat counts.
import crypto from 'node:crypto';
import http from 'node:http';

const maxBody = 64 * 1024;

const sha256 = (text) => crypto.createHash('sha256').update(text).digest('hex');

function sameSecret(a, b) {
  // Compare digests so that the lengths match and the time does not depend
  // on where the texts differ.
  return crypto.timingSafeEqual(Buffer.from(sha256(String(a)), 'hex'), Buffer.from(sha256(String(b)), 'hex'));
}

function bearer(req) {
  const m = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
  return m ? m[1] : null;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    // An oversized body is read to its end and dropped, so that the client,
    // still sending, gets the 413 answer instead of a reset connection.
    req.on('data', (c) => {
      size += c.length;
      if (size <= maxBody) chunks.push(c);
    });
    req.on('end', () => {
      if (size > maxBody) return reject(Object.assign(new Error('request body too large'), { status: 413 }));
      const text = Buffer.concat(chunks).toString('utf8');
      if (!text) return resolve({});
      try {
        const value = JSON.parse(text);
        resolve(value && typeof value === 'object' ? value : {});
      } catch {
        reject(Object.assign(new Error('the body is not JSON'), { status: 400 }));
      }
    });
    req.on('error', reject);
  });
}

const defaultAssignments = {
  version: 1,
  items: [
    { id: 'inventory', every: '1h' },
    { id: 'patch-report', every: '24h' },
  ],
};

export function createAgentServer({ secret, user = 'operator', assignments = defaultAssignments }) {
  if (!secret) throw new Error('an enrolment secret is required');
  const machines = new Map(); // machineId -> record
  const byToken = new Map(); // sha256(token) -> machineId

  function authenticate(req) {
    const token = bearer(req);
    const id = token && byToken.get(sha256(token));
    return id ? machines.get(id) : null;
  }

  const routes = {
    'GET /health': async () => [200, { ok: true }],
    'POST /register': async (req) => {
      const body = await readBody(req);
      if (typeof body.secret !== 'string' || !sameSecret(body.secret, secret)) {
        return [403, { error: 'invalid enrolment secret' }];
      }
      const machineId = `m-${crypto.randomBytes(6).toString('hex')}`;
      const token = crypto.randomBytes(32).toString('base64url');
      machines.set(machineId, {
        machineId,
        user,
        hostname: String(body.hostname ?? 'unknown').slice(0, 255),
        platform: String(body.platform ?? 'unknown').slice(0, 64),
        registeredAt: new Date().toISOString(),
        heartbeats: 0,
        lastHeartbeat: null,
      });
      byToken.set(sha256(token), machineId);
      return [201, { machineId, user, token }];
    },
    'GET /whoami': async (req) => {
      const m = authenticate(req);
      if (!m) return [401, { error: 'unauthenticated' }];
      return [200, { user: m.user, machineId: m.machineId, hostname: m.hostname }];
    },
    'POST /heartbeat': async (req) => {
      const m = authenticate(req);
      if (!m) return [401, { error: 'unauthenticated' }];
      await readBody(req);
      m.heartbeats += 1;
      m.lastHeartbeat = new Date().toISOString();
      return [200, { heartbeats: m.heartbeats, assignments }];
    },
    'GET /machines': async (req) => {
      const token = bearer(req);
      if (!token || !sameSecret(token, secret)) return [401, { error: 'unauthenticated' }];
      return [200, [...machines.values()]];
    },
  };

  return http.createServer(async (req, res) => {
    const route = routes[`${req.method} ${req.url}`];
    let status = 404;
    let body = { error: 'not found' };
    if (route) {
      try {
        [status, body] = await route(req);
      } catch (err) {
        status = err.status ?? 500;
        body = { error: err.message };
      }
    } else {
      req.resume();
    }
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  });
}
