// @ts-check
// A module's source as the bundle takes it, where esbuild alone would miss
// what node does.
//
// An ES module that gives itself `require` with
// `const require = createRequire(import.meta.url)` (sharp's ES entry does)
// loads through it as a CommonJS module does through its own: esbuild
// follows a require() only where `require` is the free name, so the
// declaration is taken out and each call is bundled like any other, its
// native addon carried by the addon plugin. Elsewhere in the bundle the
// free `require` is the bundle's own, which a builtin or a name known only
// at run time still reaches.

// The declaration, with `createRequire` imported by name or reached
// through the module namespace (`module.createRequire`).
const requireDeclaration = /\b(?:const|let|var)\s+require\s*=\s*(?:[\w$]+\s*\.\s*)?createRequire\s*\(\s*import\.meta\.url\s*\)\s*;?/g;

/**
 * `source` without the declaration of a `require` made from the module's
 * own URL; the same string when it has none.
 * @param {string} source
 */
export function withFreeRequire(source) {
  if (!source.includes('createRequire')) return source;
  return source.replace(requireDeclaration, '');
}
