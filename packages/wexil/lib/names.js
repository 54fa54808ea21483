// @ts-check
// The rule for the names of library files, the same as the launcher's: a
// plain file name, not empty, not "." or "..", with no '/', '\\', ':' or NUL.
/** @param {string} name */
export function canonicalFileName(name) {
  if (name === '' || name === '.' || name === '..') return false;
  return !/[/\\:\0]/.test(name);
}

// Windows' device names, which no file in a directory can have, with or
// without an extension: what Windows looks up is the name before its first
// dot with the spaces at its end dropped ("nul .txt" is NUL), and it reads
// the Latin-1 superscripts ¹ ² ³ as digits after COM and LPT.
const deviceName = /^(CON|PRN|AUX|NUL|COM[1-9¹²³]|LPT[1-9¹²³]) *(\..*)?$/i;

// The form of a short (8.3) name Windows makes up for a long one: a stem of
// at most 8 characters ending in '~' and digits, at most one extension of 1
// to 3. Windows may have given such a name to another file of the
// directory, which the name would then open.
const shortNameForm = /^(?=[^.]{0,8}(\.|$))[^.]*~[0-9]+(\.[^.]{1,3})?$/u;

// Why a plain file name cannot be a file's name on Windows, or null when it
// can. (Two names that differ only in letter case are refused where the
// names are gathered, by windowsNameKey, since that takes both names.)
/**
 * @param {string} name
 * @returns {string | null}
 */
export function windowsNameProblem(name) {
  if (deviceName.test(name)) return 'a device name on Windows';
  if (/[. ]$/.test(name)) return 'Windows drops a dot or space at the end of a name';
  if (shortNameForm.test(name)) return 'it has the form of a short (8.3) name, which Windows may have given another file';
  return null;
}

// The key under which Windows compares file names, as NTFS folds them:
// each UTF-16 unit that is a letter with a single upper-case letter folded
// to it; characters beyond the Basic Multilingual Plane (two units) and
// letters whose upper case is longer ("ß") are left as they are. The
// launcher folds with a table made from this same mapping. Two names with
// one key cannot both be in one directory.
/** @param {string} name */
export function windowsNameKey(name) {
  let key = '';
  for (let i = 0; i < name.length; i++) {
    const unit = name[i];
    const upper = unit.toUpperCase();
    key += upper.length === 1 ? upper : unit;
  }
  return key;
}
