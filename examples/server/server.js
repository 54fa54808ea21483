// Runs the sample server on 127.0.0.1 only.
//   node server.js [--port N]        (or WEXIL_SERVER_PORT; 0 or none: any free port)
// The enrolment secret comes from WEXIL_SERVER_ENROLL_SECRET; the user the
// machines are enrolled for from WEXIL_SERVER_USER (default "operator").
// Prints "listening on http://127.0.0.1:PORT" once it accepts connections.
import { createAgentServer } from './app.js';

function fail(message) {
  process.stderr.write(`server: ${message}\n`);
  process.exit(2);
}

let port = process.env.WEXIL_SERVER_PORT ?? '0';
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--port' && i + 1 < args.length) port = args[++i];
  else fail(`unknown argument ${JSON.stringify(args[i])}; usage: server.js [--port N]`);
}
if (!/^\d+$/.test(port) || Number(port) > 65535) fail(`invalid port ${JSON.stringify(port)}`);
const secret = process.env.WEXIL_SERVER_ENROLL_SECRET;
if (!secret) fail('set WEXIL_SERVER_ENROLL_SECRET to the enrolment secret');

const server = createAgentServer({ secret, user: process.env.WEXIL_SERVER_USER || 'operator' });
server.on('error', (err) => fail(err.message));
server.listen(Number(port), '127.0.0.1', () => {
  process.stdout.write(`listening on http://127.0.0.1:${server.address().port}\n`);
});
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    server.close();
    server.closeAllConnections?.();
    process.exit(0);
  });
}
