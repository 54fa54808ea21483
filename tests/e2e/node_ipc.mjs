// A Node parent starts a packed application with an IPC channel, as
// child_process.fork does, and exchanges a message with it through the
// launcher: the channel is an inherited descriptor (3 here) that the
// launcher must pass on to the runtime untouched.
//
//   node node_ipc.mjs LAUNCHER
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [launcher] = process.argv.slice(2);
const cache = mkdtempSync(join(tmpdir(), 'wexil-ipc-'));
process.on('exit', () => {
  try {
    rmSync(cache, { recursive: true, force: true });
  } catch {
    // a read-only entry left behind in the temporary folder
  }
});
const fail = (why) => {
  console.error(`FAIL: ${why}`);
  process.exit(1);
};

const child = spawn(launcher, [], {
  stdio: ['ignore', 'inherit', 'inherit', 'ipc'],
  env: { ...process.env, WEXIL_RUNTIME_CACHE_DIR: cache },
});
const timer = setTimeout(() => {
  child.kill('SIGKILL');
  fail('no answer on the IPC channel within 60 s');
}, 60_000);

let answer;
child.on('error', (err) => fail(`cannot start ${launcher}: ${err.message}`));
child.on('message', (message) => {
  answer = message;
});
child.on('exit', (code, signal) => {
  clearTimeout(timer);
  if (code !== 0) fail(`the application ended with code ${code}, signal ${signal}`);
  if (!answer) fail('the application ended without answering');
  const got = JSON.stringify(answer.echo);
  const want = JSON.stringify({ hello: 'wexil', n: [1, 2, 3] });
  if (got !== want) fail(`the answer was ${got}, expected ${want}`);
  if (answer.pid === child.pid) fail('the answer came from the launcher itself, not from its runtime');
  console.log('node ipc passed');
});
child.send({ hello: 'wexil', n: [1, 2, 3] });
