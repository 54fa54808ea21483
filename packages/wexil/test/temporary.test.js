// @ts-check
// The sweeps of what killed packers left behind may look in folders other
// users write too (the output's folder): they remove only this user's
// files, never follow a link, and of a kind the packer makes as files
// remove no folder at all.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { temporaryFolder } from '../lib/cache.js';
import { PackError } from '../lib/errors.js';
import { patterns, removeTemporary, sweep } from '../lib/temporary.js';
import { scratch } from './support/env.js';

const isRoot = process.getuid?.() === 0;
const otherUser = 65534;
const needsRoot = isRoot ? false : 'needs root, to plant files owned by another user';

// A process id that no longer runs: a child's, once it has ended.
const deadPid = spawnSync(process.execPath, ['-e', '']).pid;

// Every path under `root`, sorted, a folder with a trailing '/', a link
// with ' -> ' and its target.
/** @param {string} root @returns {string[]} */
function listing(root) {
  /** @type {string[]} */
  const out = [];
  /** @param {string} rel */
  const walk = (rel) => {
    for (const name of fs.readdirSync(path.join(root, rel))) {
      const r = rel ? `${rel}/${name}` : name;
      const st = fs.lstatSync(path.join(root, r));
      if (st.isSymbolicLink()) out.push(`${r} -> ${fs.readlinkSync(path.join(root, r))}`);
      else if (st.isDirectory()) {
        out.push(`${r}/`);
        walk(r);
      } else out.push(r);
    }
  };
  walk('');
  return out.sort();
}

