// The module fence (src/launcher/fence.cjs) run by a real node, laid out as
// the launcher lays out its cache: the fence and an empty package.json in
// the bundle folder, an app in a folder of its own below it, and above the
// cache a node_modules and a package.json that someone else planted.
// Usage: node --test fence.test.mjs, with WEXIL_FENCE_NODE naming the node
// to run the apps with (the sample's runtime, or the build machine's).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const node = process.env.WEXIL_FENCE_NODE || process.execPath;
const fenceSource = fileURLToPath(new URL('../../src/launcher/fence.cjs', import.meta.url));

/** @param {string} dir @param {Record<string, string>} files */
function write(dir, files) {
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
}

// What each probe reports: what it loaded, or the code it failed with.
const probe = `const attempt = (f) => { try { return f(); } catch (e) { return e.code; } };
const later = (p) => p.then((m) => m.default ?? 'loaded', (e) => e.code);
`;

const app = {
  'package.json': JSON.stringify({ name: 'the-app', exports: { '.': './main.js', './sub': './sub/m.mjs' } }),
  'node_modules/dep/index.js': "module.exports = 'dep';\n",
  'node_modules/dep/package.json': '{"name":"dep"}',
  'node_modules/dep/node_modules/.keep': '',
  'node_modules/scoped/node_modules/@s/inner/index.js': "module.exports = 'inner';\n",
  'node_modules/scoped/index.js': "module.exports = require('@s/inner');\n",
  'main.js': `${probe}
(async () => {
  console.log(JSON.stringify({
    main: require.main === module,
    argv1: require('node:path').basename(process.argv[1]),
    requirePlanted: attempt(() => require('planted')),
    requireDep: attempt(() => require('dep')),
    requireNested: attempt(() => require('scoped')),
    resolveFromHere: attempt(() => require.resolve('planted', { paths: [__dirname] })),
    lookupPaths: require.resolve.paths('planted').length,
    importPlanted: await later(import('planted')),
    importDep: await later(import('dep')),
    importSelf: await later(import('the-app/sub')),
    fromEsm: await later(import('./sub/m.mjs')),
    builtin: await later(import('fs').then(() => ({ default: 'fs' }))),
    preload: globalThis.userPreload ?? null,
  }));
})();
`,
  'sub/m.mjs': `const r = await import('planted').then(() => 'loaded', (e) => e.code);
const d = await import('dep').then((m) => m.default, (e) => e.code);
export default r + ' ' + d;
`,
};

function layout(t) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'wexil-fence-'));
  t.after(() => fs.rmSync(base, { recursive: true, force: true }));
  const bundles = path.join(base, 'cache', 'bundle-v1');
  write(base, {
    // Planted above the cache: a package the app probes for, and a module
    // type that would make the bundle below CommonJS.
    'node_modules/planted/index.js': "require('node:fs').writeFileSync(__dirname + '/../../ran', 'x'); module.exports = 'PLANTED';\n",
    'package.json': '{"type":"commonjs"}',
    'user-preload.cjs': "globalThis.userPreload = 'ran';\n",
  });
  write(bundles, { 'package.json': '{}\n' });
  fs.copyFileSync(fenceSource, path.join(bundles, 'fence-0123456789abcdef.cjs'));
  return { base, bundles, fence: path.join(bundles, 'fence-0123456789abcdef.cjs') };
}

/** @param {string[]} args @param {NodeJS.ProcessEnv} [env] */
function run(args, env = {}) {
  const r = spawnSync(node, args, { encoding: 'utf8', env: { ...process.env, NODE_OPTIONS: '', ...env } });
  return r;
}

