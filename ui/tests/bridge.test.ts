import { describe, expect, it } from 'vitest';
import {
  REPLY_BYTES,
  REPLY_JSON,
  REPLY_REJECTION,
  createBridge,
  decodeBase64,
  encodeArgs,
  encodeBase64,
  type NativeChannel,
} from '../src/base/bridge.ts';

// The tests call names outside the command table on purpose.
type LooseInvoke = (name: string, args?: unknown) => Promise<unknown>;
type Handler = (...args: never[]) => void;

const bytesOf = (buffer: unknown) => Array.from(new Uint8Array(buffer as ArrayBuffer));

describe('base64', () => {
  it('round-trips every length around the padding and all byte values', () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    for (let n = 0; n <= 40; n++) {
      const slice = all.slice(256 - n);
      const text = encodeBase64(slice);
      expect(text).toBe(Buffer.from(slice).toString('base64'));
      expect(bytesOf(decodeBase64(text))).toEqual(Array.from(slice));
    }
  });

  it('round-trips 32 KiB', () => {
    const chunk = Uint8Array.from({ length: 32768 }, (_, i) => (i * 7919) & 255);
    const text = encodeBase64(chunk);
    expect(text).toBe(Buffer.from(chunk).toString('base64'));
    expect(decodeBase64(text)).toBeInstanceOf(ArrayBuffer);
    expect(bytesOf(decodeBase64(text))).toEqual(Array.from(chunk));
  });

  it.each(['A', 'AB=C', '****', 'AAAAA', 'AA===', 'A\u00ffAA', 'A\u0141AA'])('refuses %j', (text) => {
    expect(() => decodeBase64(text)).toThrow('Invalid base64 text');
  });
});

describe('encodeArgs', () => {
  it('sends a Uint8Array in the binary form and leaves arrays as JSON', () => {
    const text = encodeArgs({ id: 'x', bytes: new Uint8Array([0, 1, 255]), list: [0, 1, 255] });
    expect(JSON.parse(text)).toEqual({ id: 'x', bytes: { $bytes: 'AAH/' }, list: [0, 1, 255] });
  });

  it('sends no arguments as an empty object', () => {
    expect(encodeArgs(undefined)).toBe('{}');
  });
});

// A channel stand-in that answers each call through its `replied` signal.
function fakeChannel(answer: (name: string) => [number, string]) {
  const slots: Record<'replied' | 'event', Handler[]> = { replied: [], event: [] };
  const signal = (name: 'replied' | 'event') => ({ connect: (fn: Handler) => slots[name].push(fn) });
  const channel = {
    calls: [] as { name: string; args: unknown; callId: number }[],
    replied: signal('replied'),
    event: signal('event'),
    invoke(name: string, argsJson: string, callId: number) {
      channel.calls.push({ name, args: JSON.parse(argsJson), callId });
      const [kind, payload] = answer(name);
      queueMicrotask(() =>
        slots.replied.forEach((fn) => (fn as (a: number, b: number, c: string) => void)(callId, kind, payload)),
      );
    },
    fire(name: string, payload: unknown) {
      slots.event.forEach((fn) => (fn as (a: string, b: string) => void)(name, JSON.stringify(payload)));
    },
  };
  return channel;
}

describe('createBridge', () => {
  it('resolves JSON, decodes raw bytes and rejects with the command value', async () => {
    const channel = fakeChannel((name) => {
      if (name === 'json') return [REPLY_JSON, '{"a":[1,2]}'];
      if (name === 'raw') return [REPLY_BYTES, 'AAH/'];
      if (name === 'update') return [REPLY_REJECTION, 'null'];
      return [REPLY_REJECTION, JSON.stringify(`Command ${name} not found`)];
    });
    const invoke = createBridge(Promise.resolve(channel as unknown as NativeChannel)).invoke as LooseInvoke;
    await expect(invoke('json', { x: 1 })).resolves.toEqual({ a: [1, 2] });
    const raw = await invoke('raw');
    expect(raw).toBeInstanceOf(ArrayBuffer);
    expect(bytesOf(raw)).toEqual([0, 1, 255]);
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
    await expect(invoke('update')).rejects.toBeNull();
    expect(channel.calls.map((c) => c.callId)).toEqual([1, 2, 3, 4]);
    expect(channel.calls[0]!.args).toEqual({ x: 1 });
  });

  it('settles concurrent calls by their own id, whatever the answer order', async () => {
    const answers: [number, string][] = [];
    const slots: ((callId: number, kind: number, payload: string) => void)[] = [];
    const channel = {
      replied: { connect: (fn: (callId: number, kind: number, payload: string) => void) => slots.push(fn) },
      event: { connect: () => {} },
      invoke: (name: string, _args: string, callId: number) => answers.push([callId, name]),
    };
    const invoke = createBridge(channel).invoke as LooseInvoke;
    const first = invoke('first');
    const second = invoke('second');
    await new Promise((r) => setTimeout(r, 0));
    for (const [callId, name] of answers.reverse()) {
      slots.forEach((fn) => fn(callId, REPLY_JSON, JSON.stringify(name)));
    }
    // A second answer for the same call changes nothing.
    slots.forEach((fn) => fn(answers[0]![0], REPLY_JSON, '"late"'));
    await expect(first).resolves.toBe('first');
    await expect(second).resolves.toBe('second');
  });

  it('delivers events to listeners until they stop listening', async () => {
    const channel = fakeChannel(() => [REPLY_JSON, 'null']);
    const bridge = createBridge(channel);
    await (bridge.invoke as LooseInvoke)('ready');
    const seen: unknown[] = [];
    const stop = bridge.listen('outbound-progress', (e) => seen.push(e.payload));
    channel.fire('outbound-progress', { percent: 5 });
    channel.fire('other', { percent: 6 });
    stop();
    channel.fire('outbound-progress', { percent: 7 });
    expect(seen).toEqual([{ percent: 5 }]);
  });

  it('rejects every call when there is no channel', async () => {
    const invoke = createBridge(Promise.reject(new Error('Brindlecap bridge unavailable'))).invoke as LooseInvoke;
    await expect(invoke('x')).rejects.toThrow('Brindlecap bridge unavailable');
  });
});
