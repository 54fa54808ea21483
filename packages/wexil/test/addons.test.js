// @ts-check
// Native addons found while the entry is bundled: each way a package loads
// one, the target's build chosen over the host's, the shared libraries
// that ship with it, and the refusals, on small packages made here with
// libraries compiled for each target (gcc and mingw).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { LibraryTable, addonName, addonPlugin, loaderModule } from '../lib/addons.js';
import { bundleEntry } from '../lib/bundle.js';
import { PackError } from '../lib/errors.js';
import { binaryKind, isSystemLibrary, neededLibraries } from '../lib/needed.js';
import { nativeLibrary, writePackage } from './support/addons.js';
import { scratch, structureLauncher, wexil } from './support/env.js';
import { readPacked } from './support/payload-reader.js';
import { fromEnv, runtimeEnv } from './support/run.js';

/**
 * @typedef {import('../lib/needed.js').Target} Target
 * @typedef {import('../lib/addons.js').CarriedFile} CarriedFile
 */

/** @type {Target[]} */
const targets = ['linux-amd64', 'windows-amd64'];
const plat = { 'linux-amd64': 'linux-x64', 'linux-arm64': 'linux-arm64', 'windows-amd64': 'win32-x64' };
/** @param {Target} target @param {string} stem */
const dll = (target, stem) => (target === 'linux-amd64' ? `lib${stem}.so` : `${stem}.dll`);

// Bundles `entry` of `project` for `target` with the addon plugin; the
// plugin's list, the bundle, and the pack's one line when it failed.
/**
 * @param {string} project @param {Target} target @param {{ entry?: string, nodeMajor?: number }} [options]
 * @returns {Promise<{ code: string, carried: CarriedFile[], failure?: undefined }
 *   | { failure: string, code?: undefined, carried?: undefined }>}
 */
async function bundleWithAddons(project, target, options = {}) {
  const entry = options.entry ?? 'main.js';
  const nodeMajor = 'nodeMajor' in options ? options.nodeMajor : 22;
  const addons = addonPlugin({ target, projectDir: project, nodeMajor, cacheRoot: path.join(project, '.cache') });
  try {
    const { code } = await bundleEntry({ entry, target, nodeMajor: nodeMajor ?? 18, projectDir: project, plugins: [addons.plugin] });
    return { code: code.toString(), carried: addons.carried() };
  } catch (err) {
    if (err instanceof PackError) return { failure: err.message };
    throw err;
  }
}

// One package per way of loading an addon, each with builds for both
// targets (and one for a platform neither is), the Windows and Linux
// ones compiled here.
/** @param {string} dir */
function projectWithEveryKind(dir) {
  const nm = path.join(dir, 'node_modules');
  // Filled for every target below.
  const builds = /** @type {Record<Target, { gyp: string, napi: string }>} */ ({});
  for (const target of targets) {
    const p = plat[target];
    builds[target] = {
      gyp: nativeLibrary(target, path.join(nm, 'gyp-pkg', 'prebuilds', p, 'gyp-pkg.node'),
        { needs: [dll(target, 'gypdep')], seed: 1 }),
      napi: nativeLibrary(target, path.join(nm, `napi-pkg-${target === 'linux-amd64' ? 'linux-x64-gnu' : 'win32-x64-msvc'}`,
        `napi-pkg.${target === 'linux-amd64' ? 'linux-x64-gnu' : 'win32-x64-msvc'}.node`), { seed: 2 }),
    };
  }
  writePackage(nm, { name: 'gyp-pkg' }, {
    'index.js': "module.exports = require('node-gyp-build')(__dirname);\n",
    'prebuilds/darwin-arm64/gyp-pkg.node': 'not for any target here',
  });
  writePackage(nm, { name: 'napi-pkg', optionalDependencies: {
    'napi-pkg-linux-x64-gnu': '1.0.0', 'napi-pkg-win32-x64-msvc': '1.0.0', 'napi-pkg-darwin-arm64': '1.0.0',
  } }, {
    'index.js': `const { platform } = process;
if (platform === 'linux') module.exports = require('napi-pkg-linux-x64-gnu');
else if (platform === 'win32') module.exports = require('napi-pkg-win32-x64-msvc');
else module.exports = require('napi-pkg-darwin-arm64');
`,
  });
  writePackage(nm, { name: 'napi-pkg-linux-x64-gnu', main: 'napi-pkg.linux-x64-gnu.node' });
  writePackage(nm, { name: 'napi-pkg-win32-x64-msvc', main: 'napi-pkg.win32-x64-msvc.node' });
  fs.writeFileSync(path.join(dir, 'main.js'), "require('gyp-pkg');\nrequire('napi-pkg');\n");
  return builds;
}

// `wexil pack --entry main.js` in `dir` for `target`, over an earlier
// output, with the packer's temporary files in a directory of their own;
// checks that the output is untouched and nothing is left behind.
/** @param {string} dir @param {Target} target */
function packEntryRefused(dir, target) {
  const tmp = path.join(dir, '.tmp');
  const outDir = path.join(dir, '.out');
  fs.mkdirSync(tmp);
  fs.mkdirSync(outDir);
  const out = path.join(outDir, target === 'windows-amd64' ? 'app.exe' : 'app');
  fs.writeFileSync(out, 'an earlier output');
  const r = wexil(['pack', '--target', target, '--runtime', fromEnv(runtimeEnv[target]), '--mode', 'bundle', '--entry', 'main.js',
    '--out', out, '--launcher', structureLauncher(target, tmp), '--list'],
  { cwd: dir, env: { TMPDIR: tmp, XDG_CACHE_HOME: path.join(dir, '.cache'), npm_execpath: '', PATH: '/nonexistent' } });
  const left = fs.readdirSync(tmp).filter((n) => n !== 'fake-launcher');
  assert.deepEqual(left, [], 'no temporary files are left');
  assert.deepEqual(fs.readdirSync(outDir), [path.basename(out)], 'nothing beside the output');
  assert.equal(fs.readFileSync(out, 'utf8'), 'an earlier output');
  assert.equal(r.stdout, '');
  return r;
}

