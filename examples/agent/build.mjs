// Bundles the agent into one ES-module file that starts with the prelude
// (prelude.js), which gives the CommonJS code inside the bundle the
// `require`, `__filename` and `__dirname` an ES module lacks.
//
// Usage: node build.mjs [--outfile FILE] [--node-modules DIR]
// --node-modules names the directory esbuild was installed into (`npm ci`
// run elsewhere, e.g. in a build tree); by default ./node_modules.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  if (i < 0) return fallback;
  if (i + 1 >= process.argv.length) {
    console.error(`build.mjs: ${name} needs a value`);
    process.exit(2);
  }
  return process.argv[i + 1];
}

const outfile = resolve(option('--outfile', join(here, 'dist', 'bundle.js')));
const modulesDir = resolve(option('--node-modules', join(here, 'node_modules')));
const esbuild = createRequire(join(modulesDir, 'noop.js'))('esbuild');

await esbuild.build({
  entryPoints: [join(here, 'src', 'main.js')],
  outfile,
  bundle: true,
  format: 'esm',
  platform: 'node',
  target: 'node18',
  banner: { js: readFileSync(join(here, 'prelude.js'), 'utf8').trimEnd() },
  legalComments: 'none',
  logLevel: 'warning',
});
