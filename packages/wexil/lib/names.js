// @ts-check
// The rule for the names of library files, the same as the launcher's: a
// plain file name, not empty, not "." or "..", with no '/', '\\', ':' or NUL.
/** @param {string} name */
export function canonicalFileName(name) {
  if (name === '' || name === '.' || name === '..') return false;
  return !/[/\\:\0]/.test(name);
}
