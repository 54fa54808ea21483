// @ts-check
// --entry: an app in both module systems, its dependencies in a
// node_modules written here, bundled and packed with a real runtime, prints
// on Linux and under Wine exactly what it prints under plain node; a build
// error is esbuild's message with its file and line, exit code 2, and
// nothing written.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { writePackage, realRuntime } from './support/addons.js';
import { launcherFromEnv, scratch, wexil } from './support/env.js';
import { runNodeProgram } from './support/run.js';

// What every module reports holds under plain node wherever the files
// are: whether its own file and directory exist, not their names.
/** @param {string} dir */
function writeApp(dir) {
  const nm = path.join(dir, 'node_modules');
  writePackage(nm, { name: 'cjs-lib', main: 'index.js' }, {
    'index.js': `const path = require('path');
const fs = require('fs');
const info = require('./info.json');
exports.facts = () => ({
  dirnameExists: fs.statSync(__dirname).isDirectory(),
  filenameExists: fs.statSync(__filename).isFile(),
  filenameInDirname: path.dirname(__filename) === __dirname,
  json: info.name,
  moduleKind: typeof module.exports,
});
// A name known only at run time.
exports.lazy = (name) => require(name);
`,
    'info.json': '{ "name": "cjs-lib info" }',
  });
  writePackage(nm, { name: 'esm-lib', type: 'module', exports: './index.js' }, {
    'index.js': `import fs from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import cjsDefault, { facts as cjsFacts } from 'cjs-lib';
// Names CommonJS gives its modules, declared by an ES module of its own.
const require = createRequire(import.meta.url);
const __dirname = 'esm-lib own __dirname';
export function facts() {
  return {
    urlIsFile: import.meta.url.startsWith('file:'),
    urlExists: fs.existsSync(fileURLToPath(import.meta.url)),
    ownDirname: __dirname,
    requireWorks: typeof require('node:os').cpus,
    cjsDefault: typeof cjsDefault.facts,
    cjsNamed: cjsFacts().json,
  };
}
`,
  });
  writePackage(nm, { name: 'late-lib', type: 'module', exports: { import: './late.js', require: './late.cjs' } }, {
    'late.js': "await Promise.resolve();\nexport const late = 'imported when asked';\n",
    'late.cjs': "exports.late = 'required when asked';\n",
  });
  fs.mkdirSync(path.join(dir, 'src'));
  fs.writeFileSync(path.join(dir, 'src', 'data.json'), '{ "answer": 42, "list": ["é", 2] }');
  fs.writeFileSync(path.join(dir, 'src', 'legacy.cjs'), `module.exports = () => ({
  dirname: typeof __dirname,
  requireIs: typeof require,
  mainIsThis: require.main === module,
});
`);
  fs.writeFileSync(path.join(dir, 'src', 'main.mjs'), `import data from './data.json' with { type: 'json' };
import { facts as cjsFacts, lazy } from 'cjs-lib';
import { facts as esmFacts } from 'esm-lib';
import legacy from './legacy.cjs';
const { late } = await import('late-lib');
console.log(JSON.stringify({
  data, cjs: cjsFacts(), esm: esmFacts(), legacy: legacy(), late,
  lazyOs: typeof lazy('os').platform,
  urlIsFile: import.meta.url.startsWith('file:'),
  args: process.argv.slice(2),
}));
`);
  // A CommonJS entry that runs only as the program, and imports an ES
  // package when asked.
  fs.writeFileSync(path.join(dir, 'src', 'cli.cjs'), `const { facts } = require('cjs-lib');
async function main() {
  const { late } = await import('late-lib');
  const { late: required } = require('late-lib');
  console.log(JSON.stringify({ cjs: facts(), late, required, args: process.argv.slice(2) }));
}
if (require.main === module) main();
`);
  return dir;
}

const entries = ['src/main.mjs', 'src/cli.cjs'];
const args = ['one', 'twö'];

