#!/usr/bin/env node
// @ts-check
// wexil: packs a Node.js application into one executable.
import { readFileSync } from 'node:fs';
import { carriedSummary, listLines } from '../lib/addons.js';
import { usage, parsePackArgs } from '../lib/cli.js';
import { PackError } from '../lib/errors.js';
import { pack } from '../lib/pack.js';
import { Progress } from '../lib/progress.js';
import { finalLine } from '../lib/report.js';

const top = `usage: wexil pack [options]   (wexil pack --help for the options)
       wexil --version
`;

/** @param {string[]} argv */
async function main(argv) {
  const [command, ...rest] = argv;
  if (command === '--help' || command === '-h' || command === 'help') {
    process.stdout.write(top + '\n' + usage);
    return 0;
  }
  if (command === '--version') {
    const pkg = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8'));
    process.stdout.write(`${pkg.version}\n`);
    return 0;
  }
  if (command === undefined) throw new PackError('missing command (see --help)');
  if (command !== 'pack') throw new PackError(`unknown command "${command}" (see --help)`);
  const plans = parsePackArgs(rest);
  if (!Array.isArray(plans)) {
    process.stdout.write(usage);
    return 0;
  }
  // One target after the other, each to its own output; the first that
  // fails ends the run, and what was written before it stays.
  for (const o of plans) {
    const progress = new Progress();
    try {
      const { out, size, nodeVersion, carried } = await pack(o, { progress });
      progress.clear();
      if (o.list) process.stdout.write(listLines(carried));
      process.stderr.write(finalLine({ out, target: o.target, size, nodeVersion, summary: carriedSummary(carried) }));
    } finally {
      progress.clear();
    }
  }
  return 0;
}

main(process.argv.slice(2)).then(
  (code) => {
    process.exitCode = code;
  },
  (err) => {
    if (err instanceof PackError) {
      process.stderr.write(`wexil: ${err.message}\n`);
      process.exitCode = 2;
    } else {
      process.stderr.write(`wexil: internal error: ${err?.stack ?? err}\n`);
      process.exitCode = 1;
    }
  },
);