describe('native addons in the bundle', () => {
  test('each target gets its own builds, with the shared libraries they ship and not the system\'s', async (t) => {
    const dir = scratch(t);
    const builds = projectWithEveryKind(dir);
    for (const target of targets) {
      await t.test(target, async () => {
        const { carried, code, failure } = await bundleWithAddons(dir, target);
        assert.equal(failure, undefined);
        const rows = carried.map((c) => `${c.kind} ${c.name} ${c.package}`).sort();
        const napiSuffix = target === 'linux-amd64' ? 'linux-x64-gnu' : 'win32-x64-msvc';
        assert.deepEqual(rows, [
          `addon gyp-pkg.node gyp-pkg@1.0.0`,
          `addon napi-pkg.${napiSuffix}.node napi-pkg-${napiSuffix}@1.0.0`,
          `library ${dll(target, 'gypdep')} gyp-pkg@1.0.0`,
        ].sort());
        const byName = Object.fromEntries(carried.map((c) => [c.name, c]));
        assert.deepEqual(byName['gyp-pkg.node'].content, fs.readFileSync(builds[target].gyp));
        assert.deepEqual(byName[`napi-pkg.${napiSuffix}.node`].content, fs.readFileSync(builds[target].napi));
        for (const c of carried) assert.equal(binaryKind(c.content).target, target, c.name);
        // The other platforms' packages are absent in the bundle, as npm
        // leaves them on the target.
        const other = target === 'linux-amd64' ? 'win32-x64-msvc' : 'linux-x64-gnu';
        assert.match(code, /Cannot find module 'napi-pkg-darwin-arm64'/);
        assert.match(code, new RegExp(`Cannot find module 'napi-pkg-${other}'`));
        assert.doesNotMatch(code, new RegExp(`Cannot find module 'napi-pkg-${napiSuffix}'`));
      });
    }
  });

  test('a bundled addon loads its file from lib beside the running runtime', async (t) => {
    // The loader module of the bundle, run with a stand-in process: the
    // path it hands to dlopen for each target's runtime location.
    const dir = scratch(t);
    const nm = path.join(dir, 'node_modules');
    nativeLibrary('linux-amd64', path.join(nm, 'direct-pkg', 'native', 'direct.node'));
    writePackage(nm, { name: 'direct-pkg' }, { 'index.js': "module.exports = require('./native/direct.node');\n" });
    // A package whose main is the addon itself.
    nativeLibrary('linux-amd64', path.join(nm, 'main-pkg', 'main-pkg.node'), { seed: 3 });
    writePackage(nm, { name: 'main-pkg', main: 'main-pkg.node' });
    fs.writeFileSync(path.join(dir, 'main.js'), "export default [require('direct-pkg'), require('main-pkg')];\n");
    const { carried, code, failure } = await bundleWithAddons(dir, 'linux-amd64');
    assert.equal(failure, undefined);
    assert.deepEqual(carried.map((c) => c.name), ['direct-pkg.direct.node', 'main-pkg.node']);
    assert.match(code, /"direct-pkg\.direct\.node"/);
    assert.doesNotMatch(code, /require\("\.\/native\/direct\.node"\)/);
    const loader = loaderModule('direct-pkg.direct.node', 'The native addon direct-pkg@1.0.0 (native/direct.node)');
    const cases = [
      { platform: 'linux', execPath: '/home/u/.cache/wexil/rt/node', want: '/home/u/.cache/wexil/rt/lib/direct-pkg.direct.node' },
      { platform: 'win32', execPath: 'C:\\Users\\u\\AppData\\Local\\wexil\\rt\\node.exe',
        want: 'C:\\Users\\u\\AppData\\Local\\wexil\\rt\\lib\\direct-pkg.direct.node' },
    ];
    for (const c of cases) {
      /** @type {string[]} */
      const opened = [];
      const process = {
        platform: c.platform, execPath: c.execPath,
        /** @param {{ exports: unknown }} m @param {string} f */
        dlopen: (m, f) => { opened.push(f); m.exports = { ok: 1 }; },
      };
      const module = { exports: {} };
      new Function('process', 'module', loader)(process, module);
      assert.deepEqual(opened, [c.want], c.platform);
      assert.deepEqual(module.exports, { ok: 1 });
    }
  });

  test('a napi-rs loader\'s local build for the host is left out of the other target\'s bundle', async (t) => {
    const dir = scratch(t);
    const nm = path.join(dir, 'node_modules');
    nativeLibrary('linux-amd64', path.join(nm, 'local-pkg', 'local-pkg.linux-x64-gnu.node'));
    nativeLibrary('windows-amd64', path.join(nm, 'local-pkg', 'local-pkg.win32-x64-msvc.node'));
    writePackage(nm, { name: 'local-pkg' }, {
      'index.js': `if (process.platform === 'linux') module.exports = require('./local-pkg.linux-x64-gnu.node');
else module.exports = require('./local-pkg.win32-x64-msvc.node');\n`,
    });
    fs.writeFileSync(path.join(dir, 'main.js'), "require('local-pkg');\n");
    for (const [target, want, absent] of /** @type {const} */ ([
      ['linux-amd64', 'local-pkg.linux-x64-gnu.node', './local-pkg.win32-x64-msvc.node'],
      ['windows-amd64', 'local-pkg.win32-x64-msvc.node', './local-pkg.linux-x64-gnu.node'],
    ])) {
      const { carried, code, failure } = await bundleWithAddons(dir, target);
      assert.equal(failure, undefined, target);
      assert.deepEqual(carried.map((c) => c.name), [want], target);
      assert.match(code, new RegExp(`Cannot find module '${absent.replace(/\./g, '\\.')}'`), target);
    }
  });

  test('bindings takes the package\'s own build when it is the target\'s', async (t) => {
    const dir = scratch(t);
    const nm = path.join(dir, 'node_modules');
    const built = nativeLibrary('linux-amd64', path.join(nm, 'bind-pkg', 'build', 'Release', 'bind_pkg.node'));
    nativeLibrary('linux-amd64', path.join(nm, 'bind-pkg', 'build', 'Release', 'obj.target', 'bind_pkg.node'), { seed: 9 });
    writePackage(nm, { name: 'bind-pkg' }, { 'index.js': "module.exports = require('bindings')('bind_pkg');\n" });
    fs.writeFileSync(path.join(dir, 'main.js'), "require('bind-pkg');\n");
    const { carried, failure } = await bundleWithAddons(dir, 'linux-amd64');
    assert.equal(failure, undefined);
    assert.deepEqual(carried.map((c) => [c.name, c.kind]), [['bind-pkg.bind_pkg.node', 'addon']]);
    assert.deepEqual(carried[0].content, fs.readFileSync(built));
  });

  test('a shared library shipped as a link to its versioned file goes in under the name asked for', async (t) => {
    const dir = scratch(t);
    const nm = path.join(dir, 'node_modules');
    const at = path.join(nm, 'linked-pkg', 'prebuilds', 'linux-x64');
    nativeLibrary('linux-amd64', path.join(at, 'linked-pkg.node'), { needs: ['libdep.so.1'] });
    fs.renameSync(path.join(at, 'libdep.so.1'), path.join(at, 'libdep.so.1.2.3'));
    fs.symlinkSync('libdep.so.1.2.3', path.join(at, 'libdep.so.1'));
    writePackage(nm, { name: 'linked-pkg' }, { 'index.js': "module.exports = require('node-gyp-build')(__dirname);\n" });
    fs.writeFileSync(path.join(dir, 'main.js'), "require('linked-pkg');\n");
    const { carried, failure } = await bundleWithAddons(dir, 'linux-amd64');
    assert.equal(failure, undefined);
    assert.deepEqual(carried.map((c) => [c.kind, c.name]), [['library', 'libdep.so.1'], ['addon', 'linked-pkg.node']]);
    assert.deepEqual(carried[0].content, fs.readFileSync(path.join(at, 'libdep.so.1.2.3')));
  });

  test('node-gyp-build takes the prebuild node-gyp-build would take on the target', async (t) => {
    const dir = scratch(t);
    const nm = path.join(dir, 'node_modules');
    const at = path.join(nm, 'tagged-pkg', 'prebuilds', 'linux-x64');
    const files = ['node.abi115.node', 'node.abi127.node', 'node.napi.node', 'node.napi.musl.node', 'electron.abi127.node',
      'node.napi.armv7.node'];
    for (const [i, f] of files.entries()) nativeLibrary('linux-amd64', path.join(at, f), { seed: i });
    writePackage(nm, { name: 'tagged-pkg' }, { 'index.js': "module.exports = require('node-gyp-build')(__dirname);\n" });
    fs.writeFileSync(path.join(dir, 'main.js'), "require('tagged-pkg');\n");
    /** @type {[nodeMajor: number | undefined, file: string][]} */
    const cases = [[22, 'node.abi127.node'], [20, 'node.abi115.node'], [24, 'node.napi.node'], [undefined, 'node.napi.node']];
    for (const [nodeMajor, want] of cases) {
      const { carried, failure } = await bundleWithAddons(dir, 'linux-amd64', { nodeMajor });
      assert.equal(failure, undefined);
      assert.deepEqual(carried.map((c) => c.content), [fs.readFileSync(path.join(at, want))], `Node.js ${nodeMajor}: ${want}`);
    }
  });

  test('node-gyp-build\'s folders and tags: the folder for fewest architectures, unknown tags ignored, glibc assumed off Alpine', async (t) => {
    /** @type {{ what: string, target: Target, files: string[], want: string }[]} */
    const cases = [
      { what: 'a Windows prebuild tagged glibc, as argon2 ships it', target: 'windows-amd64',
        files: ['win32-x64/node.napi.glibc.node'], want: 'win32-x64/node.napi.glibc.node' },
      { what: 'musl is never the target\'s', target: 'windows-amd64',
        files: ['win32-x64/node.napi.musl.node', 'win32-x64/node.napi.node'], want: 'win32-x64/node.napi.node' },
      { what: 'a folder for two architectures', target: 'linux-amd64',
        files: ['linux-x64+arm64/node.napi.node', 'linux-arm64/node.napi.node'], want: 'linux-x64+arm64/node.napi.node' },
      { what: 'the folder for fewer architectures first, the next when it has no fit', target: 'linux-amd64',
        files: ['linux-x64/node.napi.musl.node', 'linux-x64+arm64/node.napi.node', 'linux-arm64+x64+ia32/node.napi.node'],
        want: 'linux-x64+arm64/node.napi.node' },
      { what: 'an unknown tag is no tag, libuv 1 fits, an ARM version does not', target: 'linux-amd64',
        files: ['linux-x64/node.napi.armv7.node', 'linux-x64/node.napi.uv1.lto.node'], want: 'linux-x64/node.napi.uv1.lto.node' },
      { what: 'the most specific name', target: 'linux-amd64',
        files: ['linux-x64/addon.node', 'linux-x64/node.napi.glibc.node', 'linux-x64/node.napi.node'], want: 'linux-x64/node.napi.glibc.node' },
    ];
    for (const c of cases) {
      await t.test(c.what, async (t) => {
        const dir = scratch(t);
        const nm = path.join(dir, 'node_modules');
        const at = path.join(nm, 'tag-pkg', 'prebuilds');
        for (const [i, f] of c.files.entries()) nativeLibrary(c.target, path.join(at, f), { seed: i });
        writePackage(nm, { name: 'tag-pkg' }, { 'index.js': "module.exports = require('node-gyp-build')(__dirname);\n" });
        fs.writeFileSync(path.join(dir, 'main.js'), "require('tag-pkg');\n");
        const { carried, failure } = await bundleWithAddons(dir, c.target, { nodeMajor: 24 });
        assert.equal(failure, undefined);
        assert.deepEqual(carried.map((f) => f.content), [fs.readFileSync(path.join(at, c.want))]);
      });
    }
  });

  test('a platform package is the target\'s by its os, cpu and libc fields, not by the end of its name', async (t) => {
    const dir = scratch(t);
    const nm = path.join(dir, 'node_modules');
    // A MinGW build for Windows, and a musl build whose name says only
    // linux-x64.
    nativeLibrary('windows-amd64', path.join(nm, 'fp-win32-x64-gnu', 'fp.node'));
    writePackage(nm, { name: 'fp-win32-x64-gnu', main: 'fp.node', os: ['win32'], cpu: ['x64'] });
    nativeLibrary('linux-amd64', path.join(nm, 'fp-linux-x64', 'fp.node'), { seed: 1 });
    writePackage(nm, { name: 'fp-linux-x64', main: 'fp.node', os: ['linux'], cpu: ['x64'], libc: ['musl'] });
    writePackage(nm, { name: 'fp', optionalDependencies: { 'fp-win32-x64-gnu': '1.0.0', 'fp-linux-x64': '1.0.0' } }, {
      'index.js': "try { module.exports = require('fp-win32-x64-gnu'); } catch { module.exports = require('fp-linux-x64'); }\n",
    });
    fs.writeFileSync(path.join(dir, 'main.js'), "require('fp');\n");
    for (const [target, want] of /** @type {const} */ ([['windows-amd64', ['fp-win32-x64-gnu.fp.node']], ['linux-amd64', []]])) {
      const { carried, code, failure } = await bundleWithAddons(dir, target);
      assert.equal(failure, undefined, target);
      assert.deepEqual(carried.map((c) => c.name), want, target);
      if (target === 'linux-amd64') assert.match(code, /Cannot find module 'fp-linux-x64'/);
    }
  });

  test('refusals: one line, exit code 2, and nothing written or left behind', async (t) => {
    /** @type {{ what: string, target: Target, make: (nm: string, dir: string) => void, line: string }[]} */
    const cases = [
      {
        what: 'an addon built on install for the host, packed for the other target',
        target: 'windows-amd64',
        make(nm, dir) {
          nativeLibrary('linux-amd64', path.join(nm, 'bind-pkg', 'build', 'Release', 'bind_pkg.node'));
          writePackage(nm, { name: 'bind-pkg' }, { 'index.js': "module.exports = require('bindings')('bind_pkg');\n" });
          fs.writeFileSync(path.join(dir, 'main.js'), "require('bind-pkg');\n");
        },
        line: 'the native addon of bind-pkg@1.0.0 (build/Release/bind_pkg.node) is a Linux x86-64 library, built on install for this host, and the package ships no build for windows-amd64; pack on windows-amd64, or use a version of bind-pkg with prebuilt binaries for windows-amd64',
      },
      {
        what: 'node-gyp-build with no prebuild for the target',
        target: 'windows-amd64',
        make(nm, dir) {
          nativeLibrary('linux-amd64', path.join(nm, 'gyp-pkg', 'prebuilds', 'linux-x64', 'gyp-pkg.node'));
          writePackage(nm, { name: 'gyp-pkg' }, { 'index.js': "module.exports = require('node-gyp-build')(__dirname);\n" });
          fs.writeFileSync(path.join(dir, 'main.js'), "require('gyp-pkg');\n");
        },
        line: 'the package gyp-pkg@1.0.0 has no prebuilt addon for windows-amd64 (nothing that fits in prebuilds/win32-x64/); use a version of gyp-pkg that ships one, or pack on windows-amd64 after building it there',
      },
      {
        what: 'a prebuild that is no native library',
        target: 'linux-amd64',
        make(nm, dir) {
          writePackage(nm, { name: 'gyp-pkg' }, {
            'index.js': "module.exports = require('node-gyp-build')(__dirname);\n",
            'prebuilds/linux-x64/gyp-pkg.node': 'version https://git-lfs.github.com/spec/v1\n',
          });
          fs.writeFileSync(path.join(dir, 'main.js'), "require('gyp-pkg');\n");
        },
        line: 'the native addon gyp-pkg@1.0.0 (prebuilds/linux-x64/gyp-pkg.node) is not a native library; linux-amd64 needs a Linux x86-64 library',
      },
      {
        what: 'a prebuild whose headers do not hold together',
        target: 'linux-amd64',
        make(nm, dir) {
          const file = nativeLibrary('linux-amd64', path.join(nm, 'gyp-pkg', 'prebuilds', 'linux-x64', 'gyp-pkg.node'));
          const bytes = fs.readFileSync(file);
          fs.writeFileSync(file, bytes.subarray(0, bytes.length - 200));
          writePackage(nm, { name: 'gyp-pkg' }, { 'index.js': "module.exports = require('node-gyp-build')(__dirname);\n" });
          fs.writeFileSync(path.join(dir, 'main.js'), "require('gyp-pkg');\n");
        },
        line: 'cannot read the native library gyp-pkg@1.0.0 (prebuilds/linux-x64/gyp-pkg.node): the section header table lies outside the file',
      },
      {
        what: 'two packages shipping different shared libraries of one name',
        target: 'linux-amd64',
        make(nm, dir) {
          for (const [i, name] of ['a-pkg', 'b-pkg'].entries()) {
            const at = path.join(nm, name, 'prebuilds', 'linux-x64');
            nativeLibrary('linux-amd64', path.join(at, `${name}.node`), { needs: ['libshared.so'], seed: i });
            nativeLibrary('linux-amd64', path.join(at, 'libshared.so'), { seed: 10 + i });
            writePackage(nm, { name }, { 'index.js': "module.exports = require('node-gyp-build')(__dirname);\n" });
          }
          fs.writeFileSync(path.join(dir, 'main.js'), "require('a-pkg');\nrequire('b-pkg');\n");
        },
        line: 'two different files need the name "libshared.so" in the libraries: one from a-pkg@1.0.0 (prebuilds/linux-x64/libshared.so), one from b-pkg@1.0.0 (prebuilds/linux-x64/libshared.so)',
      },
      {
        what: 'an addon whose name Windows keeps for a device',
        target: 'windows-amd64',
        make(nm, dir) {
          nativeLibrary('windows-amd64', path.join(nm, 'con', 'prebuilds', 'win32-x64', 'con.node'));
          writePackage(nm, { name: 'con' }, { 'index.js': "module.exports = require('node-gyp-build')(__dirname);\n" });
          fs.writeFileSync(path.join(dir, 'main.js'), "require('con');\n");
        },
        line: 'the library "con.node" from con@1.0.0 (prebuilds/win32-x64/con.node) cannot be a file name on windows-amd64: a device name on Windows',
      },
      {
        what: 'two shared libraries whose names differ only in letter case, for Windows',
        target: 'windows-amd64',
        make(nm, dir) {
          for (const [i, [name, lib]] of [['a-pkg', 'Shared.dll'], ['b-pkg', 'shared.dll']].entries()) {
            const at = path.join(nm, name, 'prebuilds', 'win32-x64');
            nativeLibrary('windows-amd64', path.join(at, `${name}.node`), { needs: [lib], seed: i });
            writePackage(nm, { name }, { 'index.js': "module.exports = require('node-gyp-build')(__dirname);\n" });
          }
          fs.writeFileSync(path.join(dir, 'main.js'), "require('a-pkg');\nrequire('b-pkg');\n");
        },
        line: 'the libraries "Shared.dll" from a-pkg@1.0.0 (prebuilds/win32-x64/Shared.dll) and "shared.dll" from b-pkg@1.0.0 (prebuilds/win32-x64/shared.dll) differ only in letter case, which windows-amd64 cannot hold apart',
      },
    ];
    for (const c of cases) {
      await t.test(c.what, (t) => {
        const dir = scratch(t);
        c.make(path.join(dir, 'node_modules'), dir);
        const r = packEntryRefused(dir, c.target);
        assert.equal(r.stderr, `wexil: ${c.line}\n`);
        assert.equal(r.status, 2);
      });
    }
  });
});

