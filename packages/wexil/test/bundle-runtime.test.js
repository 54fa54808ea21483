// @ts-check
// What a bundle takes in where the app reaches files at run time: the one
// line for each file a bundle cannot carry (with the package whose code
// reaches it and --mode files), a dependency's optional require that fails
// as it fails under node, and no file from outside the project in the
// bundle. Small projects made here; the bundles run under this node.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { addonPlugin } from '../lib/addons.js';
import { bundleEntry } from '../lib/bundle.js';
import { nativeLibrary, writePackage } from './support/addons.js';
import { scratch, structureLauncher, wexil } from './support/env.js';
import { fromEnv, runtimeEnv } from './support/run.js';

/** @typedef {import('../lib/needed.js').Target} Target */

// A project "app" in `dir`: its package.json, its own files and the
// packages in node_modules.
/**
 * @param {string} dir @param {Record<string, string | Buffer>} files
 * @param {{ name: string, [key: string]: unknown, files?: Record<string, string | Buffer> }[]} [packages]
 */
function writeProject(dir, files, packages = []) {
  fs.writeFileSync(path.join(dir, 'package.json'), '{"name":"app","version":"1.0.0"}');
  for (const [name, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), content);
  }
  for (const { files: own, ...json } of packages) writePackage(path.join(dir, 'node_modules'), json, own);
}

// `wexil pack --mode bundle` of `entry` in `dir` for `target` with the
// fake runtime, over an earlier output; checks that a refusal leaves the
// output as it was and nothing beside it.
/** @param {string} dir @param {string} entry @param {Target} [target] */
function packBundle(dir, entry, target = 'linux-amd64') {
  const outDir = path.join(dir, '.out');
  fs.mkdirSync(outDir);
  const out = path.join(outDir, 'app');
  fs.writeFileSync(out, 'an earlier output');
  const r = wexil(['pack', '--target', target, '--runtime', fromEnv(runtimeEnv[target]), '--mode', 'bundle', '--entry', entry,
    '--out', out, '--launcher', structureLauncher(target, outDir)], { cwd: dir, env: { XDG_CACHE_HOME: path.join(dir, '.cache') } });
  if (r.status !== 0) {
    assert.deepEqual(fs.readdirSync(outDir).filter((n) => n !== 'fake-launcher'), ['app'], 'nothing beside the output');
    assert.equal(fs.readFileSync(out, 'utf8'), 'an earlier output');
  }
  return r;
}

// The bundle of `entry`, written beside nothing of the project, and what
// this node prints running it.
/** @param {string} dir @param {string} entry */
async function bundleAndRun(dir, entry) {
  const addons = addonPlugin({ target: 'linux-amd64', projectDir: dir, nodeMajor: 22, cacheRoot: path.join(dir, '.cache') });
  const { code } = await bundleEntry({ entry, target: 'linux-amd64', nodeMajor: 22, projectDir: dir, plugins: [addons.plugin] });
  const away = path.join(dir, '.run');
  fs.mkdirSync(away);
  fs.writeFileSync(path.join(away, 'bundle.mjs'), code);
  const r = spawnSync(process.execPath, [path.join(away, 'bundle.mjs')], { cwd: away, encoding: 'utf8' });
  return { code: code.toString(), stdout: r.stdout, stderr: r.stderr, status: r.status, carried: addons.carried() };
}

const remedy = 'which a bundle cannot carry; pack the app as its files (--mode files)';

