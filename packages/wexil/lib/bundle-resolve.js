// @ts-check
// What the bundle takes in where node would find nothing, or something
// that is not the app's:
//   - a dependency's require() or import() that does not resolve becomes a
//     module that throws node's "Cannot find module" when it is reached:
//     node fails such a call only when the code runs it, and packages
//     probe for optional ones (in a catch block too, where esbuild would
//     refuse the whole bundle). A static import that does not resolve, and
//     the app's own require() outside try, stay esbuild's errors: under
//     node the app would fail on them;
//   - a path outside the project and outside the node_modules folders node
//     searches from it is never bundled, so no file of the packing
//     machine's (a dependency probing "../../../.docker/config.json") is
//     shipped in the executable. A dependency's require() or import() of
//     one is absent at run time, as it would be on any other machine; the
//     app's own reference to one, and any static import of one, end the
//     pack: the app would be shipped without a file it needs.
import path from 'node:path';
import { fail, quote } from './errors.js';
import { label, owningPackage } from './addons-packages.js';
import { appRoots } from './app-roots.js';
import { isInside } from './files.js';

/** @typedef {import('esbuild').Plugin} Plugin */

export const absentNamespace = 'wexil-absent';
const inner = Symbol('wexil-resolve');

/**
 * The module bundled for `request`, which is not there: it throws what
 * node throws for it, a require()'s error or an import()'s.
 * @param {string} request @param {string} [kind] esbuild's kind of the reference
 */
export function absentModule(request, kind) {
  const code = kind === 'dynamic-import' ? 'ERR_MODULE_NOT_FOUND' : 'MODULE_NOT_FOUND';
  return `var e = new Error(${JSON.stringify(`Cannot find module '${request}'`)});
e.code = ${JSON.stringify(code)};
throw e;
`;
}

/**
 * The plugin that applies these rules; it comes after every other, so it
 * sees only what they leave to esbuild.
 * @param {{ projectDir: string }} options
 * @returns {Plugin}
 */
export function resolvePlugin({ projectDir }) {
  const roots = appRoots(projectDir);
  // The project's own path may hold a node_modules folder of its own.
  const isDependency = (/** @type {string} */ file) =>
    !isInside(file, roots[0]) || path.relative(roots[0], file).split(path.sep).includes('node_modules');
  return {
    name: 'wexil-resolve',
    setup(build) {
      build.onResolve({ filter: /.*/ }, async (args) => {
        if (args.pluginData?.[inner] || args.namespace !== 'file' || !args.importer || args.kind === 'entry-point') return undefined;
        const dependency = isDependency(args.importer);
        const call = args.kind === 'require-call' || args.kind === 'dynamic-import';
        if (/^(?:\.\.?(?:[/\\]|$)|[/\\]|[A-Za-z]:[/\\])/.test(args.path)) {
          const target = path.resolve(args.resolveDir, args.path);
          // A package outside the project (linked into node_modules, or
          // another target's fetched here) reaches its own files.
          const own = dependency && !roots.some((r) => isInside(args.importer, r)) ? [owningPackage(args.importer).dir] : [];
          if (![...roots, ...own].some((r) => isInside(target, r))) {
            if (dependency && call) return { path: args.path, namespace: absentNamespace, pluginData: { kind: args.kind } };
            const from = owningPackage(args.importer);
            fail(`cannot bundle: ${label(from)} imports ${quote(args.path)}, which lies outside the project (${quote(target)}); a bundle never carries a file from outside the project: move it into the project`);
          }
        }
        if (!dependency || !call) return undefined;
        const found = await build.resolve(args.path, {
          kind: args.kind, importer: args.importer, resolveDir: args.resolveDir, namespace: 'file', pluginData: { [inner]: true },
        });
        if (found.errors.length > 0) return { path: args.path, namespace: absentNamespace, pluginData: { kind: args.kind } };
        const { path: file, namespace, external, sideEffects, suffix, pluginData } = found;
        return { path: file, namespace, external, sideEffects, suffix, pluginData };
      });
      build.onLoad({ filter: /.*/, namespace: absentNamespace }, (args) => ({
        contents: absentModule(args.path, args.pluginData?.kind), loader: 'js',
      }));
    },
  };
}
