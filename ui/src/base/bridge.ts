// The page's end of the command channel: invoke(name, args) answers a Promise; events arrive
// through listen(event, handler). Byte arrays travel as base64 both ways. The two chunk commands
// take the byte lane (raw bytes over a WebSocket) while it is open, and the channel otherwise.
import {
  LANE_COMMANDS,
  REPLY_BYTES,
  REPLY_JSON,
  REPLY_REJECTION,
  createByteLane,
  type ByteLane,
  type Reply,
} from './byte-lane.ts';
import type { CommandAnswer, CommandArgs, CommandName, EventMap } from './commands.ts';

export { REPLY_BYTES, REPLY_JSON, REPLY_REJECTION, type Reply };

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
// Indexed by UTF-16 code unit, so no character outside the alphabet can pass.
const DECODE = new Uint8Array(65536).fill(255);
for (let i = 0; i < ALPHABET.length; i++) DECODE[ALPHABET.charCodeAt(i)] = i;

export function encodeBase64(bytes: Uint8Array): string {
  let out = '';
  let i = 0;
  const n = bytes.length;
  // Built in slices: one string concatenation per 3 bytes would be slow for 32 KiB.
  const parts: string[] = [];
  for (; i + 2 < n; i += 3) {
    const v = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    out += ALPHABET[v >> 18]! + ALPHABET[(v >> 12) & 63]! + ALPHABET[(v >> 6) & 63]! + ALPHABET[v & 63]!;
    if (out.length >= 8192) {
      parts.push(out);
      out = '';
    }
  }
  if (i < n) {
    const v = (bytes[i]! << 16) | (i + 1 < n ? bytes[i + 1]! << 8 : 0);
    out += ALPHABET[v >> 18]! + ALPHABET[(v >> 12) & 63]!;
    out += i + 1 < n ? ALPHABET[(v >> 6) & 63]! : '=';
    out += '=';
  }
  parts.push(out);
  return parts.join('');
}

