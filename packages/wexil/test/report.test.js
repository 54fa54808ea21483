// @ts-check
// The final line's sizes read as people read them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { finalLine, formatSize } from '../lib/report.js';

test('sizes in decimal units, rounded without reaching the next unit', () => {
  /** @type {[number, string][]} */
  const cases = [
    [0, '0 bytes'],
    [999, '999 bytes'],
    [1000, '1.0 kB'],
    [1049, '1.0 kB'],
    [1050, '1.1 kB'],
    [999_949, '999.9 kB'],
    [999_950, '1.0 MB'],
    [41_234_567, '41.2 MB'],
    [105_678_901, '105.7 MB'],
    [2_500_000_000, '2.5 GB'],
  ];
  for (const [bytes, text] of cases) assert.equal(formatSize(bytes), text, `${bytes} bytes`);
});

test('the final line names the output, target, size, version and what was carried', () => {
  assert.equal(finalLine({ out: 'app.exe', target: 'windows-amd64', size: 41_234_567, nodeVersion: '22.12.0',
    summary: '3 native addons, 2 shared libraries' }),
  'wexil: wrote app.exe (windows-amd64, 41.2 MB, Node.js 22.12.0; 3 native addons, 2 shared libraries)\n');
  assert.equal(finalLine({ out: 'app', target: 'linux-amd64', size: 999, summary: '' }),
    'wexil: wrote app (linux-amd64, 999 bytes)\n');
});
