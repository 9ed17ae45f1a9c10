// Runs in the application's own page (the real desktop layer, window and bridge): the two chunk
// commands through the page's `invoke` (the byte lane), and the same calls over the command
// channel as today's bridge makes them (base64 both ways), plus the channel with the engine's own
// base64 (atob/btoa) as the tuned form of it. Each case runs `count` calls one after another and
// reports "bench <case> <ms per call>".
(async () => {
  const page = await import(new URL('assets/index.js', location.href).href);
  const channel = await window.__brindlecapBridge;
  const pending = new Map();
  // Ids far above the page's own, whose answers the page ignores.
  let nextCall = 1e9;
  channel.replied.connect((id, kind, payload) => {
    const resolve = pending.get(id);
    if (!resolve) return;
    pending.delete(id);
    resolve([kind, payload]);
  });
  const overChannel = (name, text) =>
    new Promise((resolve) => {
      const id = nextCall++;
      pending.set(id, resolve);
      channel.invoke(name, text, id);
    });

  // The page's channel codec (ui/src/index/bridge.ts), as it stands.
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
  const encodeArgs = (args, encode) =>
    JSON.stringify(args, (_k, v) => (v instanceof Uint8Array ? { $bytes: encode(v) } : v));

  // The engine's own base64: a binary string in slices, then btoa; atob and a copy back.
  function encodeNative(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return btoa(text);
  }
  function decodeNative(text) {
    const binary = atob(text);
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
    return out.buffer;
  }

  const chunk = Uint8Array.from({ length: 32768 }, (_, i) => (i * 131) & 255);
  const readArgs = { selectionId: 'selection-1', offset: 0, length: 32768 };
  const writeArgs = { profile: 'bench', id: '0123456789abcdef0123456789abcdef', offset: 0, bytes: chunk };
  const expectBytes = (buffer) => {
    if (!(buffer instanceof ArrayBuffer) || buffer.byteLength !== 32768) throw new Error('bad chunk');
    return buffer;
  };
  const tinyArgs = { selectionId: 'selection-1', offset: 0, length: 1 };
  const cases = {
    'app-lane-read-1': () => page.invoke('read_selection_chunk', tinyArgs),
    'app-channel-read-1': () => overChannel('read_selection_chunk', encodeArgs(tinyArgs)),
    'app-lane-read-32k': () => page.invoke('read_selection_chunk', readArgs).then(expectBytes),
    'app-channel-read-32k': () =>
      overChannel('read_selection_chunk', encodeArgs(readArgs)).then(([, p]) => expectBytes(decodeBase64(p))),
    'app-tuned-channel-read-32k': () =>
      overChannel('read_selection_chunk', encodeArgs(readArgs)).then(([, p]) => expectBytes(decodeNative(p))),
    'app-lane-write-32k': () => page.invoke('receive_chunk', writeArgs),
    'app-channel-write-32k': () => overChannel('receive_chunk', encodeArgs(writeArgs, encodeBase64)),
    'app-tuned-channel-write-32k': () => overChannel('receive_chunk', encodeArgs(writeArgs, encodeNative)),
  };

  window.benchRun = async (name, count) => {
    const run = cases[name];
    await run(); // warm
    const start = performance.now();
    for (let i = 0; i < count; i++) await run();
    console.log(`bench ${name} ${(performance.now() - start) / count}`);
  };
  console.log('bench app ready');
})().catch((error) => console.log(`bench app failed ${error && error.stack}`));
