// @ts-check
// The integrity npm records for a package's archive (a lockfile's
// "integrity", the registry's dist.integrity): Subresource Integrity
// text, "sha512-<base64>", perhaps beside hashes of other kinds. Only
// sha512 is taken: the sha1 of the oldest entries proves nothing today.
import crypto from 'node:crypto';

// The integrity of `data` as npm writes it.
/** @param {Buffer} data */
export function integrityOf(data) {
  return `sha512-${crypto.createHash('sha512').update(data).digest('base64')}`;
}

// The sha512 integrity that `sri` records, in the form integrityOf gives;
// null when it records none (or is not text).
/** @param {unknown} sri */
export function sha512Integrity(sri) {
  if (typeof sri !== 'string') return null;
  for (const part of sri.trim().split(/\s+/)) {
    const m = /^sha512-([A-Za-z0-9+/]+={0,2})(?:\?.*)?$/.exec(part);
    if (!m) continue;
    const digest = Buffer.from(m[1], 'base64');
    if (digest.length === 64) return `sha512-${digest.toString('base64')}`;
  }
  return null;
}

// The digest of a sha512 integrity (as sha512Integrity gives it) in hex,
// for a file name.
/** @param {string} integrity */
export function integrityHex(integrity) {
  return Buffer.from(integrity.slice('sha512-'.length), 'base64').toString('hex');
}