test('the flat name of each addon', () => {
  const names = [
    ['bufferutil', 'prebuilds/linux-x64/bufferutil.node', 'bufferutil.node'],
    ['@node-rs/crc32-linux-x64-gnu', 'crc32.linux-x64-gnu.node', 'node-rs.crc32.linux-x64-gnu.node'],
    ['@img/sharp-win32-x64', 'lib/sharp-win32-x64-0.35.6.node', 'img.sharp-win32-x64-0.35.6.node'],
    ['utf-8-validate', 'prebuilds/linux-x64/node.napi.node', 'utf-8-validate.node.napi.node'],
    ['@scope/a', 'build/Release/addon.node', 'scope.a.addon.node'],
  ];
  for (const [pkg, file, want] of names) assert.equal(addonName(pkg, file), want, `${pkg} ${file}`);
});

test('the library table keeps one copy of identical files and names both packages of a clash', () => {
  const table = new LibraryTable('linux-amd64');
  assert.equal(table.add('libvips.so.42', 'a@1 (lib/libvips.so.42)', Buffer.from('one')), true);
  assert.equal(table.add('libvips.so.42', 'b@1 (lib/libvips.so.42)', Buffer.from('one')), false);
  assert.equal(table.add('LIBVIPS.so.42', 'c@1 (lib/LIBVIPS.so.42)', Buffer.from('two')), true, 'Linux tells letter case apart');
  assert.throws(() => table.add('libvips.so.42', 'd@2 (x/libvips.so.42)', Buffer.from('two')),
    { message: 'two different files need the name "libvips.so.42" in the libraries: one from a@1 (lib/libvips.so.42), one from d@2 (x/libvips.so.42)' });
});