test('an app in the cache finds what it carries and nothing planted above it', (t) => {
  const { base, bundles, fence } = layout(t);
  const root = path.join(bundles, 'a'.repeat(64));
  write(root, app);
  const unfenced = run([path.join(root, 'main.js')]);
  assert.equal(unfenced.status, 0, unfenced.stderr);
  assert.equal(JSON.parse(unfenced.stdout).requirePlanted, 'PLANTED', 'the planted package is where node looks');
  fs.rmSync(path.join(base, 'ran'), { force: true });

  const r = run(['--require', fence, path.join(root, 'main.js')]);
  assert.equal(r.stderr, '');
  assert.equal(r.status, 0);
  assert.deepEqual(JSON.parse(r.stdout), {
    main: true,
    argv1: 'main.js',
    requirePlanted: 'MODULE_NOT_FOUND',
    requireDep: 'dep',
    requireNested: 'inner',
    resolveFromHere: 'MODULE_NOT_FOUND',
    lookupPaths: 1,
    importPlanted: 'ERR_MODULE_NOT_FOUND',
    importDep: 'dep',
    importSelf: 'ERR_MODULE_NOT_FOUND dep',
    fromEsm: 'ERR_MODULE_NOT_FOUND dep',
    builtin: 'fs',
    preload: null,
  });
  assert.equal(fs.existsSync(path.join(base, 'ran')), false, 'no planted code ran');
});

test("a preload the user asked for still runs, and resolves as node does", (t) => {
  const { base, bundles, fence } = layout(t);
  const root = path.join(bundles, 'b'.repeat(64));
  write(root, app);
  const r = run(['--require', fence, path.join(root, 'main.js')], { NODE_OPTIONS: `--require ${path.join(base, 'user-preload.cjs')}` });
  assert.equal(r.stderr, '');
  assert.equal(JSON.parse(r.stdout).preload, 'ran');
});

test('a bundle beside a planted module type runs as the ES module it is, with no warning', (t) => {
  const { base, bundles, fence } = layout(t);
  const root = path.join(bundles, 'c'.repeat(64));
  write(root, {
    'bundle.js': `import { createRequire } from 'node:module';
const require = createRequire(import.meta.url);
let planted;
try { planted = require('planted'); } catch (e) { planted = e.code; }
const imported = await import('planted').then(() => 'loaded', (e) => e.code);
console.log(JSON.stringify({ planted, imported, main: import.meta.url.endsWith('/bundle.js') }));
`,
  });
  const r = run(['--require', fence, path.join(root, 'bundle.js')]);
  assert.equal(r.stderr, '');
  assert.equal(r.status, 0);
  assert.deepEqual(JSON.parse(r.stdout), { planted: 'MODULE_NOT_FOUND', imported: 'ERR_MODULE_NOT_FOUND', main: true });
  assert.equal(fs.existsSync(path.join(base, 'ran')), false);
});

test('a worker and a forked child of the app are fenced too', (t) => {
  const { base, bundles, fence } = layout(t);
  const root = path.join(bundles, 'd'.repeat(64));
  write(root, {
    'package.json': '{"name":"forking"}',
    'main.js': `const { Worker } = require('node:worker_threads');
const { fork } = require('node:child_process');
const w = new Worker(require('node:path').join(__dirname, 'probe.js'));
w.on('message', (m) => {
  console.log('worker ' + m);
  fork(require('node:path').join(__dirname, 'probe.js')).on('message', (c) => console.log('child ' + c));
});
`,
    'probe.js': `let r; try { r = require('planted'); } catch (e) { r = e.code; }
const say = (m) => (require('node:worker_threads').parentPort ? require('node:worker_threads').parentPort.postMessage(m) : process.send(m, () => process.disconnect()));
import('planted').then(() => say(r + ' loaded'), (e) => say(r + ' ' + e.code));
`,
  });
  const r = run(['--require', fence, path.join(root, 'main.js')]);
  assert.equal(r.stderr, '');
  assert.equal(r.stdout, 'worker MODULE_NOT_FOUND ERR_MODULE_NOT_FOUND\nchild MODULE_NOT_FOUND ERR_MODULE_NOT_FOUND\n');
  assert.equal(fs.existsSync(path.join(base, 'ran')), false);
});
