// @ts-check
// The rule for the names of library files, the same as the launcher's: a
// plain file name, not empty, not "." or "..", with no '/', '\\', ':' or NUL.
/** @param {string} name */
export function canonicalFileName(name) {
  if (name === '' || name === '.' || name === '..') return false;
  return !/[/\\:\0]/.test(name);
}

// Windows' device names, which no file in a directory can have, with or
// without an extension.
const reservedOnWindows = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\..*)?$/i;

// Why a plain file name cannot be a file's name on Windows, or null when it
// can. (Two names that differ only in letter case are refused where the
// libraries are gathered, since that takes both names.)
/**
 * @param {string} name
 * @returns {string | null}
 */
export function windowsNameProblem(name) {
  if (reservedOnWindows.test(name)) return 'a device name on Windows';
  if (/[. ]$/.test(name)) return 'Windows drops a dot or space at the end of a name';
  return null;
}
