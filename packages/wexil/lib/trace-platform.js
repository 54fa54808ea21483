// @ts-check
// Platform packages named at run time: a package whose optionalDependencies
// are platform packages (by their os, cpu and libc fields, from the
// installed package.json or the project's lockfile) but whose bundled code
// named none of them builds the name at run time (lightningcss,
// @parcel/watcher, esbuild's executable), which no tracer can follow.
import { platformFieldsOf } from './addons-builds.js';
import { fitsTarget, isPlatformPackage, lockedPackages } from './npm-platform.js';

/**
 * @typedef {import('./needed.js').Target} Target
 * @typedef {import('./addons-packages.js').Package} Package
 * @typedef {import('./trace.js').BundledModule} BundledModule
 */

/**
 * The platform packages in a package's optionalDependencies, each with
 * the fields npm installs it by.
 * @param {Package} pkg @param {string} projectDir
 * @param {() => Map<string, import('./npm-platform.js').PlatformFields>} locked
 */
function platformDependencies(pkg, projectDir, locked) {
  /** @type {{ name: string, fields: import('./npm-platform.js').PlatformFields }[]} */
  const out = [];
  for (const name of Object.keys(pkg.json.optionalDependencies ?? {}).sort()) {
    const fields = platformFieldsOf(name, pkg.dir, projectDir, locked);
    if (fields) out.push({ name, fields });
  }
  return out;
}

/**
 * The packages of the bundle whose platform packages are named only at
 * run time: none of them is a request any bundled module of the package
 * made. Each gives the target's platform package (or the first).
 * @param {Map<string, BundledModule>} modules @param {string} projectDir @param {Target} target
 */
export function platformPackagesNamedAtRunTime(modules, projectDir, target) {
  /** @type {Map<string, { pkg: Package, requests: Set<string> }>} */
  const packages = new Map();
  for (const m of modules.values()) {
    const entry = packages.get(m.pkg.dir) ?? { pkg: m.pkg, requests: new Set() };
    for (const r of m.imports) entry.requests.add(r);
    packages.set(m.pkg.dir, entry);
  }
  /** @type {Map<string, import('./npm-platform.js').PlatformFields> | undefined} */
  let lock;
  const locked = () => (lock ??= lockedPackages(projectDir));
  const out = [];
  for (const { pkg, requests } of [...packages.values()].sort((a, b) => (a.pkg.dir < b.pkg.dir ? -1 : 1))) {
    // A platform package's own (sharp's libvips beside its addon) are
    // its addon's shared libraries, which the addon plugin carries.
    if (isPlatformPackage(pkg.json)) continue;
    const platform = platformDependencies(pkg, projectDir, locked);
    if (platform.length === 0) continue;
    const named = platform.some(({ name }) => [...requests].some((r) => r === name || r.startsWith(`${name}/`)));
    if (named) continue;
    const chosen = platform.find((p) => fitsTarget(p.fields, target)) ?? platform[0];
    out.push({ pkg, name: chosen.name });
  }
  return out;
}
