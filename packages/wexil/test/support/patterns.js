// @ts-check
// The app of patterns-real.test.js: one project with real npm packages,
// each case a small program of its own in cases/ that reaches its files
// the way real apps do (an addon through createRequire, a platform package
// named at run time, a platform executable, a worker file, a forked
// module, WebAssembly and a data folder beside the code, the app's own
// package.json, require.resolve). As files, cli.js runs a case by its
// name; as a bundle, the case's file is the entry.
import fs from 'node:fs';
import path from 'node:path';
import { fetchPackage, pinPackage } from '../../lib/fetch-package.js';
import { lockedAt, lockedPackages } from '../../lib/npm-platform.js';
import { installedProject, packCache } from './addons.js';
import { repoDir } from './env.js';

/** @param {string} text @param {number[]} key */
function maskHex(text, key) {
  return Buffer.from([...Buffer.from(text)].map((b, i) => b ^ key[i % 4])).toString('hex');
}

/** @param {string} s */
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');

/**
 * @typedef {{
 *   name: string,
 *   file: string,
 *   source: string,
 *   node: RegExp,
 *   refusal: { file: RegExp, packages: string[] },
 *   windowsPackages?: [string, string][],
 * }} Case
 * `file` is the case's entry under cases/ and `source` its text; `node` is
 * what plain node must print for the comparison to mean anything;
 * `refusal` what a bundle pack that refuses must name: the file it cannot
 * carry and one of the packages whose code reaches it; `windowsPackages` the
 * Windows platform packages it loads, as [package that names it, platform
 * package], fetched to see whether Wine can load them.
 */

const appName = 'patterns-app';

