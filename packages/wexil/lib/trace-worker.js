// @ts-check
// nft's reading of the app's modules for trace.js, on a thread of its own
// so that it runs while esbuild bundles: it traces from the entry as soon
// as the thread starts. When the bundle is built, the pack asks for the
// modules it holds; those not read yet (reached only through the addon
// plugin, or lying above the project) are traced then, and the readings of
// the asked-for modules are sent back.
import { parentPort, workerData } from 'node:worker_threads';
import { createRequire } from 'node:module';
import path from 'node:path';

/**
 * @typedef {{ deps: string[], imports: string[], assets: string[] }} Analysis
 * @typedef {{ analyses: Map<string, Analysis>, resolved: Map<string, Map<string, string[]>> }} Readings
 */

const { nodeFileTrace, resolve } = await import('@vercel/nft');
const { readTypeScriptAsJs } = await import('./trace-paths.js');
runNothingMore();

/** @type {{ analysisCache?: Map<string, { deps: Set<string>, imports: Set<string>, assets: Set<string> }> }} */
const cache = {};
/** @type {Map<string, Map<string, string[]>>} the files each request of each module resolved to */
const resolved = new Map();

// Packing runs nobody's code. The tracer asks a package's own copy of
// node-gyp-build where its addon lies, by loading it (and falls back on
// its own copy when that fails); so once the tracer is loaded, this
// thread loads no module it has not loaded already.
function runNothingMore() {
  const Module = /** @type {any} */ (createRequire(import.meta.url)('node:module'));
  const load = Module._load;
  Module._load = function guardedLoad(/** @type {string} */ request, /** @type {any} */ parent, /** @type {boolean} */ isMain) {
    const file = Module._resolveFilename(request, parent, isMain);
    if (!Module.builtinModules.includes(file.replace(/^node:/, '')) && !Object.hasOwn(Module._cache, file))
      throw new Error(`the tracer may not load ${file}`);
    return load.call(this, request, parent, isMain);
  };
}

/** @param {string[]} files @param {string} base */
async function trace(files, base) {
  await nodeFileTrace(files, {
    base,
    // A path relative to the working directory is the user's, at run
    // time; nothing of the app lies there.
    processCwd: path.join(base, '.wexil-no-working-directory'),
    // An ES module's require from createRequire is read as CommonJS's.
    mixedModules: true,
    cache,
    // TypeScript, which esbuild bundles, is read as the JavaScript it
    // becomes; the tracer reads only JavaScript.
    async readFile(file) {
      try {
        return await readTypeScriptAsJs(file);
      } catch (err) {
        const code = /** @type {{ code?: string }} */ (err).code;
        if (code === 'ENOENT' || code === 'EISDIR' || code === 'ENOTDIR') return null;
        throw err;
      }
    },
    async resolve(request, parent, job, cjs) {
      const found = await resolve(request, parent, job, cjs);
      let byRequest = resolved.get(parent);
      if (!byRequest) resolved.set(parent, (byRequest = new Map()));
      byRequest.set(request, Array.isArray(found) ? found : [found]);
      return found;
    },
  });
  // The cache nft fills is where it keeps each module's reading.
  if (!(cache.analysisCache instanceof Map)) throw new Error('@vercel/nft kept no analysis of the modules it read');
}

const { entry, base } = /** @type {{ entry: string, base: string }} */ (workerData);
const early = trace([entry], base).catch((/** @type {unknown} */ err) => err);

const port = /** @type {import('node:worker_threads').MessagePort} */ (parentPort);
port.once('message', async (/** @type {{ files: string[], base: string }} */ ask) => {
  try {
    const failed = await early;
    if (failed) throw failed;
    const analyses = /** @type {NonNullable<typeof cache.analysisCache>} */ (cache.analysisCache);
    const missing = ask.files.filter((f) => !analyses.has(f));
    if (missing.length > 0) await trace(missing, ask.base);
    /** @type {Readings} */
    const readings = { analyses: new Map(), resolved: new Map() };
    for (const f of ask.files) {
      const a = analyses.get(f);
      if (!a) continue;
      readings.analyses.set(f, { deps: [...a.deps], imports: [...a.imports], assets: [...a.assets] });
      readings.resolved.set(f, resolved.get(f) ?? new Map());
    }
    port.postMessage({ readings });
  } catch (err) {
    port.postMessage({ error: String(/** @type {Error} */ (err)?.stack ?? err) });
  }
});
