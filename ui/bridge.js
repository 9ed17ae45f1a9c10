// The page's end of the command channel: invoke(name, args) answers a Promise; events arrive
// through listen(event, handler). Byte arrays travel as base64 both ways.

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
// Indexed by UTF-16 code unit, so no character outside the alphabet can pass.
const DECODE = new Uint8Array(65536).fill(255);
for (let i = 0; i < ALPHABET.length; i++) DECODE[ALPHABET.charCodeAt(i)] = i;

// Answer kinds of the native side.
export const REPLY_JSON = 0;
export const REPLY_BYTES = 1;
export const REPLY_REJECTION = 2;

export function encodeBase64(bytes) {
  let out = '';
  let i = 0;
  const n = bytes.length;
  // Built in slices: one string concatenation per 3 bytes would be slow for 32 KiB.
  const parts = [];
  for (; i + 2 < n; i += 3) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += ALPHABET[v >> 18] + ALPHABET[(v >> 12) & 63] + ALPHABET[(v >> 6) & 63] + ALPHABET[v & 63];
    if (out.length >= 8192) {
      parts.push(out);
      out = '';
    }
  }
  if (i < n) {
    const v = (bytes[i] << 16) | (i + 1 < n ? bytes[i + 1] << 8 : 0);
    out += ALPHABET[v >> 18] + ALPHABET[(v >> 12) & 63];
    out += i + 1 < n ? ALPHABET[(v >> 6) & 63] : '=';
    out += '=';
  }
  parts.push(out);
  return parts.join('');
}

// base64 text to an ArrayBuffer, through a lookup table.
export function decodeBase64(text) {
  let length = text.length;
  while (length > 0 && text.charCodeAt(length - 1) === 61) length--;
  if (text.length % 4 === 1 || text.length - length > 2) throw new Error('Invalid base64 text');
  const out = new Uint8Array(Math.floor((length * 3) / 4));
  let o = 0;
  let i = 0;
  for (; i + 3 < length; i += 4) {
    const a = DECODE[text.charCodeAt(i)];
    const b = DECODE[text.charCodeAt(i + 1)];
    const c = DECODE[text.charCodeAt(i + 2)];
    const d = DECODE[text.charCodeAt(i + 3)];
    if ((a | b | c | d) === 255) throw new Error('Invalid base64 text');
    const v = (a << 18) | (b << 12) | (c << 6) | d;
    out[o++] = v >> 16;
    out[o++] = (v >> 8) & 255;
    out[o++] = v & 255;
  }
  const rest = length - i;
  if (rest >= 2) {
    const a = DECODE[text.charCodeAt(i)];
    const b = DECODE[text.charCodeAt(i + 1)];
    const c = rest === 3 ? DECODE[text.charCodeAt(i + 2)] : 0;
    if ((a | b | c) === 255) throw new Error('Invalid base64 text');
    const v = (a << 18) | (b << 12) | (c << 6);
    out[o++] = v >> 16;
    if (rest === 3) out[o++] = (v >> 8) & 255;
  } else if (rest === 1) {
    throw new Error('Invalid base64 text');
  }
  return out.buffer;
}

// The arguments as one JSON text; a Uint8Array anywhere travels as {"$bytes": base64}.
export function encodeArgs(args) {
  return JSON.stringify(args ?? {}, (key, value) =>
    value instanceof Uint8Array ? { $bytes: encodeBase64(value) } : value,
  );
}

// The value of one answer: parsed JSON, an ArrayBuffer, or a rejection carrying the command's
// value as it was sent.
export function decodeReply(kind, payload) {
  if (kind === REPLY_BYTES) return { ok: true, value: decodeBase64(payload) };
  const value = JSON.parse(payload);
  return kind === REPLY_REJECTION ? { ok: false, value } : { ok: true, value };
}

// A command bridge over a channel object with invoke(name, argsJson, callId) and the signals
// replied(callId, kind, payload) and event(name, payloadJson).
export function createBridge(channelReady) {
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  const ready = Promise.resolve(channelReady).then((channel) => {
    channel.replied.connect((callId, kind, payload) => {
      const call = pending.get(callId);
      if (!call) return;
      pending.delete(callId);
      let reply;
      try {
        reply = decodeReply(kind, payload);
      } catch (error) {
        call.reject(error);
        return;
      }
      if (reply.ok) call.resolve(reply.value);
      else call.reject(reply.value);
    });
    channel.event.connect((name, payloadJson) => {
      const handlers = listeners.get(name);
      if (!handlers) return;
      const payload = JSON.parse(payloadJson);
      for (const handler of [...handlers]) handler({ event: name, payload });
    });
    return channel;
  });
  // Each call reports a missing channel itself.
  ready.catch(() => {});

  function invoke(name, args = {}) {
    let text;
    try {
      text = encodeArgs(args);
    } catch (error) {
      return Promise.reject(error);
    }
    return ready.then(
      (channel) =>
        new Promise((resolve, reject) => {
          const callId = nextCall++;
          pending.set(callId, { resolve, reject });
          channel.invoke(name, text, callId);
        }),
    );
  }

  // Answers a function that stops listening.
  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => listeners.get(event)?.delete(handler);
  }

  return { invoke, listen };
}

const native = globalThis.__brindlecapBridge
  ?? Promise.reject(new Error('Brindlecap bridge unavailable'));
// Outside the program (the unit tests) nothing waits on the channel, so its absence stays quiet.
native.catch(() => {});
const defaultBridge = createBridge(native);

export const invoke = defaultBridge.invoke;
export const listen = defaultBridge.listen;