/** @type {Case[]} */
export const cases = [
  {
    name: 'sharp',
    file: 'sharp.mjs',
    // sharp's ES module entry requires its addon through createRequire.
    source: `import sharp from 'sharp';
const png = await sharp({ create: { width: 64, height: 48, channels: 3, background: { r: 200, g: 10, b: 10 } } }).png().toBuffer();
const { info } = await sharp(png).resize(16).png().toBuffer({ resolveWithObject: true });
console.log(\`sharp \${info.width}x\${info.height} \${info.format}\`);
`,
    node: /^sharp 16x12 png\n$/,
    // sharp's addon needs libvips from a platform package of its own.
    refusal: { file: /sharp-(linux|win32)-x64|libvips/, packages: ['sharp', '@img/sharp-linux-x64', '@img/sharp-win32-x64'] },
    windowsPackages: [['sharp', '@img/sharp-win32-x64']],
  },
  {
    name: 'bufferutil',
    file: 'bufferutil.mjs',
    // bufferutil falls back to JavaScript when its addon does not load, so
    // the case says which one answered.
    source: `import { createRequire } from 'node:module';
const require = createRequire(import.meta.url);
const { mask } = require('bufferutil');
const out = Buffer.alloc(6);
mask(Buffer.from('wexil!'), Buffer.from([1, 2, 3, 4]), out, 0, 6);
console.log(\`mask \${out.toString('hex')} \${String(mask).includes('[native code]') ? 'native' : 'javascript'}\`);
`,
    node: new RegExp(`^mask ${maskHex('wexil!', [1, 2, 3, 4])} native\n$`),
    refusal: { file: /bufferutil|prebuilds/, packages: ['bufferutil'] },
  },
  {
    name: 'lightningcss',
    file: 'lightningcss.cjs',
    // lightningcss requires `lightningcss-${platform}-${arch}-${abi}`.
    source: `const { transform } = require('lightningcss');
const { code } = transform({ filename: 'a.css', code: Buffer.from('.a { color: #ff0000; margin: 0px 0px }\\n'), minify: true });
console.log(\`css \${code}\`);
`,
    node: /^css \.a\{color:red;margin:0\}\n$/,
    refusal: { file: /lightningcss[.-](linux-x64-gnu|win32-x64-msvc)/, packages: ['lightningcss'] },
    windowsPackages: [['lightningcss', 'lightningcss-win32-x64-msvc']],
  },
  {
    name: 'esbuild',
    file: 'esbuild.cjs',
    // esbuild runs the executable of its platform package.
    source: `console.log(require('esbuild').transformSync('let x: number = 1', { loader: 'ts' }).code);
`,
    node: /^let x = 1;\n\n$/,
    refusal: { file: /@esbuild\/(linux|win32)-x64/, packages: ['esbuild'] },
    windowsPackages: [['esbuild', '@esbuild/win32-x64']],
  },
  {
    name: 'worker',
    file: 'threads.mjs',
    source: `import { Worker } from 'node:worker_threads';
const worker = new Worker(new URL('./worker.mjs', import.meta.url), { workerData: [3, 4, 5] });
worker.on('message', (m) => console.log(\`worker said: \${m}\`));
`,
    node: /^worker said: worker\.mjs sums 12\n$/,
    refusal: { file: /worker\.mjs/, packages: [appName] },
  },
  {
    name: 'fork',
    file: 'fork.cjs',
    source: `const { fork } = require('node:child_process');
const path = require('node:path');
const child = fork(path.join(__dirname, 'child.js'));
child.on('message', (m) => console.log(\`child said: \${JSON.stringify(m)}\`));
child.on('exit', (code) => console.log(\`child exit \${code}\`));
child.send({ ask: 21 });
`,
    node: /^child said: \{"answer":42,"from":"child\.js"\}\nchild exit 0\n$/,
    refusal: { file: /child\.js/, packages: [appName] },
  },
  {
    name: 'sql.js',
    file: 'sqljs.cjs',
    // sql.js reads sql-wasm.wasm beside its own file.
    source: `require('sql.js')().then((SQL) => {
  const [result] = new SQL.Database().exec("SELECT upper('wexil') AS name, 6 * 7 AS answer");
  console.log(\`sql \${JSON.stringify(result)}\`);
});
`,
    node: /^sql \{"columns":\["name","answer"\],"values":\[\["WEXIL",42\]\]\}\n$/,
    refusal: { file: /sql-wasm\.wasm/, packages: ['sql.js'] },
  },
  {
    name: 'figlet',
    file: 'figlet.cjs',
    // figlet reads fonts/Doom.flf from its package's folder.
    source: `console.log(require('figlet').textSync('wexil', { font: 'Doom' }));
`,
    // Doom's letters are eight rows high; the last two are blank.
    node: /^(?:[^\n]*[_|/\\][^\n]*\n){6}(?: *\n){2}$/,
    refusal: { file: /fonts|Doom\.flf/, packages: ['figlet'] },
  },
  {
    name: 'package.json',
    file: 'own-package.cjs',
    source: `const fs = require('node:fs');
const path = require('node:path');
const pkg = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'package.json'), 'utf8'));
console.log(\`package \${pkg.name}@\${pkg.version} \${JSON.stringify(pkg.bin)}\`);
`,
    node: /^package patterns-app@1\.2\.3 \{"patterns-app":"cli\.js"\}\n$/,
    refusal: { file: /package\.json/, packages: [appName] },
  },
  {
    name: 'require.resolve',
    file: 'resolve.cjs',
    // Paths relative to the app, with / on every system.
    source: `const path = require('node:path');
const show = (request, file) => console.log(\`\${request} -> \${path.relative(path.join(__dirname, '..'), file).split(path.sep).join('/')}\`);
show('figlet', require.resolve('figlet'));
show('sql.js', require.resolve('sql.js'));
show('./child.js', require.resolve('./child.js'));
`,
    node: /^figlet -> node_modules\/figlet\/dist\/node-figlet\.cjs\nsql\.js -> node_modules\/sql\.js\/dist\/sql-wasm\.js\n\.\/child\.js -> cases\/child\.js\n$/,
    refusal: { file: /figlet|sql\.js|child\.js/, packages: [appName] },
  },
];

