// Starting further copies of this agent. Compiled into a launcher, the agent
// is told the launcher's own path in WEXIL_EXECUTABLE and starts copies by
// running that path, so each copy is itself a launcher process that uses the
// launcher's verified cache. Run by a plain runtime, it starts the runtime
// on its own script instead. Data for the copy travels in the environment.
import fs from 'node:fs';
import { spawn } from 'node:child_process';

// The program and argument list that run this agent with `args`.
export function selfCommand(args, env = process.env, runtime = process) {
  if (env.WEXIL_EXECUTABLE) return { file: env.WEXIL_EXECUTABLE, args: [...args] };
  return { file: runtime.execPath, args: [...runtime.execArgv, runtime.argv[1], ...args] };
}

// Starts a copy detached from this process and its terminal, with standard
// input closed and both output streams appended to `logFile`.
export function spawnSelfDetached(args, { env = process.env, logFile }) {
  const out = fs.openSync(logFile, 'a', 0o600);
  try {
    const { file, args: argv } = selfCommand(args, env);
    const child = spawn(file, argv, {
      detached: true,
      stdio: ['ignore', out, out],
      env,
      windowsHide: true,
    });
    child.unref();
    return child;
  } finally {
    fs.closeSync(out);
  }
}
