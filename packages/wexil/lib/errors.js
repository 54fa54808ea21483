// @ts-check
// The packer's failures: every refusal is one line of text and exit code 2.
export class PackError extends Error {}

/**
 * @param {string} message
 * @returns {never}
 */
export function fail(message) {
  throw new PackError(message);
}

// A string in double quotes; quotes, backslashes and bytes outside printable
// ASCII (of its UTF-8 form) are escaped, so a hostile name stays on one line.
/** @param {string | Buffer} s */
export function quote(s) {
  const bytes = typeof s === 'string' ? Buffer.from(s, 'utf8') : s;
  let out = '"';
  for (const c of bytes) {
    if (c === 0x22 || c === 0x5c) out += '\\' + String.fromCharCode(c);
    else if (c >= 0x20 && c < 0x7f) out += String.fromCharCode(c);
    else out += '\\x' + c.toString(16).padStart(2, '0');
  }
  return out + '"';
}

// Text for a line of output as it is, but for what a terminal would act
// on rather than show: control characters (C0, DEL, C1), the bidirectional
// overrides and isolates, and backslashes, each escaped as in quote, so a
// name from a package's own files can neither set the clipboard nor
// reorder or split the line.
/** @param {string} s */
export function printable(s) {
  return s.replace(/[\\\x00-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]/gu, (c) => {
    if (c === '\\') return '\\\\';
    return [...Buffer.from(c, 'utf8')].map((b) => `\\x${b.toString(16).padStart(2, '0')}`).join('');
  });
}

/** @type {Record<string, string>} */
const reasons = {
  ENOENT: 'No such file or directory',
  EACCES: 'Permission denied',
  EPERM: 'Operation not permitted',
  ENOTDIR: 'Not a directory',
  EISDIR: 'Is a directory',
  ELOOP: 'Too many levels of symbolic links',
  ENAMETOOLONG: 'File name too long',
  ENOSPC: 'No space left on device',
  EROFS: 'Read-only file system',
  EEXIST: 'File exists',
  EBUSY: 'Device or resource busy',
  ETXTBSY: 'Text file busy',
  EXDEV: 'Invalid cross-device link',
  EIO: 'Input/output error',
};

// The system's reason for a failed file operation, as C's strerror words it.
/** @param {unknown} err */
export function reason(err) {
  const e = /** @type {{ code?: string, message?: string } | undefined} */ (err);
  return (e?.code !== undefined ? reasons[e.code] ?? e.code : undefined) ?? String(e?.message ?? err);
}
