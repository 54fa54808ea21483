// @ts-check
// A stand-in for npm and its registry, for the packer's fetches of
// packages in this process: `npm view NAME@SPEC version dist.integrity
// --json` answers from what was published to it (an exact version, "*"
// or "^X.Y.Z" by its major), `npm pack NAME@VERSION` writes the archive.
// Anything else (`npm pack --dry-run`, which lists a folder's files) goes
// to the real npm. It runs as npm_execpath (a script named npm-cli.js in
// a package named npm, as npm's own), for the test's duration. Like a registry that is not
// to be trusted, it may serve other bytes than the integrity it records.
// A call without --ignore-scripts fails as npm fails, so every test that
// fetches through it checks that flag.
import fs from 'node:fs';
import path from 'node:path';
import { integrityOf } from './tree.js';

const script = `
const fs = require('fs'), path = require('path');
const args = process.argv.slice(2);
const home = path.dirname(path.dirname(__filename));
const fail = (code, text) => {
  process.stderr.write('npm error code ' + code + '\\nnpm error ' + text + '\\nnpm error A complete log of this run can be found in: /x\\n');
  process.exit(1);
};
if (!args.includes('--ignore-scripts')) fail('EFAKE', 'called without --ignore-scripts: ' + args.join(' '));
// Listing a folder's files is the real npm's.
if (args.includes('--dry-run')) {
  const r = require('child_process').spawnSync('npm', args, { stdio: 'inherit' });
  process.exit(r.status ?? 1);
}
fs.appendFileSync(path.join(home, 'calls'), args.slice(0, 2).join(' ') + '\\n');
const registry = JSON.parse(fs.readFileSync(path.join(home, 'registry.json'), 'utf8'));
const at = args[1].lastIndexOf('@');
const name = args[1].slice(0, at), spec = args[1].slice(at + 1);
const versions = registry[name] || {};
const major = (v) => v.split('.')[0];
const matching = Object.keys(versions).filter((v) => v === spec || spec === '*' ||
  (spec.startsWith('^') && major(v) === major(spec.slice(1)) && !v.includes('-')));
if (matching.length === 0) fail('E404', '404 No match found for version ' + spec);
if (args[0] === 'view') {
  const answer = matching.map((v) => ({ version: v, 'dist.integrity': versions[v].integrity }));
  process.stdout.write(JSON.stringify(answer.length === 1 ? answer[0] : answer, null, 2));
  process.exit(0);
}
const dest = args[args.indexOf('--pack-destination') + 1];
const file = name.replace('@', '').replace('/', '-') + '-' + spec + '.tgz';
fs.copyFileSync(versions[spec].served, path.join(dest, file));
process.stdout.write(JSON.stringify([{ filename: file }]));
`;

/**
 * Starts the stand-in in `dir` and makes it this process's npm until the
 * test ends.
 * @param {import('node:test').TestContext} t @param {string} dir
 */
export function fakeRegistry(t, dir) {
  const home = path.join(dir, 'npm');
  fs.mkdirSync(path.join(home, 'bin'), { recursive: true });
  fs.writeFileSync(path.join(home, 'package.json'), JSON.stringify({ name: 'npm' }));
  fs.writeFileSync(path.join(home, 'bin', 'npm-cli.js'), script);
  fs.writeFileSync(path.join(home, 'registry.json'), '{}');
  fs.writeFileSync(path.join(home, 'calls'), '');
  const saved = process.env.npm_execpath;
  process.env.npm_execpath = path.join(home, 'bin', 'npm-cli.js');
  t.after(() => {
    if (saved === undefined) delete process.env.npm_execpath;
    else process.env.npm_execpath = saved;
  });
  let n = 0;
  return {
    /**
     * Publishes the archive `tgz` as `name@version`, recording its integrity;
     * `served`, when given, is what `npm pack` gives instead.
     * @param {string} name @param {string} version @param {Buffer} tgz @param {Buffer} [served]
     * @returns {string} the integrity recorded
     */
    publish(name, version, tgz, served = tgz) {
      const file = path.join(home, `served-${n++}.tgz`);
      fs.writeFileSync(file, served);
      const registry = JSON.parse(fs.readFileSync(path.join(home, 'registry.json'), 'utf8'));
      (registry[name] ??= {})[version] = { integrity: integrityOf(tgz), served: file };
      fs.writeFileSync(path.join(home, 'registry.json'), JSON.stringify(registry));
      return integrityOf(tgz);
    },
    /** What the registry was asked so far, "view NAME@SPEC" or "pack NAME@VERSION", in order. */
    calls: () => fs.readFileSync(path.join(home, 'calls'), 'utf8').split('\n').filter(Boolean),
  };
}
