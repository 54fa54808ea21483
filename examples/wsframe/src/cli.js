#!/usr/bin/env node
// wsframe: prints the masked WebSocket frame of a text message, in hex, and
// checks that it unmasks to the text again.
import crypto from 'node:crypto';
import chalk from 'chalk';
import minimist from 'minimist';
import pkg from '../package.json' with { type: 'json' };
import frames from './frame.cjs';

const usage = `usage: wsframe [--key HEX] [--json] TEXT...
Prints the masked WebSocket frame of TEXT (the words joined by spaces) in
hex. --key sets the 4-byte masking key (8 hex digits); by default it is random.
`;

const args = minimist(process.argv.slice(2), { string: ['key'], boolean: ['json', 'help', 'version'] });
if (args.help) {
  process.stdout.write(usage);
  process.exit(0);
}
if (args.version) {
  process.stdout.write(`${pkg.name} ${pkg.version}\n`);
  process.exit(0);
}
const text = args._.map(String).join(' ');
if (text === '') {
  process.stderr.write(usage);
  process.exit(2);
}
if (args.key !== undefined && !/^[0-9a-fA-F]{8}$/.test(args.key)) {
  process.stderr.write(`wsframe: the key must be 8 hex digits, not "${args.key}"\n`);
  process.exit(2);
}
const key = args.key !== undefined ? Buffer.from(args.key, 'hex') : crypto.randomBytes(4);

const made = frames.maskedFrame(text, key);
const back = frames.unmaskedText(made);
const result = {
  bufferutil: frames.native ? 'native addon' : 'JavaScript fallback',
  frame: made.frame.toString('hex'),
  bytes: made.frame.length,
  roundTrip: back === text,
};
if (args.json) {
  process.stdout.write(`${JSON.stringify(result)}\n`);
} else {
  process.stdout.write(`bufferutil: ${result.bufferutil}\n`);
  process.stdout.write(`frame: ${chalk.cyan(result.frame.replace(/(..)(?!$)/g, '$1 '))} (${result.bytes} bytes)\n`);
  process.stdout.write(`unmasked: ${result.roundTrip ? chalk.green(JSON.stringify(back)) : chalk.red(JSON.stringify(back))}\n`);
}
process.exitCode = result.roundTrip ? 0 : 1;
