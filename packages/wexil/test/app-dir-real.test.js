// @ts-check
// A real app packed with --app-dir from Linux for each target and run on
// the real runtimes (Windows under Wine, linux-arm64 under qemu-user): it
// type-checks a file through the TypeScript API
// (which reads its lib.*.d.ts beside its own __dirname), formats one
// through prettier's API (which loads its parts by computed paths), and
// loads bufferutil's prebuild from bufferutil's own folder: three things a
// bundle cannot do as node does. Each answer is compared with plain node's
// on the project itself. The project is installed once under the build
// tree; without the registry these tests are skipped.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import { crc32 } from '../lib/gzip.js';
import { formatSize } from '../lib/report.js';
import { installedProject, packCache, realRuntime } from './support/addons.js';
import { launcherFromEnv, scratch, wexil } from './support/env.js';
import { runNodeProgram } from './support/run.js';

const app = `#!/usr/bin/env node
const fs = require('fs');
const path = require('path');
const [cmd, outFile] = process.argv.slice(2);
const say = (text) => (outFile ? fs.writeFileSync(outFile, text + '\\n') : console.log(text));
if (cmd === 'ts') {
  const ts = require('typescript');
  const file = path.join(__dirname, 'work', 'bad.ts');
  const program = ts.createProgram([file], { noEmit: true, strict: true, target: ts.ScriptTarget.ES2022, types: [] });
  say(ts.getPreEmitDiagnostics(program).map((d) => {
    const line = d.file && d.start !== undefined ? d.file.getLineAndCharacterOfPosition(d.start).line + 1 : 0;
    return 'TS' + d.code + ' ' + (d.file ? path.basename(d.file.fileName) : '-') + ':' + line + ' ' + ts.flattenDiagnosticMessageText(d.messageText, ' ');
  }).join('\\n'));
} else if (cmd === 'fmt') {
  require('prettier').format(fs.readFileSync(path.join(__dirname, 'work', 'ugly.js'), 'utf8'), { parser: 'babel' })
    .then((text) => say(text.trimEnd()));
} else if (cmd === 'mask') {
  const { mask } = require('bufferutil');
  const out = Buffer.alloc(6);
  mask(Buffer.from('wexil!'), Buffer.from([1, 2, 3, 4]), out, 0, 6);
  const addon = Object.keys(require.cache).find((k) => k.endsWith('.node'));
  say('mask ' + out.toString('hex') + ' ' + (addon ? path.relative(__dirname, addon).split(path.sep).join('/') : 'in JavaScript'));
}
`;

const project = installedProject('appdir-project', {
  name: 'appdir-app', version: '1.0.0', private: true, bin: { 'appdir-app': 'cli.js' }, files: ['cli.js', 'work/'],
  dependencies: { typescript: '5.9.3', prettier: '3.10.3', bufferutil: '4.2.0' },
  devDependencies: { ms: '2.1.3' },
}, {
  'cli.js': app,
  // One error that needs the standard library's types to be found: without
  // lib.es5.d.ts the checker reports missing global types instead.
  'work/bad.ts': 'const n: number = Math.max(1, 2);\nconst s: string = n;\nexport const list: Array<string> = [s];\n',
  'work/ugly.js': 'const   a={b:1,c:[1,2,3]}\nfunction f ( x ){return x*2}\n',
});

/** @typedef {import('../lib/targets.js').Target} Target */
/** @type {Record<Target, string>} */
const suffix = { 'linux-amd64': '', 'linux-arm64': '', 'windows-amd64': '.exe' };
/** @type {Record<Target, string>} */
const prebuildDir = { 'linux-amd64': 'linux-x64', 'linux-arm64': 'linux-arm64', 'windows-amd64': 'win32-x64' };
const projectDir = project.dir ?? '';

/** What plain node prints for each command, run on the project itself. */
/** @type {Record<string, string>} */
const expected = {};