// A victim's folder outside the swept one, that links planted there point at.
/** @param {string} dir */
function victim(dir) {
  const v = path.join(dir, 'victim');
  fs.mkdirSync(path.join(v, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(v, 'a'), 'a');
  fs.writeFileSync(path.join(v, 'sub', 'b'), 'b');
  return v;
}
const victimListing = ['a', 'sub/', 'sub/b'];

/** @param {string} p */
function chownTree(p) {
  fs.lchownSync(p, otherUser, otherUser);
  if (fs.lstatSync(p).isDirectory()) for (const n of fs.readdirSync(p)) chownTree(path.join(p, n));
}

/**
 * What is planted in the swept folder under a name of the kind (`T`), and
 * what of it is left after the sweep: `left` by a sweep of folders,
 * `leftByFiles` (when it differs) by a sweep of a kind made as files,
 * which leaves every folder.
 * @type {{ name: string, skip: string | false, plant(t: string, victimDir: string): void, left: string[], leftByFiles?: string[] }[]}
 */
const cases = [
  {
    name: "another user's folder stays, whatever it holds",
    skip: needsRoot,
    plant(t) {
      fs.mkdirSync(path.join(t, 'sub'), { recursive: true });
      fs.writeFileSync(path.join(t, 'x'), 'x');
      fs.writeFileSync(path.join(t, 'sub', 'y'), 'y');
      chownTree(t);
    },
    left: ['T/', 'T/sub/', 'T/sub/y', 'T/x'],
  },
  {
    name: 'a folder of ours whose subfolder is a link: the link goes, never what it points at',
    skip: false,
    plant(t, v) {
      fs.mkdirSync(t);
      fs.writeFileSync(path.join(t, 'x'), 'x');
      fs.symlinkSync(v, path.join(t, 'sub'));
    },
    left: [],
    leftByFiles: ['T/', 'T/sub -> V', 'T/x'],
  },
  {
    name: 'a link named like ours goes as a link',
    skip: false,
    plant(t, v) {
      fs.symlinkSync(v, t);
    },
    left: [],
  },
  {
    name: "a folder of ours holding another user's folder: ours goes, theirs stays",
    skip: needsRoot,
    plant(t) {
      fs.mkdirSync(path.join(t, 'theirs'), { recursive: true });
      fs.writeFileSync(path.join(t, 'x'), 'x');
      fs.writeFileSync(path.join(t, 'theirs', 'y'), 'y');
      chownTree(path.join(t, 'theirs'));
    },
    left: ['T/', 'T/theirs/', 'T/theirs/y'],
    leftByFiles: ['T/', 'T/theirs/', 'T/theirs/y', 'T/x'],
  },
  {
    name: 'a file of ours goes',
    skip: false,
    plant(t) {
      fs.writeFileSync(t, 'x');
    },
    left: [],
  },
  {
    name: "another user's file stays",
    skip: needsRoot,
    plant(t) {
      fs.writeFileSync(t, 'x');
      chownTree(t);
    },
    left: ['T'],
  },
  {
    // Another user could swap its subfolder for a link mid-walk.
    name: 'a folder of ours that others may write is not walked',
    skip: false,
    plant(t) {
      fs.mkdirSync(path.join(t, 'sub'), { recursive: true });
      fs.writeFileSync(path.join(t, 'sub', 'y'), 'y');
      fs.chmodSync(t, 0o777);
    },
    left: ['T/', 'T/sub/', 'T/sub/y'],
  },
];

// The temporary folders' sweep looks in the packer's private folder, the
// output's in the folder of --out, which others may write: the rules of
// removal hold for both, wherever they look.
const kinds = [
  { kind: 'temporary', pattern: patterns.temporary, name: (/** @type {number} */ pid) => `fetch-${pid}-0123abcd` },
  { kind: 'output', pattern: patterns.output, name: (/** @type {number} */ pid) => `.wexil-tmp-${pid}-0123abcd` },
];

test('a sweep removes only what is ours, and never through a link', async (t) => {
  assert.ok(deadPid !== undefined && deadPid !== process.pid);
  for (const { kind, pattern, name } of kinds) {
    for (const c of cases) {
      await t.test(`${kind}: ${c.name}`, { skip: c.skip }, (t) => {
        const dir = scratch(t);
        const v = victim(dir);
        const shared = path.join(dir, 'shared');
        fs.mkdirSync(shared);
        // Writable by all and sticky, as /tmp is.
        fs.chmodSync(shared, 0o1777);
        c.plant(path.join(shared, name(deadPid)), v);
        sweep(shared, pattern);
        const left = pattern.folders ? c.left : c.leftByFiles ?? c.left;
        assert.deepEqual(listing(shared), left.map((p) => p.replace(/^T/, name(deadPid)).replace(/V$/, v)));
        assert.deepEqual(listing(v), victimListing, "the victim's files are all there");
      });
    }
  }
});

test("a running packer's folder is left to it", (t) => {
  const dir = scratch(t);
  const mine = path.join(dir, `fetch-${process.pid}-0123abcd`);
  fs.mkdirSync(mine);
  fs.writeFileSync(path.join(mine, 'x'), 'x');
  sweep(dir, patterns.temporary);
  assert.deepEqual(listing(dir), [`fetch-${process.pid}-0123abcd/`, `fetch-${process.pid}-0123abcd/x`]);
});

test('removing a temporary folder removes a link in it, never what it points at', (t) => {
  const dir = scratch(t);
  const v = victim(dir);
  const work = path.join(dir, 'work');
  fs.mkdirSync(path.join(work, 'nested'), { recursive: true });
  fs.writeFileSync(path.join(work, 'nested', 'x'), 'x');
  fs.symlinkSync(v, path.join(work, 'nested', 'link'));
  fs.symlinkSync(path.join(v, 'a'), path.join(work, 'file-link'));
  removeTemporary(work);
  assert.deepEqual(listing(dir), ['victim/', ...victimListing.map((p) => `victim/${p}`)]);
});

describe("the packer's private temporary folder", () => {
  // Each row: what the folder "tmp" of the cache is before the pack, and
  // the one line (null: taken, and made private when new).
  /** @type {{ name: string, skip: string | false, make(tmp: string, dir: string): void, line: string | null }[]} */
  const cases = [
    { name: 'missing', skip: false, make() {}, line: null },
    { name: "another user's", skip: needsRoot, make(tmp) {
      fs.mkdirSync(tmp, { mode: 0o700 });
      fs.chownSync(tmp, otherUser, otherUser);
    }, line: `belongs to another user (uid ${otherUser}); remove it` },
    { name: 'ours, that others may write', skip: false, make(tmp) {
      fs.mkdirSync(tmp);
      fs.chmodSync(tmp, 0o770);
    }, line: 'can be written by other users; remove it' },
    { name: 'a link to a folder', skip: false, make(tmp, dir) {
      fs.mkdirSync(path.join(dir, 'elsewhere'), { mode: 0o700 });
      fs.symlinkSync(path.join(dir, 'elsewhere'), tmp);
    }, line: 'is not a folder; remove it' },
  ];
  for (const c of cases) {
    test(c.name, { skip: c.skip }, (t) => {
      const dir = scratch(t);
      const root = path.join(dir, 'wexil-pack');
      fs.mkdirSync(root, { mode: 0o700 });
      const tmp = path.join(root, 'tmp');
      c.make(tmp, dir);
      if (c.line === null) {
        assert.equal(temporaryFolder(root), tmp);
        assert.equal(fs.lstatSync(tmp).mode & 0o7777, 0o700);
      } else {
        assert.throws(() => temporaryFolder(root), (e) => e instanceof PackError &&
          e.message === `the packer's temporary folder "${tmp}" ${c.line}`);
      }
    });
  }

  test('is swept of what killed packers left, and only that', (t) => {
    const root = path.join(scratch(t), 'wexil-pack');
    const tmp = path.join(root, 'tmp');
    fs.mkdirSync(tmp, { recursive: true, mode: 0o700 });
    for (const name of [`fetch-${deadPid}-0123abcd`, `packages-${deadPid}-0123abcd`, `fetch-${process.pid}-0123abcd`, 'other'])
      fs.mkdirSync(path.join(tmp, name, 'sub'), { recursive: true });
    temporaryFolder(root);
    assert.deepEqual(listing(tmp), [`fetch-${process.pid}-0123abcd/`, `fetch-${process.pid}-0123abcd/sub/`, 'other/', 'other/sub/']);
  });
});
