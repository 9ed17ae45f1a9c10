import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBridge, encodeBase64, type NativeChannel } from '../src/base/bridge.ts';
import {
  LANE_OPEN_TIMEOUT_MS,
  LANE_RETRY_MS,
  createByteLane,
  decodeLaneAnswer,
  encodeLaneCall,
  type LaneSocket,
} from '../src/base/byte-lane.ts';

type LooseInvoke = (name: string, args?: unknown) => Promise<unknown>;

// A call frame read back: call id, header and the raw tail.
function readFrame(frame: Uint8Array) {
  const view = new DataView(frame.buffer, frame.byteOffset, frame.byteLength);
  const callId = view.getUint32(0, true);
  const length = view.getUint32(4, true);
  const header = JSON.parse(new TextDecoder().decode(frame.subarray(8, 8 + length))) as unknown;
  return { callId, header, tail: Array.from(frame.subarray(8 + length)) };
}

function answerFrame(callId: number, kind: number, payload: Uint8Array | string): ArrayBuffer {
  const body = typeof payload === 'string' ? new TextEncoder().encode(payload) : payload;
  const frame = new Uint8Array(5 + body.length);
  new DataView(frame.buffer).setUint32(0, callId, true);
  frame[4] = kind;
  frame.set(body, 5);
  return frame.buffer;
}

