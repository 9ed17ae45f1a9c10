// The page's channel codec (base64 of ui/src/index/bridge.ts, as it stands), shared by the two
// bench pages: the bench reads it in front of each page's script.
const channelCodec = (() => {
  const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  const DECODE = new Uint8Array(65536).fill(255);
  for (let i = 0; i < 64; i++) DECODE[ALPHABET.charCodeAt(i)] = i;
  function decodeBase64(text) {
    let length = text.length;
    while (length > 0 && text.charCodeAt(length - 1) === 61) length--;
    const out = new Uint8Array(Math.floor((length * 3) / 4));
    let o = 0, i = 0;
    for (; i + 3 < length; i += 4) {
      const a = DECODE[text.charCodeAt(i)], b = DECODE[text.charCodeAt(i + 1)];
      const c = DECODE[text.charCodeAt(i + 2)], d = DECODE[text.charCodeAt(i + 3)];
      if ((a | b | c | d) === 255) throw new Error('Invalid base64 text');
      const v = (a << 18) | (b << 12) | (c << 6) | d;
      out[o++] = v >> 16; out[o++] = (v >> 8) & 255; out[o++] = v & 255;
    }
    const rest = length - i;
    if (rest >= 2) {
      const v = (DECODE[text.charCodeAt(i)] << 18) | (DECODE[text.charCodeAt(i + 1)] << 12) |
        (rest === 3 ? DECODE[text.charCodeAt(i + 2)] << 6 : 0);
      out[o++] = v >> 16;
      if (rest === 3) out[o++] = (v >> 8) & 255;
    }
    return out.buffer;
  }
  function encodeBase64(bytes) {
    const parts = [];
    let out = '', i = 0;
    for (; i + 2 < bytes.length; i += 3) {
      const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      out += ALPHABET[v >> 18] + ALPHABET[(v >> 12) & 63] + ALPHABET[(v >> 6) & 63] + ALPHABET[v & 63];
      if (out.length >= 8192) { parts.push(out); out = ''; }
    }
    if (i < bytes.length) {
      const v = (bytes[i] << 16) | (i + 1 < bytes.length ? bytes[i + 1] << 8 : 0);
      out += ALPHABET[v >> 18] + ALPHABET[(v >> 12) & 63] + (i + 1 < bytes.length ? ALPHABET[(v >> 6) & 63] : '=') + '=';
    }
    parts.push(out);
    return parts.join('');
  }
  return { decodeBase64, encodeBase64 };
})();
