// A WebSocket frame (RFC 6455, section 5.2) of one text message from a
// client: FIN and the text opcode, the payload length, the masking key, and
// the payload masked with it, by bufferutil's native addon when it loads
// (its JavaScript fallback otherwise).
const bufferUtil = require('bufferutil');

const nativeCode = /\{\s*\[native code\]\s*\}\s*$/;

// Whether bufferutil runs its native addon rather than its fallback.
exports.native = nativeCode.test(Function.prototype.toString.call(bufferUtil.mask));

exports.maskedFrame = function maskedFrame(text, key) {
  const payload = Buffer.from(text, 'utf8');
  let header;
  if (payload.length < 126) {
    header = Buffer.from([0x81, 0x80 | payload.length]);
  } else if (payload.length < 65536) {
    header = Buffer.from([0x81, 0x80 | 126, payload.length >> 8, payload.length & 0xff]);
  } else {
    header = Buffer.alloc(10);
    header[0] = 0x81;
    header[1] = 0x80 | 127;
    header.writeBigUInt64BE(BigInt(payload.length), 2);
  }
  const frame = Buffer.alloc(header.length + 4 + payload.length);
  header.copy(frame, 0);
  key.copy(frame, header.length);
  bufferUtil.mask(payload, key, frame, header.length + 4, payload.length);
  return { frame, offset: header.length + 4 };
};

// The payload of a frame made by maskedFrame, unmasked again.
exports.unmaskedText = function unmaskedText({ frame, offset }) {
  const key = frame.subarray(offset - 4, offset);
  const payload = Buffer.from(frame.subarray(offset));
  bufferUtil.unmask(payload, key);
  return payload.toString('utf8');
};