// base64 text to an ArrayBuffer, through a lookup table.
export function decodeBase64(text: string): ArrayBuffer {
  let length = text.length;
  while (length > 0 && text.charCodeAt(length - 1) === 61) length--;
  if (text.length % 4 === 1 || text.length - length > 2) throw new Error('Invalid base64 text');
  const out = new Uint8Array(Math.floor((length * 3) / 4));
  let o = 0;
  let i = 0;
  for (; i + 3 < length; i += 4) {
    const a = DECODE[text.charCodeAt(i)]!;
    const b = DECODE[text.charCodeAt(i + 1)]!;
    const c = DECODE[text.charCodeAt(i + 2)]!;
    const d = DECODE[text.charCodeAt(i + 3)]!;
    if ((a | b | c | d) === 255) throw new Error('Invalid base64 text');
    const v = (a << 18) | (b << 12) | (c << 6) | d;
    out[o++] = v >> 16;
    out[o++] = (v >> 8) & 255;
    out[o++] = v & 255;
  }
  const rest = length - i;
  if (rest >= 2) {
    const a = DECODE[text.charCodeAt(i)]!;
    const b = DECODE[text.charCodeAt(i + 1)]!;
    const c = rest === 3 ? DECODE[text.charCodeAt(i + 2)]! : 0;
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
export function encodeArgs(args: unknown): string {
  return JSON.stringify(args ?? {}, (_key, value: unknown) =>
    value instanceof Uint8Array ? { $bytes: encodeBase64(value) } : value,
  );
}

// The value of one answer: parsed JSON, an ArrayBuffer, or a rejection carrying the command's
// value as it was sent.
export function decodeReply(kind: number, payload: string): Reply {
  if (kind === REPLY_BYTES) return { ok: true, value: decodeBase64(payload) };
  const value: unknown = JSON.parse(payload);
  return kind === REPLY_REJECTION ? { ok: false, value } : { ok: true, value };
}

interface Signal<A extends unknown[]> {
  connect(handler: (...args: A) => void): void;
}

// The native object that the web channel hands the page.
export interface NativeChannel {
  invoke(name: string, argsJson: string, callId: number): void;
  replied: Signal<[number, number, string]>;
  event: Signal<[string, string]>;
}

export type Invoke = <C extends CommandName>(name: C, args?: CommandArgs<C>) => Promise<CommandAnswer<C>>;
export type EventHandler<E extends keyof EventMap> = (message: { event: E; payload: EventMap[E] }) => void;
export type Listen = <E extends keyof EventMap>(event: E, handler: EventHandler<E>) => () => void;

interface PendingCall {
  resolve(value: unknown): void;
  reject(value: unknown): void;
}

// A command bridge over a channel object with invoke(name, argsJson, callId) and the signals
// replied(callId, kind, payload) and event(name, payloadJson), and optionally a byte lane.
export function createBridge(
  channelReady: Promise<NativeChannel> | NativeChannel,
  lane?: ByteLane,
): {
  invoke: Invoke;
  listen: Listen;
} {
  const pending = new Map<number, PendingCall>();
  const listeners = new Map<string, Set<(message: { event: string; payload: unknown }) => void>>();
  let nextCall = 1;
  const ready = Promise.resolve(channelReady).then((channel) => {
    channel.replied.connect((callId, kind, payload) => {
      const call = pending.get(callId);
      if (!call) return;
      pending.delete(callId);
      let reply: Reply;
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
      const payload: unknown = JSON.parse(payloadJson);
      for (const handler of [...handlers]) handler({ event: name, payload });
    });
    return channel;
  });
  // Each call reports a missing channel itself.
  ready.catch(() => {});

  const overChannel = <C extends CommandName>(name: C, args?: CommandArgs<C>): Promise<CommandAnswer<C>> => {
    let text: string;
    try {
      text = encodeArgs(args);
    } catch (error) {
      return Promise.reject(error);
    }
    return ready.then(
      (channel) =>
        new Promise<CommandAnswer<C>>((resolve, reject) => {
          const callId = nextCall++;
          pending.set(callId, { resolve, reject });
          channel.invoke(name, text, callId);
        }),
    );
  };

  // Chunk calls reach the native side in the order they are made (a receive's writes rely on
  // it), and the two paths do not keep order between them: while one is under way over the
  // channel, the next takes the channel too, not a lane that opened meanwhile.
  let chunkCallsOnChannel = 0;
  const chunkOverChannel = <C extends CommandName>(name: C, args?: CommandArgs<C>): Promise<CommandAnswer<C>> => {
    chunkCallsOnChannel++;
    const call = overChannel(name, args);
    const done = () => {
      chunkCallsOnChannel--;
    };
    call.then(done, done);
    return call;
  };

  const invoke = (<C extends CommandName>(name: C, args?: CommandArgs<C>): Promise<CommandAnswer<C>> => {
    if (!lane || !LANE_COMMANDS.has(name)) return overChannel(name, args);
    if (chunkCallsOnChannel > 0) return chunkOverChannel(name, args);
    return lane.call(name, args).then((reply) => {
      if (reply === undefined) return chunkOverChannel(name, args);
      if (reply.ok) return reply.value as CommandAnswer<C>;
      throw reply.value;
    });
  }) as Invoke;

  // Answers a function that stops listening.
  const listen = (<E extends keyof EventMap>(event: E, handler: EventHandler<E>): (() => void) => {
    let set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    const entry = handler as unknown as (message: { event: string; payload: unknown }) => void;
    set.add(entry);
    return () => {
      listeners.get(event)?.delete(entry);
    };
  }) as Listen;

  return { invoke, listen };
}

declare global {
  interface Window {
    __brindlecapBridge?: Promise<NativeChannel>;
    __brindlecapHosts?: Readonly<Record<string, string>>;
  }
}

const native: Promise<NativeChannel> =
  globalThis.window?.__brindlecapBridge ?? Promise.reject(new Error('Brindlecap bridge unavailable'));
// Outside the program (the unit tests) nothing waits on the channel, so its absence stays quiet.
native.catch(() => {});
// The lane's address, when the desktop layer gives one; its socket opens on the first chunk call.
const laneUrl = globalThis.window?.__brindlecapHosts?.lane;
const defaultBridge = createBridge(native, laneUrl ? createByteLane(laneUrl, { binaryForm: encodeBase64 }) : undefined);

export const invoke: Invoke = defaultBridge.invoke;
export const listen: Listen = defaultBridge.listen;