test('the library table takes only plain file names, whatever a package is called', () => {
  // A package's name and files make the name; the launcher refuses any
  // library table with another.
  for (const target of targets) {
    for (const [pkg, file] of [['@weird.../../x', 'addon.node'], ['@a/b:c', 'x.node']]) {
      const name = addonName(pkg, file);
      assert.throws(() => new LibraryTable(target).add(name, `${pkg}@1.0.0 (${file})`, Buffer.from('x')), {
        message: `the library ${JSON.stringify(name)} from ${pkg}@1.0.0 (${file}) cannot be carried: a library's name must be a plain file name (no '/', '\\', ':' or NUL, not "." or "..")`,
      }, `${target}: ${name}`);
    }
  }
});

test('what a native library needs, and which of it the system provides', (t) => {
  const dir = scratch(t);
  for (const target of targets) {
    const needs = [dll(target, 'first'), dll(target, 'second')];
    const file = nativeLibrary(target, path.join(dir, target, 'x.node'), { needs });
    const needed = neededLibraries(fs.readFileSync(file));
    for (const n of needs) assert.ok(needed.includes(n), `${target}: ${n} in ${needed}`);
    const system = needed.filter((n) => isSystemLibrary(target, n));
    assert.deepEqual(needed.filter((n) => !system.includes(n)), needs, `${target}: only its own are not the system's`);
  }
  const linux = ['libc.so.6', 'libm.so.6', 'libstdc++.so.6', 'libgcc_s.so.1', 'ld-linux-x86-64.so.2', 'libpthread.so.0'];
  for (const n of linux) assert.equal(isSystemLibrary('linux-amd64', n), true, n);
  for (const n of ['libvips-cpp.so.8.18.8', 'libcrypto.so.3', 'libc.so.6.bak']) assert.equal(isSystemLibrary('linux-amd64', n), false, n);
  const windows = ['KERNEL32.dll', 'api-ms-win-crt-heap-l1-1-0.dll', 'node.exe', 'bcryptprimitives.dll', 'WS2_32.dll'];
  for (const n of windows) assert.equal(isSystemLibrary('windows-amd64', n), true, n);
  for (const n of ['libvips-42.dll', 'VCRUNTIME140.dll', 'wexildemo.dll']) assert.equal(isSystemLibrary('windows-amd64', n), false, n);
});