/** @param {string} node @param {string} dir @param {string} entry */
function plainNode(node, dir, entry) {
  const r = spawnSync(node, [entry, ...args], { cwd: dir, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
}

const suffix = { 'linux-amd64': '', 'windows-amd64': '.exe' };

describe('an app packed with --entry runs as under plain node', () => {
  for (const target of /** @type {const} */ (['linux-amd64', 'windows-amd64'])) {
    test(target, (t) => {
      const runtime = realRuntime(target);
      if (runtime.skip !== undefined) return t.skip(runtime.skip);
      const host = realRuntime('linux-amd64');
      if (host.skip !== undefined) return t.skip(host.skip);
      const dir = writeApp(scratch(t));
      for (const entry of entries) {
        const expected = plainNode(host.file, dir, entry);
        assert.match(expected, /^\{.*\}\n$/, `${entry} under plain node`);
        const out = path.join(dir, `app${suffix[target]}`);
        const r = wexil(['pack', '--target', target, '--runtime', runtime.file, '--mode', 'bundle', '--entry', entry,
          '--out', out, '--launcher', launcherFromEnv(target)], { cwd: dir });
        assert.equal(r.status, 0, r.stderr);
        // --runtime's own bytes name its version, for the bundle's syntax
        // and for the final line.
        assert.match(r.stderr, new RegExp(`, Node\\.js ${runtime.version.replace(/\./g, '\\.')}\\)\n$`));
        const run = runNodeProgram(target, out, args, path.join(dir, 'cache'));
        assert.equal(run.stderr, '', `${entry}: nothing on standard error`);
        assert.equal(run.stdout.replace(/\r\n/g, '\n'), expected, entry);
        assert.equal(run.status, 0);
      }
    });
  }
});

describe('a build error', () => {
  const cases = [
    { name: 'a syntax error in an imported file',
      files: { 'src/main.js': "import './broken.js';\n", 'src/broken.js': 'const a = 1;\nconst b = ;\n' },
      line: 'cannot bundle "src/main.js": src/broken.js:2:11: Unexpected ";"' },
    { name: 'an import that resolves nowhere, among two errors',
      files: { 'src/main.js': "import 'no-such-package';\nimport './missing.js';\n" },
      line: 'cannot bundle "src/main.js": src/main.js:1:8: Could not resolve "no-such-package" (and 1 more error)' },
    { name: "the app's own require that resolves nowhere, outside try",
      files: { 'src/main.js': "const x = require('not-installed');\n" },
      line: 'cannot bundle "src/main.js": src/main.js:1:19: Could not resolve "not-installed"' },
    { name: "a dependency's static import that resolves nowhere",
      files: { 'src/main.js': "import 'dep-b';\n", 'node_modules/dep-b/package.json': '{"name":"dep-b","type":"module","main":"index.js"}',
        'node_modules/dep-b/index.js': "import 'not-installed';\n" },
      line: 'cannot bundle "src/main.js": node_modules/dep-b/index.js:1:8: Could not resolve "not-installed"' },
    { name: 'an entry that is not there',
      files: {},
      line: 'cannot read the entry "src/main.js": No such file or directory' },
  ];
  for (const c of cases) {
    test(`${c.name}: esbuild's message, exit code 2, nothing written`, (t) => {
      const dir = scratch(t);
      fs.mkdirSync(path.join(dir, 'src'));
      for (const [name, content] of Object.entries(c.files)) {
        fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
        fs.writeFileSync(path.join(dir, name), content);
      }
      fs.writeFileSync(path.join(dir, 'app'), 'an earlier output\n');
      const before = fs.readdirSync(dir, { recursive: true }).sort();
      const r = wexil(['pack', '--target', 'linux-amd64', '--runtime', process.execPath, '--mode', 'bundle', '--entry', 'src/main.js',
        '--out', 'app', '--launcher', launcherFromEnv('linux-amd64')], { cwd: dir });
      assert.equal(r.stderr, `wexil: ${c.line}\n`);
      assert.equal(r.status, 2);
      assert.equal(r.stdout, '');
      assert.deepEqual(fs.readdirSync(dir, { recursive: true }).sort(), before, 'nothing is written');
      assert.equal(fs.readFileSync(path.join(dir, 'app'), 'utf8'), 'an earlier output\n');
    });
  }
});
