// @ts-check
// The target's platform packages. A package with "os", "cpu" or "libc"
// fields is installed by npm only where they allow it (lib/npm-platform.js),
// so among a package's optional dependencies the tree carries what npm
// would install on the target: an installed one only when its fields fit
// the target, and the target's own alternative, not installed here, when
// the lockfile says it fits (npm records every platform's alternatives
// there). That one is fetched through npm (kept in the packer's cache) and
// placed where the lockfile places it. Without a lockfile entry, a package
// named for the target is fetched (napi-rs's "-win32-x64-msvc", esbuild's
// "@esbuild/win32-x64") and kept when its own fields fit the target.
import path from 'node:path';
import { fitsTarget, isPlatformPackage, lockedAt, namedForTarget } from './npm-platform.js';
import { joinTree } from './tree-paths.js';
import { readJson } from './files.js';

/** @typedef {import('./targets.js').Target} Target */
/** @typedef {import('./tree-package-files.js').Placed} Placed */
/** @typedef {ReturnType<typeof import('./npm-platform.js').lockedPackages>} LockedPackages */

/**
 * The target's platform package `dep` of `from` that is not installed
 * here, fetched and placed, or null when npm would not install it on the
 * target either.
 * @param {{ target: Target, locked: LockedPackages, fetcher: import('./fetch-package.js').PackageFetcher }} ctx
 * @param {import('./tree-resolve.js').Placement} placement
 * @param {{ name: string, spec: string }} dep
 * @param {Placed} from
 * @param {string} who the words for `from` ("the app", "lcss@1.0.0")
 * @returns {Promise<Placed | null>}
 */
export async function fetchPlatformPackage(ctx, placement, dep, from, who) {
  const locked = lockedAt(ctx.locked, dep.name, from.tree);
  if (locked ? !isPlatformPackage(locked.entry) || !fitsTarget(locked.entry, ctx.target) : !namedForTarget(dep.name, ctx.target))
    return null;
  const wanted = locked?.at ?? besideHostAlternative(placement, dep.name, from);
  const tree = placement.byTree.has(wanted) || placement.installedAt(wanted) ? joinTree(from.tree, `node_modules/${dep.name}`) : wanted;
  const dir = await ctx.fetcher.fetch({ name: dep.name, spec: dep.spec, who, locked: locked?.entry });
  const json = readJson(path.join(dir, 'package.json')) ?? {};
  return fitsTarget(json, ctx.target) ? { tree, dir, json, fetched: true } : null;
}

/**
 * Where npm would have put `name` without a lockfile to say: in the
 * node_modules folder of the host's own alternative among `from`'s
 * optional dependencies, else in the top one.
 * @param {import('./tree-resolve.js').Placement} placement @param {string} name @param {Placed} from
 */
function besideHostAlternative(placement, name, from) {
  for (const other of Object.keys(from.json.optionalDependencies ?? {})) {
    const at = placement.resolve(other, from.tree);
    if (at === null || !isPlatformPackage(readJson(path.join(placement.root, ...at.split('/'), 'package.json')) ?? {})) continue;
    return `${at.slice(0, at.lastIndexOf('node_modules/') + 'node_modules'.length)}/${name}`;
  }
  return `node_modules/${name}`;
}