// A stand-in for npm: `npm pack SPEC ... --pack-destination DIR` copies the
// archive FAKE_NPM_DIR/<name>.tgz there and prints npm's JSON, or fails as
// npm does for a package the registry does not have. Each call's spec is
// appended to FAKE_NPM_CALLS; a call without --ignore-scripts fails.
const fakeNpm = `#!/usr/bin/env node
const fs = require('fs'), path = require('path');
const args = process.argv.slice(2);
fs.appendFileSync(process.env.FAKE_NPM_CALLS, args.slice(0, 2).join(' ') + '\\n');
if (!args.includes('--ignore-scripts')) {
  process.stderr.write('npm error code EFAKE\\nnpm error called without --ignore-scripts\\n');
  process.exit(1);
}
const name = args[1].replace(/@[^@]*$/, '');
const tgz = path.join(process.env.FAKE_NPM_DIR, name.replace('/', '+') + '.tgz');
if (!fs.existsSync(tgz)) {
  process.stderr.write('npm error code E404\\nnpm error 404 Not Found - GET https://registry.npmjs.org/' + name + ' - Not found\\nnpm error A complete log of this run can be found in: /x\\n');
  process.exit(1);
}
const dest = args[args.indexOf('--pack-destination') + 1];
fs.copyFileSync(tgz, path.join(dest, path.basename(tgz)));
process.stdout.write(JSON.stringify([{ filename: path.basename(tgz), version: '1.0.0' }]));
`;