describe('a file the bundle cannot carry ends the pack with one line', () => {
  /**
   * @type {{ what: string, target?: Target, entry: string, files: Record<string, string | Buffer>,
   *   packages?: Parameters<typeof writeProject>[2], more?: (dir: string) => void, line: string }[]}
   */
  const cases = [
    {
      what: 'a worker file named by URL',
      entry: 'main.mjs',
      files: {
        'main.mjs': "import { Worker } from 'node:worker_threads';\nnew Worker(new URL('./worker.mjs', import.meta.url));\n",
        'worker.mjs': "console.log('in the worker');\n",
      },
      line: `cannot bundle: app@1.0.0 loads "worker.mjs" at run time, ${remedy}`,
    },
    {
      what: 'a forked module and a worker: the first by path, and how many more',
      entry: 'main.cjs',
      files: {
        'main.cjs': `const path = require('node:path');
require('node:child_process').fork(path.join(__dirname, 'child.js'));
new (require('node:worker_threads').Worker)(path.join(__dirname, 'worker.js'));
`,
        'child.js': '', 'worker.js': '',
      },
      line: `cannot bundle: app@1.0.0 loads "child.js" at run time (and 1 more file), ${remedy}`,
    },
    {
      what: 'WebAssembly a dependency reads beside its code',
      entry: 'main.cjs',
      files: { 'main.cjs': "require('wasm-pkg');\n" },
      packages: [{ name: 'wasm-pkg', files: {
        'index.js': "const fs = require('fs'), path = require('path');\nmodule.exports = fs.readFileSync(path.join(__dirname, 'engine.wasm'));\n",
        'engine.wasm': '\0asm',
      } }],
      line: `cannot bundle: wasm-pkg@1.0.0 reads "node_modules/wasm-pkg/engine.wasm" at run time, ${remedy}`,
    },
    {
      what: 'WebAssembly named as emscripten names it, beside a directory kept in a variable',
      entry: 'main.cjs',
      files: { 'main.cjs': "require('emsc-pkg');\n" },
      packages: [{ name: 'emsc-pkg', files: {
        'dist/index.js': `var dir = "", k = {};
if (typeof process == "object") { dir = __dirname + "/"; }
var file = k.locateFile ? k.locateFile("emsc.wasm", dir) : dir + "emsc.wasm";
module.exports = require("fs").readFileSync(file);
`,
        'dist/emsc.wasm': '\0asm',
      }, main: 'dist/index.js' }],
      line: `cannot bundle: emsc-pkg@1.0.0 reads "node_modules/emsc-pkg/dist/emsc.wasm" at run time, ${remedy}`,
    },
    {
      what: 'a data folder beside a dependency, under a directory chosen at run time',
      entry: 'main.cjs',
      files: { 'main.cjs': "require('font-pkg');\n" },
      packages: [{ name: 'font-pkg', main: 'dist/index.cjs', files: {
        'dist/index.cjs': `const path = require("path"), fs = require("fs");
var here = {}.url ? path.dirname(require("url").fileURLToPath({}.url)) : __dirname;
var fonts = path.join(here, "/../fonts/");
module.exports = (name) => fs.readFileSync(path.join(fonts, name + ".flf"), "utf8");
`,
        'fonts/Big.flf': 'flf2a',
      } }],
      line: `cannot bundle: font-pkg@1.0.0 reads the folder "node_modules/font-pkg/fonts" at run time, ${remedy}`,
    },
    {
      what: 'a file beside TypeScript code, read by URL',
      entry: 'src/main.ts',
      files: {
        'src/main.ts': "import fs from 'node:fs';\nconst text: string = fs.readFileSync(new URL('./banner.txt', import.meta.url), 'utf8');\nconsole.log(text);\n",
        'src/banner.txt': 'hello',
      },
      line: `cannot bundle: app@1.0.0 reads "src/banner.txt" at run time, ${remedy}`,
    },
    {
      what: "the app's own package.json read by path",
      entry: 'main.cjs',
      files: { 'main.cjs': "const fs = require('fs');\nconsole.log(JSON.parse(fs.readFileSync(require('path').join(__dirname, 'package.json'))).version);\n" },
      line: `cannot bundle: app@1.0.0 reads "package.json" at run time, ${remedy}`,
    },
    {
      what: 'require.resolve of a bundled package',
      entry: 'main.cjs',
      files: { 'main.cjs': "require('dep-a');\nconsole.log(require.resolve('dep-a'));\n" },
      packages: [{ name: 'dep-a', files: { 'index.js': 'module.exports = 1;\n' } }],
      line: `cannot bundle: app@1.0.0 resolves "node_modules/dep-a/index.js" at run time, ${remedy}`,
    },
    {
      what: 'import.meta.resolve in an ES module',
      entry: 'main.mjs',
      files: { 'main.mjs': "console.log(import.meta.resolve('dep-a'));\n" },
      packages: [{ name: 'dep-a', files: { 'index.js': 'module.exports = 1;\n' } }],
      line: `cannot bundle: app@1.0.0 resolves "node_modules/dep-a/index.js" at run time, ${remedy}`,
    },
    {
      what: "an ES module's require from createRequire under another name",
      entry: 'main.mjs',
      files: {
        'main.mjs': "import { createRequire } from 'node:module';\nconst load = createRequire(import.meta.url);\nconsole.log(load('./data.cjs'));\n",
        'data.cjs': 'module.exports = 42;\n',
      },
      line: `cannot bundle: app@1.0.0 loads or resolves "data.cjs" at run time, ${remedy}`,
    },
    ...(/** @type {const} */ ([['linux-amd64', 'tool'], ['windows-amd64', 'tool.exe']])).map(([target, exe]) => ({
      what: `a dependency's own platform executable, for ${target}`,
      target,
      entry: 'main.cjs',
      files: { 'main.cjs': "require('tool-pkg');\n" },
      packages: [{ name: 'tool-pkg', files: {
        'index.js': `const path = require('path');\nmodule.exports = () => require('child_process').execFileSync(path.join(__dirname, 'bin', '${exe}'));\n`,
      } }],
      more: (/** @type {string} */ dir) => nativeLibrary(target, path.join(dir, 'node_modules', 'tool-pkg', 'bin', exe)),
      line: `cannot bundle: tool-pkg@1.0.0 runs "node_modules/tool-pkg/bin/${exe}" at run time, ${remedy}`,
    })),
    ...(/** @type {const} */ ([['linux-amd64', 'plat-linux-x64-gnu'], ['windows-amd64', 'plat-win32-x64-msvc']])).map(([target, name]) => ({
      what: `a platform package named at run time, for ${target} (${target === 'linux-amd64' ? 'installed' : 'known from the lockfile'})`,
      target,
      entry: 'main.cjs',
      files: {
        'main.cjs': "require('plat');\n",
        'package-lock.json': JSON.stringify({ lockfileVersion: 3, packages: {
          'node_modules/plat-linux-x64-gnu': { version: '1.0.0', os: ['linux'], cpu: ['x64'], libc: ['glibc'], optional: true },
          'node_modules/plat-win32-x64-msvc': { version: '1.0.0', os: ['win32'], cpu: ['x64'], optional: true },
        } }),
      },
      packages: [
        { name: 'plat', optionalDependencies: { 'plat-linux-x64-gnu': '1.0.0', 'plat-win32-x64-msvc': '1.0.0' }, files: {
          // A build of its own as the fallback, as @parcel/watcher has.
          'index.js': `const abi = process.platform === 'win32' ? 'msvc' : 'gnu';
try { module.exports = require(\`plat-\${process.platform}-\${process.arch}-\${abi}\`); } catch { module.exports = require('./build/Release/plat.node'); }
`,
        } },
        { name: 'plat-linux-x64-gnu', os: ['linux'], cpu: ['x64'], libc: ['glibc'], files: { 'index.js': '' } },
      ],
      line: `cannot bundle: plat@1.0.0 loads its platform package "${name}" by a name made at run time, ${remedy}`,
    })),
  ];
  for (const c of cases) {
    test(c.what, (t) => {
      const dir = scratch(t);
      writeProject(dir, c.files, c.packages);
      c.more?.(dir);
      const r = packBundle(dir, c.entry, c.target);
      assert.equal(r.stderr, `wexil: ${c.line}\n`);
      assert.equal(r.status, 2);
    });
  }

  test('what the bundle provides passes: modules it holds, a carried addon and its other builds, a path only the user has', async (t) => {
    const dir = scratch(t);
    // argon2's shape: node-gyp-build prebuilds (the Windows one tagged
    // glibc) and a build made on install with what the build leaves there,
    // all of which the tracer lists for argon2.
    writeProject(dir, {
      'main.cjs': `const path = require('path');
require('./lib.js');
require('argon2');
try { require('fs').readFileSync(path.resolve('settings.json')); } catch {}
`,
      'lib.js': "module.exports = require('./package.json').name;\n",
      'settings.json': '{}',
    }, [{ name: 'argon2', main: 'argon2.cjs', files: {
      'argon2.cjs': "const gypBuild = require('node-gyp-build');\nmodule.exports = gypBuild(__dirname);\n",
      'build/Release/argon2.a': '!<arch>\n',
      'build/Release/.deps/Release/argon2.a.d': 'cmd_argon2.a := ar\n',
    } }]);
    const argon2 = path.join(dir, 'node_modules', 'argon2');
    nativeLibrary('linux-amd64', path.join(argon2, 'prebuilds', 'linux-x64', 'argon2.glibc.node'));
    nativeLibrary('windows-amd64', path.join(argon2, 'prebuilds', 'win32-x64', 'argon2.glibc.node'));
    nativeLibrary('linux-amd64', path.join(argon2, 'build', 'Release', 'argon2.node'));
    for (const target of /** @type {const} */ (['linux-amd64', 'windows-amd64'])) {
      const r = packBundle(dir, 'main.cjs', target);
      assert.equal(r.status, 0, r.stderr);
      fs.rmSync(path.join(dir, '.out'), { recursive: true });
    }
  });
});

