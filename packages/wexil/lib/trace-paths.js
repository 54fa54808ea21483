// @ts-check
// What a module reaches beside its own location in ways a tracer cannot
// evaluate:
//   - files it names from a location kept in a variable: sql.js (as
//     emscripten writes it) sets `ya = __dirname + "/"` and reads
//     `ya + "sql-wasm.wasm"`; figlet joins "/../fonts/" to
//     `x ? fileURLToPath(...) : __dirname`. A name is the module's location
//     when it is given a value made from __dirname, __filename or
//     import.meta; a string joined to the location (by `+`, or after it in
//     the call it is passed to) that names a file or a folder beside the
//     module is one the module reaches by path;
//   - the requests it resolves to paths (require.resolve,
//     import.meta.resolve), which are no less a path when the module also
//     requires the same package and it is bundled.
import fs from 'node:fs';
import path from 'node:path';
import { isInside } from './files.js';

/** @typedef {{ type: string, [key: string]: any }} Node */

const typeScript = /\.[cm]?tsx?$/;

/**
 * A module's source as JavaScript: TypeScript's without its types (by
 * esbuild, which bundles it so), any other file as it is.
 * @param {string} file
 * @returns {Promise<Buffer | string>}
 */
export async function readTypeScriptAsJs(file) {
  const source = await fs.promises.readFile(file);
  if (!typeScript.test(file)) return source;
  const { transform } = await import('esbuild');
  const loader = file.endsWith('x') ? 'tsx' : 'ts';
  return (await transform(source.toString('utf8'), { loader, sourcefile: file })).code;
}

const mentionsLocation = /\b__dirname\b|\b__filename\b|\bimport\.meta\b|\.resolve\s*\(/;

/**
 * `require.resolve(...)` or `import.meta.resolve(...)`, whose answer is a
 * path beside the module, which the bundle does not have.
 * @param {Node} n
 */
function isResolveCall(n) {
  if (n.type !== 'CallExpression' || n.arguments.length === 0) return false;
  const c = n.callee;
  if (c.type !== 'MemberExpression' || c.computed || c.property.type !== 'Identifier' || c.property.name !== 'resolve') return false;
  return (c.object.type === 'Identifier' && c.object.name === 'require') ||
    (c.object.type === 'MetaProperty' && c.object.meta.name === 'import');
}

/** @param {unknown} value @returns {value is Node} */
const isNode = (value) => typeof value === 'object' && value !== null && typeof (/** @type {any} */ (value).type) === 'string';

/**
 * Calls `visit` on every node below `root`, parents first.
 * @param {Node} root @param {(node: Node) => void} visit
 */
function walk(root, visit) {
  const stack = [root];
  while (stack.length > 0) {
    const node = /** @type {Node} */ (stack.pop());
    visit(node);
    for (const key of Object.keys(node)) {
      const child = node[key];
      if (Array.isArray(child)) {
        for (const c of child) if (isNode(c)) stack.push(c);
      } else if (isNode(child)) {
        stack.push(child);
      }
    }
  }
}

/**
 * Whether `node` holds the module's location or a name that does.
 * @param {Node} node @param {Set<string>} names
 */
function holdsLocation(node, names) {
  let found = false;
  walk(node, (n) => {
    if (n.type === 'Identifier' && (n.name === '__dirname' || n.name === '__filename' || names.has(n.name))) found = true;
    else if (n.type === 'MetaProperty' && n.meta.name === 'import') found = true;
  });
  return found;
}

/** A string a literal gives, or undefined. @param {Node} node */
function stringOf(node) {
  if (node.type === 'Literal' && typeof node.value === 'string') return node.value;
  if (node.type === 'TemplateLiteral' && node.expressions.length === 0) return node.quasis[0].value.cooked;
  return undefined;
}

/** @param {string} source @param {typeof import('acorn')} acorn */
function parse(source, acorn) {
  const options = { ecmaVersion: /** @type {const} */ ('latest'), allowHashBang: true, allowReturnOutsideFunction: true, allowAwaitOutsideFunction: true };
  try {
    return acorn.parse(source, { ...options, sourceType: 'module' });
  } catch {
    try {
      return acorn.parse(source, { ...options, sourceType: 'script' });
    } catch {
      return null;
    }
  }
}

/**
 * What `file` reaches beside itself: the files and folders it names (as
 * absolute paths), and the requests it resolves to paths.
 * @param {string} file a module of the bundle
 * @param {typeof import('acorn')} acorn
 * @returns {Promise<{ beside: string[], resolves: string[] }>}
 */
export async function reachedBeside(file, acorn) {
  const none = { beside: [], resolves: [] };
  let source;
  try {
    source = typeScript.test(file) ? String(await readTypeScriptAsJs(file)) : fs.readFileSync(file, 'utf8');
  } catch {
    return none;
  }
  if (!mentionsLocation.test(source)) return none;
  const ast = parse(source, acorn);
  if (!ast) return none;
  // The names given the location; twice, for a name made from another.
  const names = new Set();
  for (let pass = 0; pass < 2; pass++) {
    walk(/** @type {Node} */ (/** @type {unknown} */ (ast)), (n) => {
      if (n.type === 'VariableDeclarator' && n.id.type === 'Identifier' && n.init && holdsLocation(n.init, names)) names.add(n.id.name);
      if (n.type === 'AssignmentExpression' && n.left.type === 'Identifier' && holdsLocation(n.right, names)) names.add(n.left.name);
    });
  }
  /** @type {string[]} */
  const strings = [];
  /** @type {string[]} */
  const resolves = [];
  walk(/** @type {Node} */ (/** @type {unknown} */ (ast)), (n) => {
    if (n.type === 'BinaryExpression' && n.operator === '+') {
      const [l, r] = [stringOf(n.left), stringOf(n.right)];
      if (r !== undefined && holdsLocation(n.left, names)) strings.push(r);
      if (l !== undefined && holdsLocation(n.right, names)) strings.push(l);
    } else if (isResolveCall(n)) {
      const request = stringOf(n.arguments[0]);
      if (request !== undefined) resolves.push(request);
    } else if (n.type === 'CallExpression' || n.type === 'NewExpression') {
      const args = /** @type {Node[]} */ (n.arguments);
      const given = args.map(stringOf);
      if (!given.some((g) => g !== undefined)) return;
      const at = args.findIndex((a, i) => given[i] === undefined && holdsLocation(a, names));
      if (at < 0) return;
      // The strings after the location are one path, as path.join and
      // path.resolve make them; one before it (locateFile("x.wasm", dir))
      // is a name of its own.
      let end = at + 1;
      while (end < args.length && given[end] !== undefined) end++;
      if (end > at + 1) strings.push(given.slice(at + 1, end).join('/'));
      for (let i = 0; i < at; i++) if (given[i] !== undefined) strings.push(/** @type {string} */ (given[i]));
    }
  });
  const dir = path.dirname(file);
  const out = new Set();
  for (const s of strings) {
    const rel = s.replace(/^[/\\]+/, '');
    if (rel === '' || rel.includes('\0')) continue;
    const at = path.resolve(dir, rel);
    // The module itself and the folders holding it are where it is, not
    // files it reads.
    if (at === file || isInside(file, at) || !fs.existsSync(at)) continue;
    out.add(at);
  }
  return { beside: [...out], resolves };
}