// A project whose napi-rs style package has only the Linux platform
// package installed, a stand-in npm that has the Windows one, and a run of
// `wexil pack --entry` in it with the fake runtime.
/** @param {import('node:test').TestContext} t */
function crossProject(t) {
  const dir = scratch(t);
  const nm = path.join(dir, 'project', 'node_modules');
  writePackage(nm, { name: 'napi-pkg', optionalDependencies: { 'napi-pkg-linux-x64-gnu': '1.0.0', 'napi-pkg-win32-x64-msvc': '1.0.0' } }, {
    'index.js': `module.exports = process.platform === 'win32' ? require('napi-pkg-win32-x64-msvc') : require('napi-pkg-linux-x64-gnu');\n`,
  });
  writePackage(nm, { name: 'napi-pkg-linux-x64-gnu', main: 'napi-pkg.linux-x64-gnu.node' });
  nativeLibrary('linux-amd64', path.join(nm, 'napi-pkg-linux-x64-gnu', 'napi-pkg.linux-x64-gnu.node'));
  fs.writeFileSync(path.join(dir, 'project', 'main.js'), "require('napi-pkg');\n");
  fs.writeFileSync(path.join(dir, 'project', 'package.json'), '{"name":"cross-app","version":"1.0.0"}');

  // The registry's archive of the Windows package.
  const registry = path.join(dir, 'registry');
  const staged = path.join(registry, 'stage', 'package');
  writePackage(path.dirname(staged), { name: 'package', main: 'napi-pkg.win32-x64-msvc.node' });
  fs.writeFileSync(path.join(staged, 'package.json'), JSON.stringify({ name: 'napi-pkg-win32-x64-msvc', version: '1.0.0', main: 'napi-pkg.win32-x64-msvc.node' }));
  const windowsBuild = nativeLibrary('windows-amd64', path.join(staged, 'napi-pkg.win32-x64-msvc.node'), { needs: ['napidep.dll'] });
  const tar = spawnSync('tar', ['-czf', path.join(registry, 'napi-pkg-win32-x64-msvc.tgz'), '-C', path.dirname(staged), 'package']);
  assert.equal(tar.status, 0, String(tar.stderr));
  // The lockfile npm wrote on the Linux install, with every platform's
  // alternative and the integrity of its archive.
  const integrity = `sha512-${crypto.createHash('sha512').update(fs.readFileSync(path.join(registry, 'napi-pkg-win32-x64-msvc.tgz'))).digest('base64')}`;
  const resolved = (/** @type {string} */ name) => `https://registry.npmjs.org/${name}/-/${name}-1.0.0.tgz`;
  fs.writeFileSync(path.join(dir, 'project', 'package-lock.json'), JSON.stringify({
    lockfileVersion: 3,
    packages: {
      '': { name: 'cross-app', version: '1.0.0' },
      'node_modules/napi-pkg': { version: '1.0.0', resolved: resolved('napi-pkg') },
      'node_modules/napi-pkg-linux-x64-gnu': { version: '1.0.0', resolved: resolved('napi-pkg-linux-x64-gnu'), optional: true },
      'node_modules/napi-pkg-win32-x64-msvc': { version: '1.0.0', resolved: resolved('napi-pkg-win32-x64-msvc'), integrity, optional: true },
    },
  }));

  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'npm'), fakeNpm, { mode: 0o755 });
  const tmp = path.join(dir, 'tmp');
  fs.mkdirSync(tmp);
  const calls = path.join(dir, 'npm-calls');
  const env = {
    TMPDIR: tmp, XDG_CACHE_HOME: path.join(dir, 'cache'), npm_execpath: '', FAKE_NPM_DIR: registry, FAKE_NPM_CALLS: calls,
    PATH: `${bin}${path.delimiter}${path.dirname(process.execPath)}${path.delimiter}${process.env.PATH}`,
  };
  /** @param {Target} target @param {string[]} [extra] */
  const pack = (target, extra = []) => {
    const out = path.join(dir, 'out', `app${target === 'windows-amd64' ? '.exe' : ''}`);
    fs.mkdirSync(path.dirname(out), { recursive: true });
    const r = wexil(['pack', '--target', target, '--runtime', fromEnv(runtimeEnv[target]), '--mode', 'bundle', '--entry', 'main.js',
      '--out', out, '--launcher', structureLauncher(target, dir), '--list', ...extra], { cwd: path.join(dir, 'project'), env });
    assert.deepEqual(fs.readdirSync(tmp), [], 'no temporary files are left');
    const npmCalls = fs.existsSync(calls) ? fs.readFileSync(calls, 'utf8') : '';
    fs.rmSync(calls, { force: true });
    return { ...r, out, npmCalls };
  };
  return { dir, nm, registry, windowsBuild, pack, cache: path.join(dir, 'cache', 'wexil-pack') };
}
/** @typedef {ReturnType<typeof crossProject>} CrossProject */

