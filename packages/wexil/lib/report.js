// @ts-check
// The line a successful pack ends with, on standard error:
//   wexil: wrote app.exe (windows-amd64, 41.2 MB, Node.js 22.12.0; 3 native addons, 2 shared libraries)
// Sizes are written as people read them, in decimal units (as npm and file
// managers do), with the exact byte count only below a kilobyte.

/** @param {number} bytes */
export function formatSize(bytes) {
  if (bytes < 1000) return `${bytes} bytes`;
  const units = ['kB', 'MB', 'GB', 'TB'];
  let value = bytes / 1000;
  let unit = 0;
  // Round first, so that 999,950 bytes reads "1.0 MB" and not "1000.0 kB".
  while (Math.round(value * 10) >= 10000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  return `${(Math.round(value * 10) / 10).toFixed(1)} ${units[unit]}`;
}

/**
 * @param {{ out: string, target: string, size: number, nodeVersion?: string, summary?: string }} r
 */
export function finalLine(r) {
  const version = r.nodeVersion ? `, Node.js ${r.nodeVersion}` : '';
  const summary = r.summary ? `; ${r.summary}` : '';
  return `wexil: wrote ${r.out} (${r.target}, ${formatSize(r.size)}${version}${summary})\n`;
}