test("the pack runs none of the project's code, not even its own node-gyp-build", (t) => {
  const dir = scratch(t);
  const marker = path.join(dir, 'ran');
  const runs = `require('fs').writeFileSync(${JSON.stringify(marker)}, __filename);\n`;
  writeProject(dir, { 'main.cjs': "require('addon');\n" }, [
    { name: 'node-gyp-build', version: '4.8.4', main: 'index.js', files: {
      'index.js': `${runs}module.exports = function () {};\nmodule.exports.path = function () { return ''; };\n` } },
    { name: 'addon', version: '1.0.0', main: 'index.js', dependencies: { 'node-gyp-build': '4.8.4' }, files: {
      'index.js': "module.exports = require('node-gyp-build')(__dirname);\n" } },
  ]);
  nativeLibrary('linux-amd64', path.join(dir, 'node_modules', 'addon', 'prebuilds', 'linux-x64', 'addon.napi.node'));
  const r = packBundle(dir, 'main.cjs');
  assert.equal(r.status, 0, r.stderr);
  assert.equal(fs.existsSync(marker), false, `the pack ran ${fs.existsSync(marker) ? fs.readFileSync(marker, 'utf8') : ''}`);
});

describe('what node finds nowhere, or outside the project', () => {
  test("a dependency's require that fails, in a catch block too, fails as under node when reached", async (t) => {
    const dir = scratch(t);
    writeProject(dir, {
      'main.cjs': `try { require('swc-like'); } catch (e) { console.log(e.code, e.message); }
require('swc-like/later').then(() => {}, (e) => console.log(e.code, e.message));
`,
    }, [{ name: 'swc-like', files: {
      'index.js': `let binding;
try { binding = require('./swc.linux-x64-gnu.node'); } catch (e) { binding = require('@swc/wasm'); }
module.exports = binding;
`,
      'later.js': "module.exports = import('not-installed');\n",
    } }]);
    const r = await bundleAndRun(dir, 'main.cjs');
    assert.equal(r.stderr, '');
    assert.equal(r.stdout, "MODULE_NOT_FOUND Cannot find module '@swc/wasm'\nERR_MODULE_NOT_FOUND Cannot find module 'not-installed'\n");
    assert.equal(r.status, 0);
  });

  test("the app's own require that resolves nowhere stays a pack error, in a project that lies inside a node_modules folder too", (t) => {
    const dir = path.join(scratch(t), 'node_modules', 'project');
    fs.mkdirSync(dir, { recursive: true });
    writeProject(dir, { 'main.cjs': "require('not-installed');\n" });
    const r = packBundle(dir, 'main.cjs');
    assert.equal(r.stderr, 'wexil: cannot bundle "main.cjs": main.cjs:1:9: Could not resolve "not-installed"\n');
    assert.equal(r.status, 2);
  });

  test('a file outside the project that a dependency probes for is never bundled', async (t) => {
    const top = scratch(t);
    fs.writeFileSync(path.join(top, 'config.json'), '{"auth":"packer-secret"}');
    const dir = path.join(top, 'project');
    fs.mkdirSync(dir);
    writeProject(dir, {
      'main.cjs': "console.log(require('prober').probe, require('prober').inside);\n",
      'shared/inside.json': '"inside the project"',
    }, [{ name: 'prober', files: {
      'index.js': `try { exports.probe = require('../../../config.json'); } catch (e) { exports.probe = e.code; }
exports.inside = require('../../shared/inside.json');
`,
    } }]);
    const r = await bundleAndRun(dir, 'main.cjs');
    assert.doesNotMatch(r.code, /packer-secret/);
    assert.equal(r.stdout, 'MODULE_NOT_FOUND inside the project\n');
    assert.equal(r.status, 0, r.stderr);
  });

  test("the app's own reference to a file outside the project ends the pack", (t) => {
    const top = scratch(t);
    fs.writeFileSync(path.join(top, 'outside.json'), '{}');
    const dir = path.join(top, 'project');
    fs.mkdirSync(dir);
    writeProject(dir, { 'main.cjs': "try { require('../outside.json'); } catch {}\n" });
    const r = packBundle(dir, 'main.cjs');
    assert.equal(r.stderr, `wexil: cannot bundle: app@1.0.0 imports "../outside.json", which lies outside the project (${JSON.stringify(path.join(top, 'outside.json'))}); a bundle never carries a file from outside the project: move it into the project\n`);
    assert.equal(r.status, 2);
  });

  test("an ES module package's addon through createRequire is carried and loaded from the library files", async (t) => {
    const dir = scratch(t);
    writeProject(dir, { 'main.mjs': "import addon from 'esm-addon';\nconsole.log(addon);\n" }, [{
      name: 'esm-addon', type: 'module', exports: './index.js', files: {
        'index.js': "import { createRequire } from 'node:module';\nconst require = createRequire(import.meta.url);\nexport default require('./build/Release/esm_addon.node');\n",
      },
    }]);
    nativeLibrary('linux-amd64', path.join(dir, 'node_modules', 'esm-addon', 'build', 'Release', 'esm_addon.node'));
    const r = await bundleAndRun(dir, 'main.mjs');
    assert.deepEqual(r.carried.map((c) => `${c.kind} ${c.name} ${c.package}`), ['addon esm-addon.esm_addon.node esm-addon@1.0.0']);
    // Run by this node, the loader asks for the file in lib beside it.
    assert.match(r.stderr, new RegExp(`${path.dirname(process.execPath).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}/lib/esm-addon\\.esm_addon\\.node`));
    assert.notEqual(r.status, 0);
  });
});
