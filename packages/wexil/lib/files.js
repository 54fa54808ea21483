// @ts-check
// Questions every stage asks of the project's files: whether a path lies
// in a folder, and, where a missing or unreadable file is an answer, not
// an error, what a JSON file holds and whether a file is there.
import fs from 'node:fs';
import path from 'node:path';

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

/** Whether `file` is `dir` or lies below it. @param {string} file @param {string} dir */
export function isInside(file, dir) {
  const rel = path.relative(dir, file);
  return rel === '' || (!rel.startsWith(`..${path.sep}`) && rel !== '..' && !path.isAbsolute(rel));
}
