// @ts-check
// A progress bar on standard error while it is a terminal; nothing at all
// otherwise.
export class Progress {
  /** @param {NodeJS.WriteStream} stream */
  constructor(stream = process.stderr) {
    this.stream = stream;
    this.on = Boolean(stream.isTTY);
    this.shown = false;
    this.last = '';
  }
  // A step with a known total: `update(done)` moves the bar.
  /**
   * @param {string} label
   * @param {number} total
   * @returns {(done: number) => void}
   */
  step(label, total) {
    return (done) => {
      if (!this.on) return;
      const width = 30;
      const frac = total > 0 ? Math.min(1, done / total) : 1;
      const full = Math.round(frac * width);
      const line = `${label} [${'#'.repeat(full)}${'.'.repeat(width - full)}] ${Math.floor(frac * 100)}%`;
      if (line === this.last) return;
      this.last = line;
      this.stream.write(`\r${line}\x1b[K`);
      this.shown = true;
    };
  }
  // A step without a measure: its label alone.
  /** @param {string} label */
  note(label) {
    if (!this.on) return;
    this.last = label;
    this.stream.write(`\r${label}\x1b[K`);
    this.shown = true;
  }
  clear() {
    if (this.shown) this.stream.write('\r\x1b[K');
    this.shown = false;
    this.last = '';
  }
}
