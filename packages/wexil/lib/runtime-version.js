// @ts-check
// The Node.js version a runtime executable carries, read from its bytes:
// release builds hold the inspector's product name, "node.js/vX.Y.Z", as a
// NUL-terminated string. It is a claim, not a proof: it only picks the
// syntax a bundle may use and names the version in the final line.
const mark = Buffer.from('\0node.js/v', 'latin1');
// The mark and the longest version worth reading after it.
const reach = mark.length + 24;

/**
 * The first version named at or after `from` in `bytes`.
 * @param {Buffer} bytes
 * @param {number} from
 * @returns {{ version?: string }}
 */
function findIn(bytes, from) {
  for (let at = bytes.indexOf(mark, from); at >= 0; at = bytes.indexOf(mark, at + 1)) {
    const end = bytes.indexOf(0, at + mark.length);
    if (end < 0 || end - at > reach) continue;
    const text = bytes.toString('latin1', at + mark.length, end);
    if (/^\d{1,4}\.\d{1,4}\.\d{1,4}$/.test(text)) return { version: text };
  }
  return {};
}

// Fed the runtime's bytes in order, in slices of any size; `version` is
// the first version found, or undefined.
export class RuntimeVersion {
  constructor() {
    /** @type {string | undefined} */
    this.version = undefined;
    this.tail = Buffer.alloc(0);
  }

  /** @param {Buffer} slice */
  update(slice) {
    if (this.version !== undefined) return;
    // A mark cut by a slice boundary is found where the last bytes seen
    // meet the first bytes of this slice; the bytes kept reach back far
    // enough to hold a whole mark and version whatever the slices' sizes.
    const small = slice.length <= 2 * reach;
    const seam = Buffer.concat([this.tail, small ? slice : slice.subarray(0, reach)]);
    this.version = findIn(seam, 0).version ?? (small ? undefined : findIn(slice, 0).version);
    const last = small ? seam : slice;
    this.tail = Buffer.from(last.subarray(Math.max(0, last.length - 2 * reach)));
  }
}

/** @param {Buffer} bytes */
export function runtimeVersion(bytes) {
  return findIn(bytes, 0).version;
}