// The files the cases reach besides their own.
const helpers = {
  'cases/worker.mjs': `import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parentPort, workerData } from 'node:worker_threads';
parentPort?.postMessage(\`\${path.basename(fileURLToPath(import.meta.url))} sums \${workerData.reduce((a, b) => a + b, 0)}\`);
`,
  'cases/child.js': `const path = require('node:path');
process.on('message', (m) => process.send({ answer: m.ask * 2, from: path.basename(__filename) }, () => process.disconnect()));
`,
};

// Runs one case by its name, as the case's own file does as the entry.
const cli = `#!/usr/bin/env node
const cases = ${JSON.stringify(Object.fromEntries(cases.map((c) => [c.name, `./cases/${c.file}`])))};
const file = cases[process.argv[2]];
if (!file) {
  console.error(\`no case \${process.argv[2]}\`);
  process.exit(64);
}
import(file);
`;

export const projectName = 'patterns-project';
const projectDir = path.join(repoDir, 'build', 'packer-addons', projectName);
// Where the project waits while the packed outputs run, so that none of
// them can reach its files.
export const movedDir = `${projectDir}.away`;

// A run killed while the project was away leaves it there.
if (!fs.existsSync(projectDir) && fs.existsSync(movedDir)) fs.renameSync(movedDir, projectDir);

export const project = installedProject(projectName, {
  name: appName, version: '1.2.3', private: true, bin: { [appName]: 'cli.js' }, files: ['cli.js', 'cases/'],
  dependencies: {
    bufferutil: '4.2.0', esbuild: '0.28.2', figlet: '1.13.0', lightningcss: '1.33.0', sharp: '0.35.6', 'sql.js': '1.17.0',
  },
}, {
  'cli.js': cli,
  ...helpers,
  ...Object.fromEntries(cases.map((c) => [`cases/${c.file}`, c.source])),
});

// Whether `line` names `word` on its own: not as part of a longer name or
// path ("esbuild" is not named by "@esbuild/linux-x64").
/** @param {string} line @param {string} word */
export function namesWord(line, word) {
  return new RegExp(`(?:^|[^\\w@/.-])${escape(word)}(?:$|[^\\w/-])`).test(line);
}

const wineDlls = [
  path.join(process.env.WEXIL_WINE_PREFIX || path.join(repoDir, 'build', 'windows', 'wine-prefix'), 'drive_c', 'windows', 'system32'),
  '/usr/lib/x86_64-linux-gnu/wine/x86_64-windows',
];

// Why this Wine cannot run case `c`, or undefined: Wine 8 has no
// bcryptprimitives.dll, which Rust's standard library, Go's runtime and
// sharp's libvips import, so node.exe itself fails on their files there.
// The Windows platform packages are fetched through the packer's own
// cache, where the Windows pack has kept them.
/** @param {Case} c @param {string} work @returns {Promise<string | undefined>} */
export async function wineCannotRun(c, work) {
  const dll = 'bcryptprimitives.dll';
  if (wineDlls.some((d) => fs.existsSync(path.join(d, dll)))) return undefined;
  for (const [owner, name] of c.windowsPackages ?? []) {
    const ownerJson = JSON.parse(fs.readFileSync(path.join(projectDir, 'node_modules', owner, 'package.json'), 'utf8'));
    const version = ownerJson.optionalDependencies[name];
    const locked = lockedAt(lockedPackages(projectDir), name, `node_modules/${owner}`)?.entry;
    const pin = await pinPackage({ name, spec: version, who: owner, locked });
    const dir = await fetchPackage(path.join(packCache, 'wexil-pack'), pin, work);
    for (const e of fs.readdirSync(dir, { withFileTypes: true, recursive: true })) {
      if (!e.isFile()) continue;
      const file = path.join(e.parentPath ?? e.path, e.name);
      if (fs.readFileSync(file).toString('latin1').toLowerCase().includes(dll))
        return `this Wine has no ${dll}, which ${path.relative(dir, file)} of ${name}@${version} imports`;
    }
  }
  return undefined;
}