/**
 * Packs the project for `target` into `dir`; { skip: reason } without the
 * target's runtime.
 * @param {Target} target @param {string} dir @param {string[]} [more]
 * @returns {{ skip: string } | { skip?: undefined, out: string, stdout: string, stderr: string }}
 */
function packFor(target, dir, more = []) {
  const runtime = realRuntime(target);
  if (runtime.skip !== undefined) return { skip: runtime.skip };
  const out = path.join(dir, `app${suffix[target]}`);
  const r = wexil(['pack', '--target', target, '--runtime', runtime.file, '--app-dir', '.', '--out', out,
    '--launcher', launcherFromEnv(target), ...more], { cwd: projectDir, cacheHome: packCache });
  assert.equal(r.status, 0, r.stderr);
  return { out, stdout: r.stdout, stderr: r.stderr };
}

/**
 * Runs the packed app's command `cmd`; what it wrote.
 * @param {string} target @param {string} out @param {string} cmd @param {string} cache
 */
function runCommand(target, out, cmd, cache) {
  const said = path.join(path.dirname(cache), `${cmd}.txt`);
  fs.rmSync(said, { force: true });
  const r = runNodeProgram(target, out, [cmd, target === 'windows-amd64' ? `Z:${said}` : said], cache);
  return { ...r, said: fs.existsSync(said) ? fs.readFileSync(said, 'utf8') : '' };
}

