// @ts-check
// The version a runtime's bytes name, found whole or across slices.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { RuntimeVersion, runtimeVersion } from '../lib/runtime-version.js';

/** @param {string} text */
const bytes = (text) => Buffer.from(text, 'latin1');

test('the inspector product name gives the version; look-alikes do not', () => {
  /** @type {[string, string, string | undefined][]} */
  const cases = [
    ['release build', 'ELF\0\0junk\0node.js/v22.24.0\0Protocol-Version\0', '22.24.0'],
    ['first of two', '\0node.js/v20.1.2\0...\0node.js/v22.0.0\0', '20.1.2'],
    ['not NUL-terminated', '\0node.js/v22.24.0-pre\0', undefined],
    ['not after a NUL', 'xnode.js/v22.24.0\0', undefined],
    ['a bare version', '\0v22.24.0\0', undefined],
    ['no version at all', 'MZ\0\0this program cannot be run in DOS mode', undefined],
    ['a broken one, then a good one', '\0node.js/v22.x\0\0node.js/v18.20.4\0', '18.20.4'],
  ];
  for (const [name, text, version] of cases) assert.equal(runtimeVersion(bytes(text)), version, name);
});

test('slices of any size find what the whole finds, the mark cut anywhere', () => {
  const whole = Buffer.concat([Buffer.alloc(300, 7), bytes('\0node.js/v22.24.0\0'), Buffer.alloc(300, 9)]);
  for (let size = 1; size <= 40; size++) {
    const finder = new RuntimeVersion();
    for (let at = 0; at < whole.length; at += size) finder.update(whole.subarray(at, at + size));
    assert.equal(finder.version, '22.24.0', `slices of ${size} bytes`);
  }
});
