import assert from 'node:assert/strict';
import test from 'node:test';
import { selfCommand } from '../src/self.js';
import { parseSetupArgs } from '../src/commands.js';

test('copies run the launcher when WEXIL_EXECUTABLE is set, else the runtime on the script', () => {
  const runtime = { execPath: '/opt/node/bin/node', execArgv: ['--no-warnings'], argv: ['/opt/node/bin/node', '/app/agent.js', 'start'] };
  const cases = [
    { env: { WEXIL_EXECUTABLE: '/usr/local/bin/agent' }, args: [], want: { file: '/usr/local/bin/agent', args: [] } },
    { env: { WEXIL_EXECUTABLE: 'C:\\Tools\\agent.exe' }, args: ['status'], want: { file: 'C:\\Tools\\agent.exe', args: ['status'] } },
    { env: {}, args: [], want: { file: '/opt/node/bin/node', args: ['--no-warnings', '/app/agent.js'] } },
    { env: { WEXIL_EXECUTABLE: '' }, args: ['x'], want: { file: '/opt/node/bin/node', args: ['--no-warnings', '/app/agent.js', 'x'] } },
  ];
  for (const c of cases) assert.deepEqual(selfCommand(c.args, c.env, runtime), c.want, JSON.stringify(c.env));
});

test('setup takes the server from --server or the environment and nothing else', () => {
  assert.equal(parseSetupArgs(['--server', 'http://127.0.0.1:9/'], {}), 'http://127.0.0.1:9');
  assert.equal(parseSetupArgs(['--server=http://h:1'], { WEXIL_AGENT_SERVER: 'http://e:2' }), 'http://h:1');
  assert.equal(parseSetupArgs([], { WEXIL_AGENT_SERVER: 'http://e:2' }), 'http://e:2');
  assert.equal(parseSetupArgs([], {}), null);
  assert.throws(() => parseSetupArgs(['hunter2'], {}), {
    message: 'setup takes only --server URL (got "hunter2"); the enrolment secret comes from WEXIL_AGENT_ENROLL_SECRET or standard input',
  });
});