describe('a real app packed with --app-dir', { skip: project.skip }, () => {
  before(() => {
    for (const cmd of ['ts', 'fmt', 'mask']) {
      const r = spawnSync(process.execPath, ['cli.js', cmd], { cwd: projectDir, encoding: 'utf8' });
      assert.equal(r.status, 0, r.stderr);
      expected[cmd] = r.stdout;
    }
    // The checks below mean something only if node itself gives these.
    assert.match(expected.ts, /^TS2322 bad\.ts:2 Type 'number' is not assignable to type 'string'\.\n$/);
    assert.equal(expected.fmt, 'const a = { b: 1, c: [1, 2, 3] };\nfunction f(x) {\n  return x * 2;\n}\n');
    const masked = Buffer.from([...Buffer.from('wexil!')].map((c, i) => c ^ [1, 2, 3, 4][i % 4])).toString('hex');
    assert.match(expected.mask, new RegExp(`^mask ${masked} node_modules/bufferutil/prebuilds/linux-x64/[^ ]+\\.node\n$`));
  });

  for (const target of /** @type {const} */ (['linux-amd64', 'windows-amd64', 'linux-arm64'])) {
    test(`for ${target}: TypeScript, prettier and bufferutil answer from the tree as under node`, async (t) => {
      const dir = scratch(t);
      const packed = packFor(target, dir, ['--list']);
      if (packed.skip !== undefined) return t.skip(packed.skip);
      const { out } = packed;
      const listed = packed.stdout.trimEnd().split('\n');
      const m = new RegExp(`^wexil: wrote ${out} \\(${target}, ([^,]+), Node\\.js \\d+\\.\\d+\\.\\d+; app tree of (\\d+) files, ([\\d.]+ MB)\\)\\n$`).exec(packed.stderr);
      assert.ok(m, packed.stderr);
      assert.equal(m[1], formatSize(fs.statSync(out).size));
      assert.equal(Number(m[2]), listed.length);

      // What is carried: the app, its production dependencies, the
      // target's prebuilds only; the dev dependency is absent.
      assert.ok(listed.includes('cli.js (appdir-app@1.0.0)'));
      assert.ok(listed.includes('node_modules/typescript/lib/lib.es5.d.ts (typescript@5.9.3)'));
      assert.ok(listed.some((l) => l.startsWith('node_modules/prettier/plugins/')));
      assert.deepEqual(listed.filter((l) => l.startsWith('node_modules/ms/')), [], 'the dev dependency is not carried');
      const prebuilds = listed.filter((l) => l.startsWith('node_modules/bufferutil/prebuilds/'));
      assert.ok(prebuilds.length > 0);
      assert.deepEqual(prebuilds.filter((l) => !l.startsWith(`node_modules/bufferutil/prebuilds/${prebuildDir[target]}/`)), []);

      const cache = path.join(dir, 'cache');
      for (const cmd of ['ts', 'fmt', 'mask']) {
        await t.test(cmd, () => {
          const run = runCommand(target, out, cmd, cache);
          assert.equal(run.stderr, '');
          assert.equal(run.status, 0);
          assert.equal(run.said, expected[cmd].replace('/linux-x64/', `/${prebuildDir[target]}/`));
        });
      }
    });
  }

  test('a flipped byte deep in the cached tree, then a planted file: the warning, a rebuild, the right answer', (t) => {
    const dir = scratch(t);
    const packed = packFor('linux-amd64', dir);
    if (packed.skip !== undefined) return t.skip(packed.skip);
    const { out } = packed;
    const cache = path.join(dir, 'cache');
    assert.equal(runCommand('linux-amd64', out, 'ts', cache).said, expected.ts);

    const entries = () => findFiles(cache, 'lib.es5.d.ts').map((f) => path.resolve(f, '../../../..'));
    const [entry] = entries();
    assert.equal(entries().length, 1, 'one tree in the cache');
    const deep = path.join(entry, 'node_modules', 'typescript', 'lib', 'lib.es5.d.ts');
    const bytes = fs.readFileSync(deep);
    bytes[bytes.length >> 1] ^= 0x20;
    fs.chmodSync(deep, 0o644);
    fs.writeFileSync(deep, bytes);
    const again = runCommand('linux-amd64', out, 'ts', cache);
    assert.match(again.stderr, /^security warning: [^\n]*lib\.es5\.d\.ts[^\n]*; rebuilding from embedded assets into [^\n]+\n$/);
    assert.equal(again.said, expected.ts);
    assert.equal(again.status, 0);
    const third = runCommand('linux-amd64', out, 'ts', cache);
    assert.deepEqual([third.stderr, third.said], ['', expected.ts], 'the rebuilt tree is used, silently');

    // A file planted in every tree there: each is refused and one rebuilt.
    for (const e of entries()) {
      fs.chmodSync(e, 0o755);
      fs.writeFileSync(path.join(e, 'node_modules', 'planted.js'), 'module.exports = "planted";\n');
    }
    const planted = runCommand('linux-amd64', out, 'ts', cache);
    // The warning names the folder that holds the file that should not be there.
    assert.match(planted.stderr, /^security warning: [^\n]*\/node_modules\b[^\n]*; rebuilding from embedded assets into [^\n]+\n$/);
    assert.equal(planted.said, expected.ts);
    assert.equal(planted.status, 0);
  });
});

/** @param {string} dir @param {string} name */
function findFiles(dir, name) {
  const found = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (e.isFile() && e.name === name) found.push(path.join(e.parentPath ?? e.path, e.name));
  }
  return found;
}

// napi-rs and sharp packed as files for both targets: the host's platform
// packages are swapped for the target's (sharp's Windows package and
// @node-rs/crc32's come through the packer's fetch), and on Linux the
// addons load from their own folders (sharp's libvips through its
// package's layout) and answer as under node.
const addonsProject = installedProject('appdir-addons', {
  name: 'appdir-addons', version: '1.0.0', private: true, main: 'app.cjs', files: ['app.cjs'],
  dependencies: { '@node-rs/crc32': '1.10.8', sharp: '0.35.6' },
}, {
  'app.cjs': `const say = (line) => require('fs').writeFileSync(process.argv[3], line + '\\n');
if (process.argv[2] === 'crc32') say('crc32 ' + require('@node-rs/crc32').crc32('hello wexil'));
if (process.argv[2] === 'sharp') {
  const sharp = require('sharp');
  sharp({ create: { width: 64, height: 48, channels: 3, background: { r: 200, g: 10, b: 10 } } }).png().toBuffer()
    .then((png) => sharp(png).resize(16).png().toBuffer({ resolveWithObject: true }))
    .then(({ info }) => say('sharp ' + info.width + 'x' + info.height + ' ' + info.format));
}
`,
});

