// @ts-check
// The app's production dependencies, placed in the tree as installed in
// node_modules: npm pack leaves node_modules out, so they are found the way
// node finds them at run time, from each package's folder up through the
// node_modules folders above it, in the tree as it will be laid out.
import path from 'node:path';
import { fail, quote } from './errors.js';
import { fitsTarget } from './npm-platform.js';
import { fetchPlatformPackage } from './tree-platform.js';
import { compare, joinTree, treeParent } from './tree-paths.js';
import { isFile, readJson } from './files.js';
import { packageLabel } from './tree-read.js';

/** @typedef {import('./targets.js').Target} Target */
/** @typedef {import('./tree-package-files.js').Placed} Placed */
/** @typedef {'dependency' | 'optional' | 'peer'} DependencyKind */
/** @typedef {{ name: string, spec: string, kind: DependencyKind }} Dependency */
/**
 * What the walk works with: the app directory's real path, the target, the
 * rule for links there, the platform fields of the lockfile's packages and
 * the fetcher of packages not installed.
 * @typedef {{ root: string, target: Target, links: import('./tree-package-files.js').LinkRule,
 *   locked: import('./tree-platform.js').LockedPackages, fetcher: import('./fetch-package.js').PackageFetcher }} WalkContext
 */

/** The packages placed so far, by their folder in the tree. */
export class Placement {
  /** @param {string} root @param {Placed} app */
  constructor(root, app) {
    this.root = root;
    /** @type {Map<string, Placed>} */
    this.byTree = new Map([['', app]]);
  }

  /** Whether a package is installed at tree folder `tree` in the project. @param {string} tree */
  installedAt(tree) {
    return isFile(path.join(this.root, ...tree.split('/'), 'package.json'));
  }

  /**
   * The folder in the tree where node finds `name` from the package in
   * tree folder `from`, or null when it is neither installed nor fetched.
   * @param {string} name @param {string} from
   */
  resolve(name, from) {
    for (let d = from; ; d = treeParent(d)) {
      if (d.split('/').pop() !== 'node_modules') {
        const t = joinTree(d, `node_modules/${name}`);
        if (this.byTree.get(t)?.fetched || this.installedAt(t)) return t;
      }
      if (d === '') return null;
    }
  }
}

/**
 * The dependencies of a package.json that its package needs at run time,
 * each field's in the byte order of their names.
 * @param {Record<string, any>} json
 * @returns {Dependency[]}
 */
export function runtimeDependencies(json) {
  /** @type {Dependency[]} */
  const out = [];
  for (const [field, kind] of /** @type {const} */ ([['dependencies', 'dependency'], ['optionalDependencies', 'optional'], ['peerDependencies', 'peer']])) {
    const deps = json[field];
    if (!deps || typeof deps !== 'object') continue;
    for (const name of Object.keys(deps).sort(compare)) out.push({ name, spec: String(deps[name]), kind });
  }
  return out;
}

/**
 * Each package the app needs at run time, placed, breadth first from the
 * app, each once per folder of the tree (the app itself not among them).
 * @param {WalkContext} ctx
 * @param {Placed} app
 * @returns {AsyncGenerator<Placed>}
 */
export async function* placeDependencies(ctx, app) {
  const placement = new Placement(ctx.root, app);
  const queue = [app];
  while (queue.length > 0) {
    const p = /** @type {Placed} */ (queue.shift());
    if (p.tree !== '') yield p;
    for (const dep of runtimeDependencies(p.json)) {
      const next = await placeDependency(ctx, placement, p, dep);
      if (!next) continue;
      placement.byTree.set(next.tree, next);
      queue.push(next);
    }
  }
}

/**
 * Where dependency `dep` of `from` lies in the tree, when it is to be
 * carried and not placed yet: installed and fit for the target, or the
 * target's platform package fetched; null for one left out.
 * @param {WalkContext} ctx @param {Placement} placement @param {Placed} from @param {Dependency} dep
 * @returns {Promise<Placed | null>}
 */
async function placeDependency(ctx, placement, from, dep) {
  // The packer itself is a tool of the build, never of the app.
  if (dep.name === 'wexil') return null;
  const who = from.tree === '' ? 'the app' : packageLabel(from.json);
  const tree = placement.resolve(dep.name, from.tree);
  if (tree !== null && placement.byTree.has(tree)) return null;
  if (tree !== null) {
    const p = installedPackage(ctx, tree);
    if (fitsTarget(p.json, ctx.target)) return p;
    // npm leaves out an optional dependency whose platform fields leave the
    // target out, and refuses to install a required one.
    if (dep.kind !== 'dependency') return null;
    fail(`the dependency ${quote(dep.name)} of ${who} is for another platform than ${ctx.target} (by its "os", "cpu" or "libc" field); npm would not install it there`);
  }
  if (dep.kind === 'optional') return fetchPlatformPackage(ctx, placement, dep, from, who);
  if (dep.kind === 'dependency')
    fail(`the dependency ${quote(dep.name)} of ${who} is not installed in the app directory; run npm install there first`);
  // A peer dependency that is not installed is absent at run time too.
  return null;
}

/**
 * The package installed at tree folder `tree`: a linked one read from its
 * own folder.
 * @param {WalkContext} ctx @param {string} tree @returns {Placed}
 */
function installedPackage(ctx, tree) {
  const at = path.join(ctx.root, ...tree.split('/'));
  const linked = ctx.links.linkedPackage(at);
  if (linked === null) ctx.links.check(at);
  const dir = linked ?? at;
  const json = readJson(path.join(dir, 'package.json'));
  if (!json) fail(`cannot read ${quote(path.join(dir, 'package.json'))}`);
  return { tree, dir, json, fetched: false, linked: linked !== null };
}
