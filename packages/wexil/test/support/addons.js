// @ts-check
// What the native addon tests share: a project with real npm packages
// installed once under the build tree (so reruns need no network), and a
// small Node-API addon with a shared library of its own, compiled here for
// both targets.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { repoDir } from './env.js';

export const addonsDir = path.join(repoDir, 'build', 'packer-addons');
// The packer's cache for these tests (fetched platform packages), kept.
export const packCache = path.join(addonsDir, 'pack-cache');

// Exact versions, so a test sees the same files every run.
export const realPackages = {
  bufferutil: '4.2.0',
  '@node-rs/crc32': '1.10.8',
  sharp: '0.35.6',
  'node-api-headers': '1.9.0',
};

/**
 * @param {string} cmd @param {string[]} args
 * @param {import('node:child_process').SpawnSyncOptionsWithStringEncoding | {}} [options]
 */
function run(cmd, args, options = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', timeout: 300_000, ...options });
  return { ok: r.status === 0, out: `${r.error ?? ''}${r.stdout ?? ''}${r.stderr ?? ''}` };
}

/** @type {{ dir: string, skip?: undefined } | { skip: string, dir?: undefined } | undefined} */
let project;

// The directory of a project with `realPackages` installed, or
// { skip: reason } when npm cannot install them (no registry).
export function realProject() {
  if (project) return project;
  const dir = path.join(addonsDir, 'project');
  const want = JSON.stringify(realPackages);
  const stamp = path.join(dir, 'installed.json');
  if (fs.existsSync(stamp) && fs.readFileSync(stamp, 'utf8') === want) return (project = { dir });
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'addons-app', version: '1.0.0', private: true }));
  const r = run('npm', ['install', '--no-audit', '--no-fund', '--loglevel=error', '--save-exact',
    ...Object.entries(realPackages).map(([n, v]) => `${n}@${v}`)], {
    cwd: dir, env: { ...process.env, npm_config_cache: path.join(addonsDir, 'npm-cache') },
  });
  if (!r.ok) return (project = { skip: `npm cannot install the test packages (is the registry reachable?): ${r.out.trim().split('\n').pop()}` });
  fs.writeFileSync(stamp, want);
  return (project = { dir });
}

// A runtime of `target` at the version the linux preset chose, fetched once
// into the build tree; { skip: reason } when it cannot be had.
/** @param {string} target @returns {{ file: string, version: string, skip?: undefined } | { skip: string, file?: undefined, version?: undefined }} */
export function realRuntime(target) {
  const cacheFile = path.join(repoDir, 'build', 'linux', 'CMakeCache.txt');
  const m = fs.existsSync(cacheFile) && /^WEXIL_SAMPLE_NODE_VERSION:STRING=(.*)$/m.exec(fs.readFileSync(cacheFile, 'utf8'));
  const version = m ? m[1] : '22.23.3';
  const r = run(path.join(repoDir, 'scripts', 'fetch-node'), [target, version, path.join(addonsDir, 'node-dist')]);
  if (!r.ok) return { skip: `no node ${version} runtime for ${target}: ${r.out.trim()}` };
  return { file: r.out.trim().split('\n').pop() ?? '', version };
}

const helperSource = `
#ifdef _WIN32
__declspec(dllexport)
#endif
int wexil_demo_answer(int x) { return x * 2 + 1; }
`;

// A Node-API addon whose answer(x) comes from its own shared library.
const addonSource = `
#include <node_api.h>
int wexil_demo_answer(int x);
static napi_value answer(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg, result;
  int32_t x = 0;
  napi_get_cb_info(env, info, &argc, &arg, NULL, NULL);
  napi_get_value_int32(env, arg, &x);
  napi_create_int32(env, wexil_demo_answer(x), &result);
  return result;
}
NAPI_MODULE_INIT() {
  napi_value fn;
  napi_create_function(env, "answer", NAPI_AUTO_LENGTH, answer, NULL, &fn);
  napi_set_named_property(env, exports, "answer", fn);
  return exports;
}
`;

// Compiles the demo addon for `target` into `outDir`: { addon, helper }
// file names there. The Windows one links against node.exe through an
// import library made from node-api-headers' .def file.
/**
 * @param {string} target @param {string} headersDir @param {string} outDir @param {string} [helperName]
 */
