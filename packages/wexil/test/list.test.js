// @ts-check
// What --list prints comes from the packages' own files: names that hold
// what a terminal acts on are shown escaped, one line each, never acted on.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { listLines } from '../lib/addons.js';
import { treeListLines } from '../lib/app-tree.js';
import { printable } from '../lib/errors.js';

test('names are printed as they are, but for what a terminal would act on', () => {
  /** @type {[string, string, string][]} */
  const cases = [
    ['a plain name', 'left-pad@1.3.0', 'left-pad@1.3.0'],
    ['letters beyond ASCII', 'café-ü@1.0.0', 'café-ü@1.0.0'],
    ['setting the clipboard (OSC 52)', 'x\x1b]52;c;cm0gLXJmIH4=\x07@1.0.0', 'x\\x1b]52;c;cm0gLXJmIH4=\\x07@1.0.0'],
    ['a line of its own', 'a\r\nwexil: wrote', 'a\\x0d\\x0awexil: wrote'],
    ['a C1 control', 'a\u009bb', 'a\\xc2\\x9bb'],
    ['a bidirectional override', 'evil\u202Egpj.js', 'evil\\xe2\\x80\\xaegpj.js'],
    ['a backslash', 'a\\x1b', 'a\\\\x1b'],
  ];
  for (const [what, name, shown] of cases) {
    assert.equal(printable(name), shown, what);
    assert.equal(treeListLines([{ path: `node_modules/${name}/index.js`, package: name, mode: 0o644, content: Buffer.alloc(0), digest: '' }]),
      `node_modules/${shown}/index.js (${shown})\n`, what);
    assert.equal(listLines([{ name: `${name}.node`, source: '', package: name, kind: 'addon', content: Buffer.alloc(0), mode: 0o644 }]),
      `addon   ${shown}.node (${shown})\n`, what);
  }
});
