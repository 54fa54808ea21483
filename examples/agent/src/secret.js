// The enrolment secret for "setup": from WEXIL_AGENT_ENROLL_SECRET, else
// from standard input (a prompt without echo on a terminal, the first line
// otherwise). Never from the command line, where other users could read it.

export const secretEnvVar = 'WEXIL_AGENT_ENROLL_SECRET';

function readLine(stream) {
  return new Promise((resolve, reject) => {
    let text = '';
    const onData = (chunk) => {
      text += chunk;
      if (text.includes('\n')) done();
    };
    const done = () => {
      stream.off('data', onData);
      stream.off('end', done);
      stream.off('error', reject);
      stream.pause();
      resolve(text.split(/\r?\n/)[0]);
    };
    stream.setEncoding('utf8');
    stream.on('data', onData);
    stream.once('end', done);
    stream.once('error', reject);
  });
}

// Reads from a terminal with echo off: characters are taken one by one in
// raw mode, so the secret never shows on the screen.
function promptHidden(input, output) {
  return new Promise((resolve, reject) => {
    output.write('enrolment secret: ');
    let text = '';
    input.setRawMode(true);
    input.setEncoding('utf8');
    const finish = (err) => {
      input.setRawMode(false);
      input.off('data', onData);
      input.pause();
      output.write('\n');
      if (err) reject(err); else resolve(text);
    };
    const onData = (chunk) => {
      for (const ch of chunk) {
        if (ch === '\r' || ch === '\n') return finish();
        if (ch === '\u0003') return finish(new Error('interrupted'));
        if (ch === '\u007f' || ch === '\b') text = text.slice(0, -1);
        else text += ch;
      }
    };
    input.on('data', onData);
  });
}

export async function readSecret({ env = process.env, stdin = process.stdin, stderr = process.stderr } = {}) {
  const fromEnv = env[secretEnvVar];
  if (fromEnv) return fromEnv;
  if (stdin.isTTY) return (await promptHidden(stdin, stderr)).trim();
  return (await readLine(stdin)).trim();
}
