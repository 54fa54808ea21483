// @ts-check
// Real npm packages with native addons, packed from Linux for both
// targets with --entry and run: bufferutil (node-gyp-build prebuilds for
// both targets in one package), @node-rs/crc32 (napi-rs; its Windows
// package comes through the cross-target fetch), sharp (libvips' shared
// library; it resizes an image), and a Node-API addon compiled here with
// a shared library of its own, required by a CommonJS package and, through
// createRequire, by an ES module package. The packages are installed once under the
// build tree, and what the packer fetches is kept there too, so reruns
// need no network; without the registry these tests are skipped.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import { crc32 } from '../lib/gzip.js';
import { buildDemoAddon, packCache, realProject, realRuntime, writePackage } from './support/addons.js';
import { launcherFromEnv, scratch, wexil } from './support/env.js';
import { runProgram } from './support/run.js';

const project = realProject();
// The suite below is skipped without the project, so it has a directory there.
const projectDir = /** @type {string} */ (project.dir);
const suffix = { 'linux-amd64': '', 'windows-amd64': '.exe' };

// The app: one command per addon, so a run loads only the addon it names.
// It writes its line to the file named after the command when there is
// one, since node under Wine cannot write to a Linux pipe.
const app = `const cmd = process.argv[2];
const say = (line) => (process.argv[3] ? require('fs').writeFileSync(process.argv[3], line + '\\n') : console.log(line));
if (cmd === 'bufferutil') {
  const { mask } = require('bufferutil');
  const out = Buffer.alloc(6);
  mask(Buffer.from('wexil!'), Buffer.from([1, 2, 3, 4]), out, 0, 6);
  say('bufferutil ' + out.toString('hex'));
} else if (cmd === 'crc32') {
  const { crc32 } = require('@node-rs/crc32');
  say('crc32 ' + crc32('hello wexil'));
} else if (cmd === 'sharp') {
  const sharp = require('sharp');
  sharp({ create: { width: 64, height: 48, channels: 3, background: { r: 200, g: 10, b: 10 } } }).png().toBuffer()
    .then((png) => sharp(png).resize(16).png().toBuffer({ resolveWithObject: true }))
    .then(({ info }) => say('sharp ' + info.width + 'x' + info.height + ' ' + info.format));
} else if (cmd === 'demo') {
  say('demo ' + require('wexil-demo').answer(20));
} else if (cmd === 'demo-esm') {
  import('wexil-demo-esm').then((m) => say('demo-esm ' + m.default.answer(5)));
}
`;

/** @param {string} text @param {number[]} key */
function maskHex(text, key) {
  return Buffer.from([...Buffer.from(text)].map((b, i) => b ^ key[i % 4])).toString('hex');
}

const expected = {
  bufferutil: `bufferutil ${maskHex('wexil!', [1, 2, 3, 4])}\n`,
  crc32: `crc32 ${crc32(Buffer.from('hello wexil'))}\n`,
  sharp: 'sharp 16x12 png\n',
  demo: 'demo 41\n',
  'demo-esm': 'demo-esm 11\n',
};

// What is carried for each target: kind, name and package, as --list
// prints them.
const carriedFor = {
  'linux-amd64': [
    'addon   bufferutil.node (bufferutil@4.2.0)',
    'addon   img.sharp-linux-x64-0.35.6.node (@img/sharp-linux-x64@0.35.6)',
    'library libvips-cpp.so.8.18.8 (@img/sharp-libvips-linux-x64@1.3.5)',
    'library libwexildemo.so (wexil-demo@1.0.0)',
    'library libwexildemoesm.so (wexil-demo-esm@1.0.0)',
    'addon   node-rs.crc32.linux-x64-gnu.node (@node-rs/crc32-linux-x64-gnu@1.10.8)',
    'addon   wexil-demo-esm.node (wexil-demo-esm@1.0.0)',
    'addon   wexil-demo.node (wexil-demo@1.0.0)',
  ],
  'windows-amd64': [
    'addon   bufferutil.node (bufferutil@4.2.0)',
    'addon   img.sharp-win32-x64-0.35.6.node (@img/sharp-win32-x64@0.35.6)',
    'library libvips-42.dll (@img/sharp-win32-x64@0.35.6)',
    'library libvips-cpp-8.18.8.dll (@img/sharp-win32-x64@0.35.6)',
    'addon   node-rs.crc32.win32-x64-msvc.node (@node-rs/crc32-win32-x64-msvc@1.10.8)',
    'addon   wexil-demo-esm.node (wexil-demo-esm@1.0.0)',
    'addon   wexil-demo.node (wexil-demo@1.0.0)',
    'library wexildemo.dll (wexil-demo@1.0.0)',
    'library wexildemoesm.dll (wexil-demo-esm@1.0.0)',
  ],
};

// Wine 8 has no bcryptprimitives.dll, which Rust's standard library (so
// napi-rs addons) and sharp's libvips import: node.exe itself fails on
// them there, so under Wine only their carrying is checked.
const wineCannotLoad = 'Wine 8 cannot load MSVC-built addons that import bcryptprimitives.dll (napi-rs, sharp\'s libvips); plain node.exe fails on them the same way, so only their carrying is checked';