export function buildDemoAddon(target, headersDir, outDir, helperName) {
  fs.mkdirSync(outDir, { recursive: true });
  const work = fs.mkdtempSync(path.join(outDir, '..', '.build-'));
  try {
    fs.writeFileSync(path.join(work, 'helper.c'), helperSource);
    fs.writeFileSync(path.join(work, 'addon.c'), addonSource);
    const include = path.join(headersDir, 'include');
    const step = (/** @type {string} */ cmd, /** @type {string[]} */ args) => {
      const r = run(cmd, args, { cwd: work });
      if (!r.ok) throw new Error(`${cmd} ${args.join(' ')}: ${r.out}`);
    };
    if (target === 'linux-amd64') {
      const helper = helperName ?? 'libwexildemo.so';
      step('gcc', ['-shared', '-fPIC', '-O2', '-o', helper, 'helper.c']);
      step('gcc', ['-shared', '-fPIC', '-O2', '-I', include, '-o', 'demo.node', 'addon.c', helper]);
      fs.copyFileSync(path.join(work, helper), path.join(outDir, helper));
      fs.copyFileSync(path.join(work, 'demo.node'), path.join(outDir, 'demo.node'));
      return { addon: 'demo.node', helper };
    }
    const helper = helperName ?? 'wexildemo.dll';
    const gcc = 'x86_64-w64-mingw32-gcc';
    step(gcc, ['-shared', '-O2', '-static-libgcc', '-o', helper, 'helper.c', `-Wl,--out-implib,lib${helper}.a`]);
    step('x86_64-w64-mingw32-dlltool', ['-d', path.join(headersDir, 'def', 'node_api.def'), '-D', 'node.exe', '-l', 'libnode.a']);
    step(gcc, ['-shared', '-O2', '-static-libgcc', '-I', include, '-o', 'demo.node', 'addon.c', `lib${helper}.a`, 'libnode.a']);
    fs.copyFileSync(path.join(work, helper), path.join(outDir, helper));
    fs.copyFileSync(path.join(work, 'demo.node'), path.join(outDir, 'demo.node'));
    return { addon: 'demo.node', helper };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// Writes a package into `nodeModules`: package.json from `json` and the
// given files (name → content).
/**
 * @param {string} nodeModules @param {{ name: string, [key: string]: unknown }} json
 * @param {Record<string, string | Buffer>} [files]
 */
export function writePackage(nodeModules, json, files = {}) {
  const dir = path.join(nodeModules, json.name);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ version: '1.0.0', ...json }));
  for (const [name, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), content);
  }
  return dir;
}

// A small shared library of `target` at `file` that names each of `needs`
// for the loader (plus the C library): the headers are all the packer
// reads. Each needed library is written beside it too; `seed` makes
// files of one name differ.
/**
 * @param {string} target @param {string} file
 * @param {{ needs?: string[], seed?: number }} [options]
 */
export function nativeLibrary(target, file, { needs = [], seed = 0 } = {}) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const work = fs.mkdtempSync(path.join(path.dirname(file), '.cc-'));
  try {
    const deps = needs.map((n, i) => {
      const stub = path.join(work, n);
      const src = path.join(work, `dep${i}.c`);
      fs.writeFileSync(src, `int dep${i}(void) { return ${i}; }\n`);
      const r = target === 'linux-amd64'
        ? run('gcc', ['-shared', '-fPIC', `-Wl,-soname,${n}`, '-o', stub, src])
        : run('x86_64-w64-mingw32-gcc', ['-shared', '-static-libgcc', '-o', stub, src]);
      if (!r.ok) throw new Error(r.out);
      return { stub, call: `dep${i}()` };
    });
    const src = path.join(work, 'lib.c');
    fs.writeFileSync(src, `${deps.map((_, i) => `int dep${i}(void);`).join('\n')}
int seed(void) { return ${seed}${deps.map((d) => ` + ${d.call}`).join('')}; }\n`);
    const out = path.join(work, target === 'linux-amd64' ? 'out.so' : 'out.dll');
    const [cmd, args] = target === 'linux-amd64'
      ? ['gcc', ['-shared', '-fPIC', '-o', out, src, ...deps.map((d) => d.stub)]]
      : ['x86_64-w64-mingw32-gcc', ['-shared', '-static-libgcc', '-o', out, src, ...deps.map((d) => d.stub)]];
    const r = run(cmd, args);
    if (!r.ok) throw new Error(r.out);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.copyFileSync(out, file);
    for (const d of deps) fs.copyFileSync(d.stub, path.join(path.dirname(file), path.basename(d.stub)));
    return file;
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}