describe('wexil pack --entry with native addons', () => {
  test('the other target\'s platform package is fetched through npm once, kept, and fetched again when its archive is damaged', (t) => {
    const p = crossProject(t);
    const listed = 'addon   napi-pkg.win32-x64-msvc.node (napi-pkg-win32-x64-msvc@1.0.0)\nlibrary napidep.dll (napi-pkg-win32-x64-msvc@1.0.0)\n';
    const first = p.pack('windows-amd64');
    assert.equal(first.status, 0, first.stderr);
    assert.equal(first.stdout, listed);
    assert.equal(first.npmCalls, 'pack napi-pkg-win32-x64-msvc@1.0.0\n');
    const { table } = readPacked('windows-amd64', fs.readFileSync(first.out));
    const digest = crypto.createHash('sha256').update(fs.readFileSync(p.windowsBuild)).digest('hex');
    assert.deepEqual(table.map((r) => [r.name, r.digest === digest]), [['napi-pkg.win32-x64-msvc.node', true], ['napidep.dll', false]]);

    const again = p.pack('windows-amd64');
    assert.equal(again.status, 0, again.stderr);
    assert.equal(again.npmCalls, '', 'the kept archive serves');
    assert.deepEqual(fs.readFileSync(again.out), fs.readFileSync(first.out));

    const [kept] = fs.readdirSync(path.join(p.cache, 'packages'));
    const file = path.join(p.cache, 'packages', kept);
    const bytes = fs.readFileSync(file);
    bytes[bytes.length - 40] ^= 1;
    fs.writeFileSync(file, bytes);
    const third = p.pack('windows-amd64');
    assert.equal(third.status, 0, third.stderr);
    assert.equal(third.npmCalls, 'pack napi-pkg-win32-x64-msvc@1.0.0\n', 'a damaged archive is fetched again');
    assert.deepEqual(fs.readFileSync(third.out), fs.readFileSync(first.out));

    // The host's own platform package serves the host's target, unfetched.
    const linux = p.pack('linux-amd64');
    assert.equal(linux.status, 0, linux.stderr);
    assert.equal(linux.npmCalls, '');
    assert.equal(linux.stdout, 'addon   napi-pkg.linux-x64-gnu.node (napi-pkg-linux-x64-gnu@1.0.0)\n');
    assert.match(linux.stderr, /; 1 native addon, 0 shared libraries\)\n$/);
  });

  test('bad inputs: one line, exit code 2, and nothing written or left behind', async (t) => {
    /**
     * @type {{ what: string, target: Target, make: (p: CrossProject) => void,
     *   extra?: (p: CrossProject) => string[], line: string | ((p: CrossProject) => string) }[]}
     */
    const cases = [
      {
        what: 'a platform package npm cannot fetch',
        target: 'windows-amd64',
        make: (p) => fs.rmSync(path.join(p.registry, 'napi-pkg-win32-x64-msvc.tgz')),
        line: 'cannot fetch napi-pkg-win32-x64-msvc@1.0.0 from the npm registry: 404 Not Found - GET https://registry.npmjs.org/napi-pkg-win32-x64-msvc - Not found',
      },
      {
        what: 'a platform package asked for by a folder',
        target: 'windows-amd64',
        make(p) {
          const json = path.join(p.nm, 'napi-pkg', 'package.json');
          const pkg = JSON.parse(fs.readFileSync(json, 'utf8'));
          fs.writeFileSync(json, JSON.stringify({ ...pkg, optionalDependencies: { ...pkg.optionalDependencies, 'napi-pkg-win32-x64-msvc': 'file:../evil' } }));
        },
        line: 'the platform package "napi-pkg-win32-x64-msvc" of napi-pkg@1.0.0 is asked for as "file:../evil", which names no version in the npm registry; the packer fetches only registry versions',
      },
      {
        what: 'a platform package whose archive is not the one the lockfile records',
        target: 'windows-amd64',
        make(p) {
          const tgz = path.join(p.registry, 'napi-pkg-win32-x64-msvc.tgz');
          fs.writeFileSync(tgz, Buffer.concat([fs.readFileSync(tgz), Buffer.alloc(1)]));
        },
        line: (p) => {
          const lock = JSON.parse(fs.readFileSync(path.join(p.dir, 'project', 'package-lock.json'), 'utf8'));
          const served = fs.readFileSync(path.join(p.registry, 'napi-pkg-win32-x64-msvc.tgz'));
          return 'the archive of napi-pkg-win32-x64-msvc@1.0.0 does not have the integrity the project\'s lockfile records: ' +
            `expected ${lock.packages['node_modules/napi-pkg-win32-x64-msvc'].integrity}, ` +
            `got sha512-${crypto.createHash('sha512').update(served).digest('base64')}`;
        },
      },
      {
        what: 'an addon built on install for the host only',
        target: 'windows-amd64',
        make(p) {
          nativeLibrary('linux-amd64', path.join(p.nm, 'bind-pkg', 'build', 'Release', 'bind_pkg.node'));
          writePackage(p.nm, { name: 'bind-pkg' }, { 'index.js': "module.exports = require('bindings')('bind_pkg');\n" });
          fs.appendFileSync(path.join(p.dir, 'project', 'main.js'), "require('bind-pkg');\n");
        },
        line: 'the native addon of bind-pkg@1.0.0 (build/Release/bind_pkg.node) is a Linux x86-64 library, built on install for this host, and the package ships no build for windows-amd64; pack on windows-amd64, or use a version of bind-pkg with prebuilt binaries for windows-amd64',
      },
      {
        what: 'a carried addon and a --lib file of one name',
        target: 'linux-amd64',
        make(p) {
          fs.writeFileSync(path.join(p.dir, 'napi-pkg.linux-x64-gnu.node'), 'something else');
        },
        extra: (p) => ['--lib', path.join(p.dir, 'napi-pkg.linux-x64-gnu.node')],
        line: 'two different files need the name "napi-pkg.linux-x64-gnu.node" in the libraries: one from the libraries given with --libs-dir or --lib, one from napi-pkg-linux-x64-gnu@1.0.0 (a native addon)',
      },
      {
        what: 'a shared library whose name Windows keeps for a device',
        target: 'windows-amd64',
        make(p) {
          nativeLibrary('windows-amd64', path.join(p.nm, 'dev-pkg', 'prebuilds', 'win32-x64', 'dev-pkg.node'), { needs: ['aux.dll'] });
          writePackage(p.nm, { name: 'dev-pkg' }, { 'index.js': "module.exports = require('node-gyp-build')(__dirname);\n" });
          fs.appendFileSync(path.join(p.dir, 'project', 'main.js'), "require('dev-pkg');\n");
        },
        line: 'the library "aux.dll" from dev-pkg@1.0.0 (prebuilds/win32-x64/aux.dll) cannot be a file name on windows-amd64: a device name on Windows',
      },
    ];
    for (const c of cases) {
      await t.test(c.what, (t) => {
        const p = crossProject(t);
        c.make(p);
        const out = path.join(p.dir, 'out', `app${c.target === 'windows-amd64' ? '.exe' : ''}`);
        fs.mkdirSync(path.dirname(out), { recursive: true });
        fs.writeFileSync(out, 'an earlier output');
        const r = p.pack(c.target, c.extra?.(p) ?? []);
        assert.equal(r.stderr, `wexil: ${typeof c.line === 'string' ? c.line : c.line(p)}\n`);
        assert.equal(r.status, 2);
        assert.equal(r.stdout, '');
        assert.deepEqual(fs.readdirSync(path.dirname(out)), [path.basename(out)], 'nothing beside the output');
        assert.equal(fs.readFileSync(out, 'utf8'), 'an earlier output');
      });
    }
  });
});