describe('real npm addons packed from Linux', { skip: project.skip }, () => {
  before(() => {
    // The Node-API addon of the tests, as a package with node-gyp-build
    // prebuilds for both targets, each with its own shared library.
    const nm = path.join(projectDir, 'node_modules');
    const headers = path.join(nm, 'node-api-headers');
    const pkg = path.join(nm, 'wexil-demo');
    fs.rmSync(pkg, { recursive: true, force: true });
    writePackage(nm, { name: 'wexil-demo' }, { 'index.js': "module.exports = require('node-gyp-build')(__dirname);\n" });
    for (const [target, dir] of [['linux-amd64', 'linux-x64'], ['windows-amd64', 'win32-x64']]) {
      const out = path.join(pkg, 'prebuilds', dir);
      buildDemoAddon(target, headers, out);
      fs.renameSync(path.join(out, 'demo.node'), path.join(out, 'wexil-demo.node'));
    }
    // The same addon, with a library of another name, in an ES module
    // package that requires its own build through createRequire.
    const esm = path.join(nm, 'wexil-demo-esm');
    fs.rmSync(esm, { recursive: true, force: true });
    writePackage(nm, { name: 'wexil-demo-esm', type: 'module', exports: './index.js' }, {
      'index.js': `import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
const require = createRequire(import.meta.url);
export default require('node-gyp-build')(fileURLToPath(new URL('.', import.meta.url)));
`,
    });
    for (const [target, dir, helper] of [['linux-amd64', 'linux-x64', 'libwexildemoesm.so'], ['windows-amd64', 'win32-x64', 'wexildemoesm.dll']]) {
      const out = path.join(esm, 'prebuilds', dir);
      buildDemoAddon(target, headers, out, helper);
      fs.renameSync(path.join(out, 'demo.node'), path.join(out, 'wexil-demo-esm.node'));
    }
    fs.writeFileSync(path.join(projectDir, 'app.cjs'), app);
  });

  for (const target of /** @type {const} */ (['linux-amd64', 'windows-amd64'])) {
    test(`for ${target}: the target's addons are carried, listed, counted and load`, async (t) => {
      const runtime = realRuntime(target);
      if (runtime.skip !== undefined) return t.skip(runtime.skip);
      const dir = scratch(t);
      const out = path.join(dir, `app${suffix[target]}`);
      const r = wexil(['pack', '--target', target, '--runtime', runtime.file, '--mode', 'bundle', '--entry', 'app.cjs', '--out', out,
        '--launcher', launcherFromEnv(target), '--list'], { cwd: projectDir, cacheHome: packCache });
      assert.equal(r.status, 0, r.stderr);
      assert.deepEqual(r.stdout.trimEnd().split('\n'), carriedFor[target]);
      const addons = carriedFor[target].filter((l) => l.startsWith('addon')).length;
      const libraries = carriedFor[target].length - addons;
      assert.match(r.stderr, new RegExp(`^wexil: wrote ${out} \\(${target}, \\d+\\.\\d MB[^;]*; ${addons} native addons, ${libraries} shared libraries\\)\\n$`));

      const cache = path.join(dir, 'cache');
      /** @type {(keyof typeof expected)[]} */
      const loads = target === 'linux-amd64' ? ['bufferutil', 'crc32', 'sharp', 'demo', 'demo-esm'] : ['bufferutil', 'demo', 'demo-esm'];
      for (const cmd of loads) {
        await t.test(cmd, () => {
          const said = path.join(dir, `${cmd}.txt`);
          const run = runProgram(target, out, [cmd, target === 'windows-amd64' ? `Z:${said}` : said], cache);
          assert.equal(run.stderr, '');
          assert.equal(run.status, 0);
          assert.equal(fs.readFileSync(said, 'utf8'), expected[cmd]);
        });
      }
      if (target === 'windows-amd64') {
        await t.test('crc32 and sharp run', { skip: wineCannotLoad }, () => {});
      }
    });
  }

  test('a flipped byte in a cached addon: the warning, a rebuild, and the app runs again', (t) => {
    const runtime = realRuntime('linux-amd64');
    if (runtime.skip !== undefined) return t.skip(runtime.skip);
    const dir = scratch(t);
    const out = path.join(dir, 'app');
    const r = wexil(['pack', '--target', 'linux-amd64', '--runtime', runtime.file, '--mode', 'bundle', '--entry', 'app.cjs', '--out', out,
      '--launcher', launcherFromEnv('linux-amd64')], { cwd: projectDir, cacheHome: packCache });
    assert.equal(r.status, 0, r.stderr);
    const cache = path.join(dir, 'cache');
    assert.equal(runProgram('linux-amd64', out, ['demo'], cache).stdout, expected.demo);
    const cached = findFiles(cache, 'wexil-demo.node');
    assert.equal(cached.length, 1, `one cached addon: ${cached}`);
    const bytes = fs.readFileSync(cached[0]);
    bytes[bytes.length >> 1] ^= 0x20;
    fs.chmodSync(cached[0], 0o644);
    fs.writeFileSync(cached[0], bytes);

    const again = runProgram('linux-amd64', out, ['demo'], cache);
    assert.match(again.stderr, /^security warning: cached runtime failed validation \([^\n]*wexil-demo\.node[^\n]*\); rebuilding from embedded assets into [^\n]+\n$/);
    assert.equal(again.stdout, expected.demo);
    assert.equal(again.status, 0);
    const third = runProgram('linux-amd64', out, ['demo'], cache);
    assert.deepEqual([third.stderr, third.stdout], ['', expected.demo], 'the rebuilt entry is used, silently');
  });
});

/** @param {string} dir @param {string} name */
function findFiles(dir, name) {
  /** @type {string[]} */
  const found = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (e.isFile() && e.name === name) found.push(path.join(e.parentPath ?? e.path, e.name));
  }
  return found;
}

