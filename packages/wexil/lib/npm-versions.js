// @ts-check
// What a dependency's spec asks npm for. The packer fetches a package only
// by an exact version of the npm registry: a folder, a git repository, a
// URL or an alias ("file:../x", "user/repo", "https://...", "npm:other")
// is the project's to build and trust, never the packer's, and a tag
// ("latest") names whatever the registry says today. A range ("^1.2.0") is
// resolved through the registry to its newest version, as npm install
// would resolve it, when no lockfile says which; a tag is taken only when
// the lockfile says which version it stood for.

const VERSION = String.raw`(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.-]+))?`;
const EXACT = new RegExp(String.raw`^\s*=?\s*v?(${VERSION})(?:\+[0-9A-Za-z.-]+)?\s*$`);
const COMPARATOR = String.raw`(?:[<>]=?|=|~>?|\^)?\s*v?(?:\d+|[xX*])(?:\.(?:\d+|[xX*])){0,2}(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?`;
const SET = String.raw`\s*(?:${COMPARATOR}\s+-\s+${COMPARATOR}|${COMPARATOR}(?:\s+${COMPARATOR})*)?\s*`;
const RANGE = new RegExp(String.raw`^${SET}(?:\|\|${SET})*$`);

// The exact version `spec` names ("1.2.3" for "=v1.2.3"), or null.
/** @param {string} spec */
export function exactVersion(spec) {
  return EXACT.exec(spec)?.[1] ?? null;
}

// Whether `spec` is a range of registry versions ("^1.2", "1.x || >=3",
// "*", ""), an exact version included.
/** @param {string} spec */
export const isRange = (spec) => RANGE.test(spec);

// Whether `spec` is a dist-tag ("latest", "next"): a name that is no
// range, no path, URL or alias.
/** @param {string} spec */
export const isTag = (spec) => /^[A-Za-z][A-Za-z0-9._-]*$/.test(spec) && !isRange(spec);

// Orders two exact versions as semver does: by their numbers, then a
// prerelease before its release, prerelease identifiers numeric ones
// first and by value, the others as text.
/** @param {string} a @param {string} b */
export function compareVersions(a, b) {
  const x = /** @type {RegExpExecArray} */ (new RegExp(`^${VERSION}$`).exec(a));
  const y = /** @type {RegExpExecArray} */ (new RegExp(`^${VERSION}$`).exec(b));
  for (let i = 1; i <= 3; i++) if (Number(x[i]) !== Number(y[i])) return Number(x[i]) - Number(y[i]);
  if (x[4] === undefined || y[4] === undefined) return (x[4] === undefined ? 1 : 0) - (y[4] === undefined ? 1 : 0);
  const p = x[4].split('.');
  const q = y[4].split('.');
  for (let i = 0; i < Math.min(p.length, q.length); i++) {
    if (p[i] === q[i]) continue;
    const pn = /^\d+$/.test(p[i]);
    const qn = /^\d+$/.test(q[i]);
    if (pn && qn) return Number(p[i]) - Number(q[i]);
    if (pn !== qn) return pn ? -1 : 1;
    return p[i] < q[i] ? -1 : 1;
  }
  return p.length - q.length;
}

// Whether `resolved`, where a lockfile says a package came from, is an
// archive in a registry ("https://host/path/name/-/name-1.2.3.tgz"); a
// folder, a git repository or another URL is not.
/** @param {unknown} resolved @param {string} version */
export function isRegistryArchive(resolved, version) {
  if (typeof resolved !== 'string') return false;
  let url;
  try {
    url = new URL(resolved);
  } catch {
    return false;
  }
  return (url.protocol === 'https:' || url.protocol === 'http:') && url.pathname.includes('/-/') &&
    url.pathname.endsWith(`-${version}.tgz`);
}