describe('napi-rs and sharp packed with --app-dir', { skip: addonsProject.skip }, () => {
  /** @type {Record<Target, { carried: RegExp[], absent: RegExp }>} */
  const platformFiles = {
    'linux-amd64': {
      carried: [/^node_modules\/@img\/sharp-linux-x64\/lib\/sharp-linux-x64-[\d.]+\.node /, /^node_modules\/@img\/sharp-libvips-linux-x64\/lib\/libvips-cpp\.so/,
        /^node_modules\/@node-rs\/crc32-linux-x64-gnu\/crc32\.linux-x64-gnu\.node /],
      absent: /^node_modules\/(@img\/sharp-(libvips-)?(win32|linux-arm64)|@node-rs\/crc32-(win32|linux-arm64))/,
    },
    // Fetched: npm installed the host's x64 packages only.
    'linux-arm64': {
      carried: [/^node_modules\/@img\/sharp-linux-arm64\/lib\/sharp-linux-arm64-[\d.]+\.node /,
        /^node_modules\/@img\/sharp-libvips-linux-arm64\/lib\/libvips-cpp\.so/,
        /^node_modules\/@node-rs\/crc32-linux-arm64-gnu\/crc32\.linux-arm64-gnu\.node /],
      absent: /^node_modules\/(@img\/sharp-(libvips-)?(win32|linux-x64)|@node-rs\/crc32-(win32|linux-x64))/,
    },
    'windows-amd64': {
      carried: [/^node_modules\/@img\/sharp-win32-x64\/lib\/sharp-win32-x64-[\d.]+\.node /, /^node_modules\/@img\/sharp-win32-x64\/lib\/libvips-42\.dll /,
        /^node_modules\/@node-rs\/crc32-win32-x64-msvc\/crc32\.win32-x64-msvc\.node /],
      absent: /^node_modules\/(@img\/sharp-(libvips-)?linux|@node-rs\/crc32-linux)/,
    },
  };
  for (const target of /** @type {const} */ (['linux-amd64', 'windows-amd64', 'linux-arm64'])) {
    const runs = target !== 'windows-amd64';
    test(`for ${target}: the target's platform packages only${runs ? ', and they load' : ''}`, async (t) => {
      const runtime = realRuntime(target);
      if (runtime.skip !== undefined) return t.skip(runtime.skip);
      const dir = scratch(t);
      const out = path.join(dir, `app${suffix[target]}`);
      const r = wexil(['pack', '--target', target, '--runtime', runtime.file, '--app-dir', '.', '--out', out,
        '--launcher', launcherFromEnv(target), '--list'], { cwd: addonsProject.dir, cacheHome: packCache });
      assert.equal(r.status, 0, r.stderr);
      const listed = r.stdout.trimEnd().split('\n');
      for (const want of platformFiles[target].carried) assert.ok(listed.some((l) => want.test(l)), `${want} is carried`);
      assert.deepEqual(listed.filter((l) => platformFiles[target].absent.test(l)), [], 'no other platform\'s package');
      if (!runs) return;
      const cache = path.join(dir, 'cache');
      for (const [cmd, answer] of [['crc32', `crc32 ${crc32(Buffer.from('hello wexil'))}\n`], ['sharp', 'sharp 16x12 png\n']]) {
        const said = path.join(dir, `${cmd}.txt`);
        const run = runNodeProgram(target, out, [cmd, said], cache);
        assert.deepEqual([run.stderr, run.status], ['', 0], cmd);
        assert.equal(fs.readFileSync(said, 'utf8'), answer);
      }
    });
  }
});
