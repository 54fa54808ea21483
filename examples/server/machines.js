// Lists the machines a running server knows, one line each:
//   <machineId> <hostname> heartbeats=<n>
//   node machines.js URL     (the enrolment secret in WEXIL_SERVER_ENROLL_SECRET)
import http from 'node:http';

const [url] = process.argv.slice(2);
const secret = process.env.WEXIL_SERVER_ENROLL_SECRET;
if (!url || !secret) {
  process.stderr.write('usage: WEXIL_SERVER_ENROLL_SECRET=... node machines.js URL\n');
  process.exit(2);
}
http.get(`${url.replace(/\/+$/, '')}/machines`, { headers: { authorization: `Bearer ${secret}` } }, (res) => {
  let text = '';
  res.setEncoding('utf8');
  res.on('data', (c) => { text += c; });
  res.on('end', () => {
    if (res.statusCode !== 200) {
      process.stderr.write(`machines: HTTP ${res.statusCode}\n`);
      process.exit(1);
    }
    for (const m of JSON.parse(text)) {
      process.stdout.write(`${m.machineId} ${m.hostname} heartbeats=${m.heartbeats}\n`);
    }
  });
}).on('error', (err) => {
  process.stderr.write(`machines: ${err.message}\n`);
  process.exit(1);
});
