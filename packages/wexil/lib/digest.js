// @ts-check
// The digest everything in a payload is named and checked by.
import crypto from 'node:crypto';

// The SHA-256 of `data`, as 64 lowercase hex digits.
/** @param {import('node:crypto').BinaryLike} data */
export function sha256(data) {
  return crypto.createHash('sha256').update(data).digest('hex');
}
