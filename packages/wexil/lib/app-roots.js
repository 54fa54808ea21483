// @ts-check
// Which folders hold the app's files, for the bundle's rules: the project
// and the node_modules folders node searches from it.
import path from 'node:path';

/**
 * The folders whose files are the app's: the project, and the node_modules
 * folders node searches from it (its own and each parent's).
 * @param {string} projectDir
 */
export function appRoots(projectDir) {
  const roots = [path.resolve(projectDir)];
  for (let dir = roots[0]; ; dir = path.dirname(dir)) {
    roots.push(path.join(dir, 'node_modules'));
    if (path.dirname(dir) === dir) return roots;
  }
}
