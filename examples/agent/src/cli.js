// The command line: agent [whoami|setup|start|stop|status]; no command runs
// the daemon in the foreground.
import { agentHome } from './home.js';
import * as commands from './commands.js';

const usage = `usage: agent [command]
  whoami   print the user this machine is registered for
  setup    check prerequisites and register this machine (--server URL;
           the enrolment secret from WEXIL_AGENT_ENROLL_SECRET or standard input)
  start    run the daemon in the background
  stop     stop the background daemon
  status   print whether the daemon is running
  (none)   run the daemon in the foreground`;

const table = {
  whoami: commands.whoami,
  setup: commands.setup,
  start: commands.start,
  stop: commands.stop,
  status: commands.status,
};

export async function run(argv, {
  env = process.env,
  out = (line) => process.stdout.write(`${line}\n`),
  err = (line) => process.stderr.write(`${line}\n`),
  stdin = process.stdin,
} = {}) {
  const [command, ...args] = argv;
  if (command === 'help' || command === '--help' || command === '-h') {
    out(usage);
    return 0;
  }
  const handler = command === undefined ? commands.daemon : table[command];
  if (!handler) {
    err(`agent: unknown command ${JSON.stringify(command)}`);
    err(usage);
    return 2;
  }
  if (command !== 'setup' && args.length > 0) {
    err(`agent: ${command ?? 'the daemon'} takes no arguments`);
    return 2;
  }
  try {
    return await handler({ home: agentHome(env), env, out, err, args, stdin });
  } catch (e) {
    err(`agent: ${e.message}`);
    return 1;
  }
}
