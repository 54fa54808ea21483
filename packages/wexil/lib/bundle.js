// @ts-check
// --mode bundle: the application's entry module and everything it imports, made
// into the one bundle the launcher runs, by esbuild.
//
// The bundle is an ES module (see the README for why). Node runs it as
// `bundle.js` and knows it for one by its syntax; what an ES module lacks
// and bundled CommonJS code expects is given to it here:
//   - `require`, for the builtins and for a require of a name only known at
//     run time, is created from the bundle's own URL in a banner. esbuild
//     never gives any bundled module's top-level binding that name in ES
//     output, so the banner's cannot clash;
//   - `__dirname` and `__filename`, the bundle's own, come from a module
//     injected wherever code uses them unbound, so esbuild renames them
//     around a module that declares names of its own;
//   - a CommonJS entry asks `require.main === module` to learn that it is
//     the program; in the bundle the entry is the program, so its test is
//     made true;
//   - an ES module's own `require` from createRequire(import.meta.url) is
//     bundled as the free one (bundle-source.js);
//   - what does not resolve, or lies outside the project, is taken in by
//     bundle-resolve.js's rules.
import fs from 'node:fs';
import path from 'node:path';
import { withFreeRequire } from './bundle-source.js';
import { resolvePlugin } from './bundle-resolve.js';
import { PackError, fail, quote, reason } from './errors.js';

/**
 * @typedef {import('esbuild').Plugin} Plugin
 * @typedef {import('esbuild').Message} Message
 * @typedef {import('esbuild').Metafile} Metafile
 */

const shimNamespace = 'wexil-shim';
const shimPath = 'wexil:commonjs-globals';

const banner = [
  'import { createRequire as __wexilCreateRequire } from "node:module";',
  'const require = __wexilCreateRequire(import.meta.url);',
].join('\n');

const shimSource = [
  'import { fileURLToPath } from "node:url";',
  'import { dirname } from "node:path";',
  'export const __filename = fileURLToPath(import.meta.url);',
  'export const __dirname = dirname(__filename);',
].join('\n');

// `require.main === module` and its mirror, as a CommonJS entry writes it.
const mainTest = /\brequire\.main\s*===?\s*module\b|\bmodule\s*===?\s*require\.main\b/g;

/**
 * @param {string} entryFile absolute path of the entry module
 * @returns {Plugin}
 */
function wexilPlugin(entryFile) {
  return {
    name: 'wexil',
    setup(build) {
      build.onResolve({ filter: /^wexil:commonjs-globals$/ }, () => ({ path: shimPath, namespace: shimNamespace }));
      build.onLoad({ filter: /.*/, namespace: shimNamespace }, () => ({ contents: shimSource, loader: 'js' }));
      build.onLoad({ filter: /\.[cm]?js$/, namespace: 'file' }, async (args) => {
        const source = await fs.promises.readFile(args.path, 'utf8');
        let contents = withFreeRequire(source);
        if (args.path === entryFile) contents = contents.replace(mainTest, 'true');
        if (contents === source) return undefined;
        return { contents, loader: 'js', resolveDir: path.dirname(args.path) };
      });
    },
  };
}

/**
 * One esbuild message as one line: "file:line:column: text".
 * @param {Message} m
 */
function messageLine(m) {
  const where = m.location ? `${m.location.file}:${m.location.line}:${m.location.column + 1}: ` : '';
  const from = m.pluginName ? ` [plugin ${m.pluginName}]` : '';
  return `${where}${m.text}${from}`;
}

/**
 * Bundles `entry` for a runtime of Node.js major `nodeMajor`; `target` is
 * for the plugins, which carry what is built for it.
 * Paths in the bundle's comments are relative to `projectDir`, so the bundle
 * (and the packed output) does not depend on where the project lies. A
 * build error ends the pack with esbuild's first message, where it is, and
 * how many more there were.
 * @param {{ entry: string, target: string, nodeMajor: number, projectDir: string,
 *           plugins?: Plugin[] }} options
 * @returns {Promise<{ code: Buffer, metafile: Metafile }>}
 */
export async function bundleEntry({ entry, nodeMajor, projectDir, plugins = [] }) {
  const entryFile = path.resolve(projectDir, entry);
  let st;
  try {
    st = fs.statSync(entryFile);
  } catch (err) {
    fail(`cannot read the entry ${quote(entry)}: ${reason(err)}`);
  }
  if (!st.isFile()) fail(`cannot read the entry ${quote(entry)}: not a regular file`);
  // esbuild is loaded only by a pack that bundles, and only once the
  // entry is known to be there.
  const esbuild = await import('esbuild');
  let result;
  try {
    result = await esbuild.build({
      entryPoints: [entryFile],
      absWorkingDir: path.resolve(projectDir),
      bundle: true,
      write: false,
      metafile: true,
      format: 'esm',
      platform: 'node',
      target: `node${nodeMajor}`,
      banner: { js: banner },
      inject: [shimPath],
      legalComments: 'none',
      charset: 'utf8',
      logLevel: 'silent',
      // The caller's plugins (the native addons') see every file first.
      plugins: [...plugins, wexilPlugin(entryFile), resolvePlugin({ projectDir })],
    });
  } catch (err) {
    const errors = /** @type {{ errors?: Message[] }} */ (err).errors;
    if (!Array.isArray(errors) || errors.length === 0) throw err;
    // A plugin's own refusal is its one line, not esbuild's.
    const refusal = errors.find((e) => e.detail instanceof PackError);
    if (refusal) throw refusal.detail;
    const more = errors.length > 1 ? ` (and ${errors.length - 1} more error${errors.length > 2 ? 's' : ''})` : '';
    fail(`cannot bundle ${quote(entry)}: ${messageLine(errors[0])}${more}`);
  }
  const out = result.outputFiles?.[0];
  if (!out) throw new Error('esbuild wrote no output');
  return { code: Buffer.from(out.contents), metafile: /** @type {Metafile} */ (result.metafile) };
}
