// wsframe under plain node (after `npm ci`): the frames of RFC 6455's own
// examples, the native addon in use, and the refusals.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

const cli = fileURLToPath(new URL('../src/cli.js', import.meta.url));
const wsframe = (...args) => spawnSync(process.execPath, [cli, ...args], { encoding: 'utf8' });

test('the masked frames of RFC 6455, section 5.7, and longer ones', () => {
  const cases = [
    { text: 'Hello', frame: '818537fa213d7f9f4d5158' },
    // 126 bytes and more take a 16-bit length.
    { text: 'x'.repeat(126), head: '81fe007e37fa213d', bytes: 8 + 126 },
    { text: 'wörld', head: '818637fa213d', bytes: 12 },
  ];
  for (const c of cases) {
    const r = wsframe('--json', '--key', '37fa213d', c.text);
    assert.equal(r.status, 0, r.stderr);
    const out = JSON.parse(r.stdout);
    assert.equal(out.roundTrip, true);
    assert.equal(out.bufferutil, 'native addon');
    if (c.frame) assert.equal(out.frame, c.frame);
    else {
      assert.equal(out.frame.slice(0, c.head.length), c.head);
      assert.equal(out.bytes, c.bytes);
    }
  }
});

test('a bad key or no text is refused with exit code 2', () => {
  const rows = [
    [['--key', '37fa', 'Hello'], 'wsframe: the key must be 8 hex digits, not "37fa"\n'],
    [[], /^usage: wsframe/],
  ];
  for (const [args, said] of rows) {
    const r = wsframe(...args);
    assert.equal(r.status, 2);
    if (typeof said === 'string') assert.equal(r.stderr, said);
    else assert.match(r.stderr, said);
  }
});