class FakeSocket implements LaneSocket {
  binaryType = 'blob';
  readyState = 0;
  sent: Uint8Array[] = [];
  closed = false;
  onopen: ((event: unknown) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  constructor(readonly url: string) {}
  send(data: ArrayBufferView) {
    this.sent.push(new Uint8Array(data.buffer, data.byteOffset, data.byteLength).slice());
  }
  close() {
    this.closed = true;
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  drop() {
    this.readyState = 3;
    this.onerror?.({});
    this.onclose?.({});
  }
  answer(kind: number, payload: Uint8Array | string, callId = readFrame(this.sent.at(-1)!).callId) {
    this.onmessage?.({ data: answerFrame(callId, kind, payload) });
  }
}

// A channel stand-in that records calls and answers each with JSON "channel".
function fakeChannel() {
  let replied: (callId: number, kind: number, payload: string) => void = () => {};
  const calls: { name: string; args: unknown }[] = [];
  const channel = {
    replied: { connect: (fn: typeof replied) => (replied = fn) },
    event: { connect: () => {} },
    invoke(name: string, argsJson: string, callId: number) {
      calls.push({ name, args: JSON.parse(argsJson) });
      queueMicrotask(() => replied(callId, 0, '"channel"'));
    },
  };
  return { channel: channel as unknown as NativeChannel, calls };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const chunk = Uint8Array.from({ length: 300 }, (_, i) => (i * 31) & 255);

describe('lane frames', () => {
  it('sends the one byte array raw after a header that holds the other arguments', () => {
    const frame = encodeLaneCall(
      7,
      'receive_chunk',
      { profile: 'ann', id: 'x', offset: 32768, bytes: chunk },
      encodeBase64,
    );
    expect(readFrame(frame)).toEqual({
      callId: 7,
      header: ['receive_chunk', { profile: 'ann', id: 'x', offset: 32768 }, 'bytes'],
      tail: Array.from(chunk),
    });
  });

  it('keeps arrays as JSON and a further byte array in the binary form', () => {
    const frame = encodeLaneCall(
      1,
      'receive_chunk',
      { bytes: [1, 2], more: { inner: new Uint8Array([0, 255]) } },
      encodeBase64,
    );
    expect(readFrame(frame)).toEqual({
      callId: 1,
      header: ['receive_chunk', { bytes: [1, 2], more: { inner: { $bytes: 'AP8=' } } }, null],
      tail: [],
    });
    expect(readFrame(encodeLaneCall(2, 'read_selection_chunk', undefined, encodeBase64)).header).toEqual([
      'read_selection_chunk',
      {},
      null,
    ]);
  });

  it('reads raw, JSON and rejection answers and refuses malformed ones', () => {
    const raw = decodeLaneAnswer(answerFrame(3, 1, new Uint8Array([9, 8])));
    expect(raw?.callId).toBe(3);
    expect(Array.from(new Uint8Array(raw?.reply.value as ArrayBuffer))).toEqual([9, 8]);
    expect(decodeLaneAnswer(answerFrame(4, 0, 'null'))).toEqual({ callId: 4, reply: { ok: true, value: null } });
    expect(decodeLaneAnswer(answerFrame(5, 2, '"Invalid transfer chunk."'))).toEqual({
      callId: 5,
      reply: { ok: false, value: 'Invalid transfer chunk.' },
    });
    expect(decodeLaneAnswer(new ArrayBuffer(4))).toBeNull();
    expect(decodeLaneAnswer(answerFrame(6, 9, 'null'))).toBeNull();
    expect(decodeLaneAnswer(answerFrame(6, 0, '{'))).toBeNull();
  });
});

describe('invoke over the lane', () => {
  let sockets: FakeSocket[];
  let clock: number;
  let invoke: LooseInvoke;
  let calls: { name: string; args: unknown }[];

  // A lane whose sockets land in `sockets` and whose clock is `clock`.
  const newLane = () =>
    createByteLane('ws://lane.localhost:1/key/main', {
      binaryForm: encodeBase64,
      makeSocket: (url) => {
        const socket = new FakeSocket(url);
        sockets.push(socket);
        return socket;
      },
      now: () => clock,
    });

  beforeEach(() => {
    sockets = [];
    clock = 1000;
    const fake = fakeChannel();
    calls = fake.calls;
    invoke = createBridge(fake.channel, newLane()).invoke as LooseInvoke;
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  it('carries both chunk commands on one socket and every other command on the channel', async () => {
    const read = invoke('read_selection_chunk', { selectionId: 'selection-1', offset: 0, length: 2 });
    await flush();
    expect(sockets).toHaveLength(1);
    sockets[0]!.open();
    await flush();
    expect(sockets[0]!.binaryType).toBe('arraybuffer');
    sockets[0]!.answer(1, new Uint8Array([4, 5]));
    expect(Array.from(new Uint8Array((await read) as ArrayBuffer))).toEqual([4, 5]);

    const write = invoke('receive_chunk', { profile: 'ann', id: 'x', offset: 0, bytes: chunk });
    await flush();
    expect(readFrame(sockets[0]!.sent[1]!).tail).toEqual(Array.from(chunk));
    sockets[0]!.answer(2, '"Invalid transfer chunk."');
    await expect(write).rejects.toBe('Invalid transfer chunk.');

    await expect(invoke('receive_finish', { profile: 'ann', id: 'x' })).resolves.toBe('channel');
    expect(calls.map((c) => c.name)).toEqual(['receive_finish']);
    expect(sockets).toHaveLength(1);
  });

  it('settles concurrent calls by their own id', async () => {
    const first = invoke('read_selection_chunk', { selectionId: 'a', offset: 0, length: 1 });
    await flush();
    sockets[0]!.open();
    await flush();
    const second = invoke('read_selection_chunk', { selectionId: 'b', offset: 0, length: 1 });
    await flush();
    const [a, b] = sockets[0]!.sent.map((f) => readFrame(f).callId);
    sockets[0]!.answer(0, '"second"', b);
    sockets[0]!.answer(0, '"first"', a);
    await expect(first).resolves.toBe('first');
    await expect(second).resolves.toBe('second');
  });

  it('takes the channel when the lane cannot open, and tries again later', async () => {
    const first = invoke('receive_chunk', { profile: 'ann', id: 'x', offset: 0, bytes: chunk });
    await flush();
    sockets[0]!.drop();
    await expect(first).resolves.toBe('channel');
    // The channel got the bytes in its own binary form.
    expect(calls[0]!.args).toEqual({ profile: 'ann', id: 'x', offset: 0, bytes: { $bytes: encodeBase64(chunk) } });

    await expect(invoke('receive_chunk', { profile: 'ann', id: 'x', offset: 300, bytes: chunk })).resolves.toBe(
      'channel',
    );
    expect(sockets).toHaveLength(1);

    clock += LANE_RETRY_MS;
    const later = invoke('read_selection_chunk', { selectionId: 'a', offset: 0, length: 1 });
    await flush();
    expect(sockets).toHaveLength(2);
    sockets[1]!.open();
    await flush();
    sockets[1]!.answer(0, '"lane"');
    await expect(later).resolves.toBe('lane');
  });

  it('keeps chunk calls on the channel while one is under way there, so they stay in order', async () => {
    const held: (() => void)[] = [];
    let replied: (callId: number, kind: number, payload: string) => void = () => {};
    const channelCalls: unknown[] = [];
    const channel = {
      replied: { connect: (fn: typeof replied) => (replied = fn) },
      event: { connect: () => {} },
      invoke(_name: string, argsJson: string, callId: number) {
        channelCalls.push((JSON.parse(argsJson) as { offset: number }).offset);
        held.push(() => replied(callId, 0, 'null'));
      },
    };
    const ordered = createBridge(channel, newLane()).invoke as LooseInvoke;
    const write = (offset: number) => ordered('receive_chunk', { profile: 'ann', id: 'x', offset, bytes: chunk });
    const first = write(0);
    await flush();
    sockets[0]!.drop();
    await flush();
    expect(channelCalls).toEqual([0]);
    // The lane could open again now, but the first write is still under way on the channel.
    clock += LANE_RETRY_MS;
    const second = write(300);
    await flush();
    expect(channelCalls).toEqual([0, 300]);
    expect(sockets).toHaveLength(1);
    for (const answer of held.splice(0)) answer();
    await Promise.all([first, second]);
    // Nothing under way on the channel: the lane again.
    void write(600);
    await flush();
    expect(sockets).toHaveLength(2);
    expect(channelCalls).toEqual([0, 300]);
  });

  it('gives up on an opening that hangs', async () => {
    vi.useFakeTimers();
    const call = invoke('read_selection_chunk', { selectionId: 'a', offset: 0, length: 1 });
    await vi.advanceTimersByTimeAsync(LANE_OPEN_TIMEOUT_MS);
    await expect(call).resolves.toBe('channel');
    expect(sockets[0]!.closed).toBe(true);
  });

  it('rejects the call open on a lane that drops, and the next call works', async () => {
    const first = invoke('read_selection_chunk', { selectionId: 'a', offset: 0, length: 1 });
    await flush();
    sockets[0]!.open();
    await flush();
    const inFlight = invoke('receive_chunk', { profile: 'ann', id: 'x', offset: 0, bytes: chunk });
    await flush();
    sockets[0]!.drop();
    await expect(first).rejects.toThrow('Brindlecap byte lane closed');
    await expect(inFlight).rejects.toThrow('Brindlecap byte lane closed');
    // Not sent again on the channel: a write may already have happened.
    expect(calls).toEqual([]);

    const next = invoke('read_selection_chunk', { selectionId: 'a', offset: 0, length: 1 });
    await flush();
    expect(sockets).toHaveLength(2);
    sockets[1]!.open();
    await flush();
    sockets[1]!.answer(0, '"again"');
    await expect(next).resolves.toBe('again');
  });

  it('closes a lane that answers out of step and fails its open calls', async () => {
    const call = invoke('read_selection_chunk', { selectionId: 'a', offset: 0, length: 1 });
    await flush();
    sockets[0]!.open();
    await flush();
    sockets[0]!.answer(0, 'null', 99);
    await expect(call).rejects.toThrow('Brindlecap byte lane closed');
    expect(sockets[0]!.closed).toBe(true);
  });
});
