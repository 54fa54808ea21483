// @ts-check
// The files npm would publish from a package's folder: the app's, and each
// linked package's. They come from npm itself (`npm pack --dry-run
// --json`, through the user's npm as the other npm steps here): its rules
// ("files", .npmignore, .gitignore as the fallback, the files it always
// adds and always leaves out, bundled dependencies) have changed between
// npm versions and have corners (negations, "files" entries that are
// folders, nested .npmignore files) that a copy of them would get wrong
// quietly; asking npm costs under a second and gives what `npm publish`
// would publish with the user's own npm.
//
// `npm pack` refuses a package.json without a name or a version, and an
// app need not have either. Those rules depend only on the names of the
// files and on the rule files, so such an app is listed through a
// stand-in folder: the same folders and names, the rule files and a
// package.json with a name and a version filled in, every other file
// empty and every link as it is.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { PackError, fail, quote, reason } from './errors.js';
import { cacheRoot, temporaryFolder } from './cache.js';
import { npmCommand, npmReason } from './fetch-node.js';
import { onInterrupt, removeTemporary, temporaryName } from './temporary.js';

// Files whose content is one of npm's rules (a nested package.json's
// "files" counts as well).
const ruleFiles = new Set(['package.json', '.npmignore', '.gitignore']);

/**
 * @param {string} appDir
 * @param {(dir: string) => Promise<string[]>} [list] npm's listing of a publishable folder
 * @param {string} [root] the packer's cache, whose private temporary folder holds the stand-in
 * @returns {Promise<string[]>}
 */
export async function appFiles(appDir, list = publishedFiles, root = cacheRoot()) {
  const manifest = readManifest(appDir);
  if (typeof manifest.name === 'string' && manifest.name !== '' && typeof manifest.version === 'string' && manifest.version !== '')
    return list(appDir);
  const standIn = temporaryName(temporaryFolder(root), 'list');
  fs.mkdirSync(standIn, { mode: 0o700 });
  const forget = onInterrupt(() => removeTemporary(standIn));
  try {
    mirror(appDir, standIn, true);
    const named = { ...manifest, name: manifest.name || 'app', version: manifest.version || '0.0.0' };
    fs.writeFileSync(path.join(standIn, 'package.json'), JSON.stringify(named));
    try {
      return await list(standIn);
    } catch (err) {
      if (err instanceof PackError) throw new PackError(err.message.replaceAll(quote(standIn), quote(appDir)));
      throw err;
    }
  } finally {
    removeTemporary(standIn);
    forget();
  }
}

/** @param {string} appDir @returns {Record<string, unknown>} */
function readManifest(appDir) {
  const file = path.join(appDir, 'package.json');
  let json;
  try {
    json = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (err) {
    fail(`cannot read ${quote(file)}: ${reason(err)}`);
  }
  if (json === null || typeof json !== 'object' || Array.isArray(json)) fail(`${quote(file)} does not hold an object`);
  return json;
}

// The folders, names and rule files of `from` in `to`; the top
// node_modules (the dependencies, found as installed) and .git folders
// (never published) are left out.
/** @param {string} from @param {string} to @param {boolean} top */
function mirror(from, to, top) {
  let entries;
  try {
    entries = fs.readdirSync(from, { withFileTypes: true });
  } catch (err) {
    fail(`cannot read the folder ${quote(from)}: ${reason(err)}`);
  }
  for (const e of entries) {
    if (e.name === '.git' || (top && e.name === 'node_modules')) continue;
    const src = path.join(from, e.name);
    const dest = path.join(to, e.name);
    if (e.isSymbolicLink()) fs.symlinkSync(fs.readlinkSync(src), dest);
    else if (e.isDirectory()) {
      fs.mkdirSync(dest);
      mirror(src, dest, false);
    } else if (e.isFile()) {
      if (ruleFiles.has(e.name)) fs.copyFileSync(src, dest);
      else fs.writeFileSync(dest, '');
    }
  }
}

/**
 * The files `npm pack` would publish from `appDir`, as paths relative to
 * it with '/'; node_modules left out (the dependencies are found as
 * installed).
 * @param {string} appDir
 * @returns {Promise<string[]>}
 */
export async function publishedFiles(appDir) {
  const npm = npmCommand();
  if (!npm) fail('npm is needed to list the files of the app directory, and none was found');
  const [cmd, pre] = npm;
  const args = [...pre, 'pack', '--dry-run', '--json', '--ignore-scripts', '--loglevel=error'];
  /** @type {{ err: import('node:child_process').ExecFileException | null, stdout: string, stderr: string }} */
  const r = await new Promise((resolve) => {
    execFile(cmd, args, { cwd: appDir, encoding: 'utf8', maxBuffer: 256 << 20, windowsHide: true },
      (err, stdout, stderr) => resolve({ err, stdout, stderr }));
  });
  if (r.err && /** @type {any} */ (r.err).code === 'ENOENT') fail('npm is needed to list the files of the app directory, and none was found');
  let info;
  try {
    info = JSON.parse(r.stdout);
  } catch {
    info = undefined;
  }
  const files = Array.isArray(info) ? info[0]?.files : undefined;
  if (r.err || !Array.isArray(files)) {
    const why = npmReason(r.stderr) || info?.error?.summary || 'npm pack failed';
    fail(`cannot list the files of the app directory ${quote(appDir)} with npm pack: ${why}`);
  }
  return files.map((f) => String(f.path)).filter((p) => p !== 'node_modules' && !p.startsWith('node_modules/'));
}
