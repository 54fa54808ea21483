// Native addons found while the entry is bundled: each way a package loads
// one, the target's build chosen over the host's, the shared libraries
// that ship with it, and the refusals, on small packages made here with
// libraries compiled for each target (gcc and mingw).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { LibraryTable, addonName, addonPlugin, loaderModule, windowsNameProblem } from '../lib/addons.js';
import { bundleEntry } from '../lib/bundle.js';
import { PackError } from '../lib/errors.js';
import { binaryKind, isSystemLibrary, neededLibraries } from '../lib/needed.js';
import { nativeLibrary, writePackage } from './support/addons.js';
import { scratch } from './support/env.js';

const targets = ['linux-amd64', 'windows-amd64'];
const plat = { 'linux-amd64': 'linux-x64', 'windows-amd64': 'win32-x64' };
const dll = (target, stem) => (target === 'linux-amd64' ? `lib${stem}.so` : `${stem}.dll`);

// Bundles `entry` of `project` for `target` with the addon plugin; the
// plugin's list, the bundle, and the pack's one line when it failed.
async function bundleWithAddons(project, target, entry = 'main.js') {
  const addons = addonPlugin({ target, projectDir: project, nodeMajor: 22, cacheRoot: path.join(project, '.cache') });
  try {
    const { code } = await bundleEntry({ entry, target, nodeMajor: 22, projectDir: project, plugins: [addons.plugin] });
    return { code: code.toString(), carried: addons.carried() };
  } catch (err) {
    const failure = addons.failure();
    if (failure) return { failure: failure.message };
    if (err instanceof PackError) return { failure: err.message };
    throw err;
  }
}

// One package per way of loading an addon, each with builds for both
// targets (and one for a platform neither is), the Windows and Linux
// ones compiled here.
function projectWithEveryKind(dir) {
  const nm = path.join(dir, 'node_modules');
  const builds = {};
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
    fs.writeFileSync(path.join(dir, 'main.js'), "export default require('direct-pkg');\n");
    const { carried, code } = await bundleWithAddons(dir, 'linux-amd64');
    assert.deepEqual(carried.map((c) => c.name), ['direct-pkg.direct.node']);
    assert.match(code, /"direct-pkg\.direct\.node"/);
    assert.doesNotMatch(code, /require\("\.\/native\/direct\.node"\)/);
    const loader = loaderModule('direct-pkg.direct.node', 'The native addon direct-pkg@1.0.0 (native/direct.node)');
    const cases = [
      { platform: 'linux', execPath: '/home/u/.cache/wexil/rt/node', want: '/home/u/.cache/wexil/rt/lib/direct-pkg.direct.node' },
      { platform: 'win32', execPath: 'C:\\Users\\u\\AppData\\Local\\wexil\\rt\\node.exe',
        want: 'C:\\Users\\u\\AppData\\Local\\wexil\\rt\\lib\\direct-pkg.direct.node' },
    ];
    for (const c of cases) {
      const opened = [];
      const process = { platform: c.platform, execPath: c.execPath, dlopen: (m, f) => { opened.push(f); m.exports = { ok: 1 }; } };
      const module = { exports: {} };
      new Function('process', 'module', loader)(process, module);
      assert.deepEqual(opened, [c.want], c.platform);
      assert.deepEqual(module.exports, { ok: 1 });
    }
  });

  test('bindings takes the package\'s own build when it is the target\'s', async (t) => {
    const dir = scratch(t);
    const nm = path.join(dir, 'node_modules');
    const built = nativeLibrary('linux-amd64', path.join(nm, 'bind-pkg', 'build', 'Release', 'bind_pkg.node'));
    nativeLibrary('linux-amd64', path.join(nm, 'bind-pkg', 'build', 'Release', 'obj.target', 'bind_pkg.node'), { seed: 9 });
    writePackage(nm, { name: 'bind-pkg' }, { 'index.js': "module.exports = require('bindings')('bind_pkg');\n" });
    fs.writeFileSync(path.join(dir, 'main.js'), "require('bind-pkg');\n");
    const { carried } = await bundleWithAddons(dir, 'linux-amd64');
    assert.deepEqual(carried.map((c) => [c.name, c.kind]), [['bind-pkg.bind_pkg.node', 'addon']]);
    assert.deepEqual(carried[0].content, fs.readFileSync(built));
  });

  test('refusals, each in one line', async (t) => {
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
        line: 'the package gyp-pkg@1.0.0 has no prebuilt addon for windows-amd64 (nothing that fits in prebuilds/win32-x64/) for Node.js 22; use a version of gyp-pkg that ships one, or pack on windows-amd64 after building it there',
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
        line: 'the library "con.node" from con@1.0.0 (prebuilds/win32-x64/con.node) cannot be a file name on windows-amd64: CON is a reserved device name',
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
      await t.test(c.what, async (t) => {
        const dir = scratch(t);
        c.make(path.join(dir, 'node_modules'), dir);
        const { failure } = await bundleWithAddons(dir, c.target);
        assert.equal(failure, c.line);
      });
    }
  });
});

test('library names: the flat name of each addon, and the names Windows cannot hold', () => {
  const names = [
    ['bufferutil', 'prebuilds/linux-x64/bufferutil.node', 'bufferutil.node'],
    ['@node-rs/crc32-linux-x64-gnu', 'crc32.linux-x64-gnu.node', 'node-rs.crc32.linux-x64-gnu.node'],
    ['@img/sharp-win32-x64', 'lib/sharp-win32-x64-0.35.6.node', 'img.sharp-win32-x64-0.35.6.node'],
    ['utf-8-validate', 'prebuilds/linux-x64/node.napi.node', 'utf-8-validate.node.napi.node'],
    ['@scope/a', 'build/Release/addon.node', 'scope.a.addon.node'],
  ];
  for (const [pkg, file, want] of names) assert.equal(addonName(pkg, file), want, `${pkg} ${file}`);
  const windowsNames = [
    ['con.node', 'CON is a reserved device name'],
    ['NUL', 'NUL is a reserved device name'],
    ['lpt1.dll', 'LPT1 is a reserved device name'],
    ['Aux.tar.gz', 'AUX is a reserved device name'],
    ['libfoo.so.', 'it ends in a dot or a space'],
    ['libfoo.dll ', 'it ends in a dot or a space'],
    ['a|b.dll', 'it holds a character Windows does not allow in file names'],
    ['console.dll', null],
    ['com10.dll', null],
    ['libvips-42.dll', null],
  ];
  for (const [name, why] of windowsNames) assert.equal(windowsNameProblem(name), why, name);
});

test('the library table keeps one copy of identical files and names both packages of a clash', () => {
  const table = new LibraryTable('linux-amd64');
  assert.equal(table.add('libvips.so.42', 'a@1 (lib/libvips.so.42)', Buffer.from('one')), true);
  assert.equal(table.add('libvips.so.42', 'b@1 (lib/libvips.so.42)', Buffer.from('one')), false);
  assert.equal(table.add('LIBVIPS.so.42', 'c@1 (lib/LIBVIPS.so.42)', Buffer.from('two')), true, 'Linux tells letter case apart');
  assert.throws(() => table.add('libvips.so.42', 'd@2 (x/libvips.so.42)', Buffer.from('two')),
    { message: 'two different files need the name "libvips.so.42" in the libraries: one from a@1 (lib/libvips.so.42), one from d@2 (x/libvips.so.42)' });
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
