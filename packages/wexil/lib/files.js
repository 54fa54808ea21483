// @ts-check
// Two questions every stage asks of the project's files, answered where a
// missing or unreadable file is an answer, not an error.
import fs from 'node:fs';

// A package.json or another JSON file, or null when it cannot be read.
/** @param {string} file */
export function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

/** @param {string} file */
export function isFile(file) {
  try {
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}
