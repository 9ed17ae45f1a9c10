import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { runFileTransfer, sdpFingerprint, validateManifest } from '../src/services/transfer/protocol.ts';
import type { ReceiveSink, TransferOptions } from '../src/services/transfer/protocol.ts';
import {
  FakeChannel,
  RECEIVER_FP,
  SENDER_FP,
  bytesAt,
  digestOf,
  fakeSource,
  fakeStorage,
  flush,
  linkedChannels,
  options,
  receiverPc,
  sdpWith,
  senderPc,
  side,
  type RecordedSource,
  type Side,
} from './transfer-fakes.ts';

const BUNDLE = '0f8e2b4c-1d3a-4e5f-8a9b-0c1d2e3f4a5b';
const READY = '["ready","alice","bob",""]';
const FAILED = 'Transfer failed. Check file access and integrity.';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date', 'performance'] });
});
afterEach(() => {
  vi.useRealTimers();
});

function start(channel: FakeChannel, pc: RTCPeerConnection, opts: TransferOptions, record: Side) {
  return runFileTransfer(
    channel,
    pc,
    opts,
    (text) => record.shown.push(text),
    (text) => {
      record.ends.push(text);
      channel.close();
    },
    () => record.opened++,
  );
}

// A sender with `sources` and a receiver over linked channels, both opened.
function pair(sources: RecordedSource[], caption = '', receiverExtra: TransferOptions = {}) {
  const [a, b] = linkedChannels();
  const sender = side();
  const receiver = side();
  const storage = fakeStorage();
  start(a, senderPc, options(sender, { sources, caption, bundleId: BUNDLE }), sender);
  start(b, receiverPc, options(receiver, { receive: storage.receive, ...receiverExtra }), receiver);
  a.open();
  b.open();
  return { a, b, sender, receiver, storage };
}

// One run on a channel of its own, opened unless asked not to; the test plays the other side.
function lone(pc: RTCPeerConnection, extra: TransferOptions, open = true) {
  const channel = new FakeChannel();
  const record = side();
  const cancel = start(channel, pc, options(record, extra), record);
  if (open) channel.open();
  return { channel, record, cancel };
}

// A device check that answers when the test says so.
function heldCheck() {
  let answer: (trusted: boolean) => void = () => {};
  const verify = () => new Promise<boolean>((resolve) => (answer = resolve));
  return { verify, answer: (trusted: boolean) => answer(trusted) };
}

describe('a bundle between two runs', () => {
  it('sends one file of 32,768 bytes as one batch acknowledged 32,768', async () => {
    const source = fakeSource(1, 32768, 'image');
    const { a, b, sender, receiver, storage } = pair([source], 'hello');
    await flush();
    const digest = digestOf(1, 32768);
    expect(a.log).toEqual([
      READY,
      `{"bundleId":"${BUNDLE}","caption":"hello","files":[{"sizeBytes":32768,"kind":"image"}]}`,
      32768,
      digest,
    ]);
    expect(b.log).toEqual([READY, 'start', 'written:32768', `verified:${digest}`]);
    expect(source.reads).toEqual([[0, 32768]]);
    expect(storage.sinks.map((s) => [s.request, s.writes, s.committed, s.aborted])).toEqual([
      [{ kind: 'image', sizeBytes: 32768, caption: 'hello', bundleId: BUNDLE }, [32768], digest, 0],
    ]);
    expect(sender.pairs).toEqual([`${SENDER_FP}\n${RECEIVER_FP}`]);
    expect(receiver.pairs).toEqual([`${SENDER_FP}\n${RECEIVER_FP}`]);
    expect(sender.shown).toEqual(['Checking the direct connection…', 'Sent · SHA-256 verified']);
    expect(receiver.shown).toEqual(['Checking the direct connection…', 'Received · SHA-256 verified']);
    expect([sender.completed, receiver.completed]).toEqual([['sent'], ['received']]);
    // The sender ends at once; its close ends the lingering receiver, both without a text.
    expect([sender.ends, receiver.ends]).toEqual([[undefined], [undefined]]);
    expect([sender.opened, receiver.opened]).toEqual([1, 1]);
  });

  it('sends two files in order, 262,145 bytes as 8 chunks and then 1', async () => {
    const first = fakeSource(2, 1, 'gif');
    const second = fakeSource(3, 262145, 'video');
    const { a, b, receiver, storage } = pair([first, second]);
    await flush(60);
    const d1 = digestOf(2, 1);
    const d2 = digestOf(3, 262145);
    const chunks = Array<number>(8).fill(32768);
    expect(a.log).toEqual([
      READY,
      `{"bundleId":"${BUNDLE}","caption":"","files":[{"sizeBytes":1,"kind":"gif"},{"sizeBytes":262145,"kind":"video"}]}`,
      1,
      d1,
      ...chunks,
      1,
      d2,
    ]);
    expect(b.log).toEqual([
      READY,
      'start',
      'written:1',
      `verified:${d1}`,
      'start',
      'written:262144',
      'written:262145',
      `verified:${d2}`,
    ]);
    expect(second.reads.at(-1)).toEqual([262144, 1]);
    // Two chunks to a write, but a batch's last chunk alone.
    expect(storage.sinks.map((s) => [s.writes, s.hash.digest('hex'), s.committed])).toEqual([
      [[1], d1, d1],
      [[32768, 65536, 65536, 65536, 32768, 1], d2, d2],
    ]);
    expect(receiver.progress).toEqual([
      [0, 262146],
      [262146, 262146],
    ]);
  });

  it('fails both sides at the readiness exchange when they disagree on the group', async () => {
    const { a, b, sender, receiver, storage } = pair([fakeSource(1, 10)], '', { context: ['alice', 'bob', 'g1'] });
    await flush();
    expect(a.log).toEqual([READY]);
    expect(b.log).toEqual(['["ready","alice","bob","g1"]']);
    expect(sender.ends[0]).toBe(FAILED);
    expect(receiver.ends[0]).toBe(FAILED);
    expect(storage.sinks).toEqual([]);
  });

  it('reports progress at most every 200 ms, first 0 and always the last', async () => {
    // 20 batches; each read (two chunks) takes 10 ms of the clock, so a batch takes 40 ms. The
    // reads run one batch ahead, so batch k is acknowledged at 40 ms + k * 40 ms.
    const source = fakeSource(4, 20 * 262144);
    const read = source.read;
    source.read = (offset, length) => {
      vi.advanceTimersByTime(10);
      return read(offset, length);
    };
    const { sender } = pair([source]);
    await flush(400);
    const done = sender.progress.map(([d]) => d / 262144);
    expect(done).toEqual([0, 4, 9, 14, 19, 20]);
    expect(sender.progress.every(([, total]) => total === 20 * 262144)).toBe(true);
  });
});

describe('the frames on the wire', () => {
  const described = (frame: string | ArrayBuffer) =>
    typeof frame === 'string'
      ? frame
      : `${frame.byteLength} bytes ${createHash('sha256').update(new Uint8Array(frame)).digest('hex')}`;
  const chunk = (seed: number, offset: number, length: number) =>
    described(bytesAt(seed, offset, length).slice().buffer);
  const later = (rounds: number) =>
    new Promise<void>((resolve) => {
      const step = (left: number) => (left === 0 ? resolve() : setImmediate(() => step(left - 1)));
      step(rounds);
    });

  // Both ends' frames in the order they were sent: what the previous build puts on the channel,
  // frame for frame, however long storage takes to answer.
  it.each([
    ['at once', 0],
    ['a while later', 6],
  ])('are those of the previous build when storage answers %s', async (_name, rounds) => {
    const storage = fakeStorage();
    const receive = async (request: Parameters<typeof storage.receive>[0]): Promise<ReceiveSink> => {
      const sink = await storage.receive(request);
      const write = sink.write;
      return { ...sink, write: async (bytes) => later(rounds).then(() => write(bytes)) };
    };
    const sources = [fakeSource(7, 1, 'gif'), fakeSource(8, 262145, 'video'), fakeSource(9, 70000, 'file')];
    const { a, sender, receiver } = pair(sources, 'wire', { receive });
    await flush(400);
    const [d1, d2, d3] = [digestOf(7, 1), digestOf(8, 262145), digestOf(9, 70000)];
    const manifest =
      `{"bundleId":"${BUNDLE}","caption":"wire","files":[{"sizeBytes":1,"kind":"gif"},` +
      '{"sizeBytes":262145,"kind":"video"},{"sizeBytes":70000,"kind":"file"}]}';
    expect(a.wire!.map(({ from, frame }) => [from, described(frame)])).toEqual([
      ['sender', READY],
      ['receiver', READY],
      ['sender', manifest],
      ['receiver', 'start'],
      ['sender', chunk(7, 0, 1)],
      ['receiver', 'written:1'],
      ['sender', d1],
      ['receiver', `verified:${d1}`],
      ['receiver', 'start'],
      ...Array.from({ length: 8 }, (_, i) => ['sender', chunk(8, i * 32768, 32768)]),
      ['receiver', 'written:262144'],
      ['sender', chunk(8, 262144, 1)],
      ['receiver', 'written:262145'],
      ['sender', d2],
      ['receiver', `verified:${d2}`],
      ['receiver', 'start'],
      ['sender', chunk(9, 0, 32768)],
      ['sender', chunk(9, 32768, 32768)],
      ['sender', chunk(9, 65536, 4464)],
      ['receiver', 'written:70000'],
      ['sender', d3],
      ['receiver', `verified:${d3}`],
    ]);
    expect(storage.sinks.map((s) => [s.hash.digest('hex'), s.committed])).toEqual([
      [d1, d1],
      [d2, d2],
      [d3, d3],
    ]);
    expect([sender.ends, receiver.ends]).toEqual([[undefined], [undefined]]);
  });
});

// Storage whose writes answer only when the test says so.
function heldStorage() {
  const writes: { length: number; answer: (stored: boolean) => void }[] = [];
  const sinks: { aborted: number; committed: string | null }[] = [];
  const receive = async (): Promise<ReceiveSink> => {
    const record = { aborted: 0, committed: null as string | null };
    sinks.push(record);
    return {
      write: (bytes) =>
        new Promise<void>((resolve, reject) =>
          writes.push({
            length: bytes.length,
            answer: (stored) => (stored ? resolve() : reject(new Error('Could not access Brindlecap storage.'))),
          }),
        ),
      commit: async (digest) => {
        record.committed = digest;
      },
      abort: async () => {
        record.aborted++;
      },
    };
  };
  return { writes, sinks, receive };
}

describe('a receiver storing a batch', () => {
  const deliverChunks = (channel: FakeChannel, from: number, to: number) => {
    for (let i = from; i < to; i++) channel.deliver(bytesAt(1, i * 32768, 32768).buffer);
  };

  it('writes chunks as they come, two to a write but the last alone, and acknowledges once all are stored', async () => {
    const held = heldStorage();
    const { channel, record } = await scriptedReceiver([{ sizeBytes: 300000, kind: 'file' }], held.receive);
    deliverChunks(channel, 0, 8);
    await flush();
    // Every write is under way before any has answered.
    expect(held.writes.map((w) => w.length)).toEqual([32768, 65536, 65536, 65536, 32768]);
    for (const at of [4, 1, 2, 3]) held.writes[at]!.answer(true);
    await flush();
    expect(channel.log).toEqual([READY, 'start']);
    held.writes[0]!.answer(true);
    await flush();
    expect(channel.log).toEqual([READY, 'start', 'written:262144']);
    expect(record.ends).toEqual([]);
  });

  it('ends at the first failed write, before the batch is complete, and removes the item', async () => {
    const held = heldStorage();
    const { channel, record } = await scriptedReceiver([{ sizeBytes: 300000, kind: 'file' }], held.receive);
    deliverChunks(channel, 0, 3);
    await flush();
    held.writes[0]!.answer(false);
    await flush();
    expect(record.ends).toEqual([FAILED]);
    expect(held.sinks.map((s) => [s.aborted, s.committed])).toEqual([[1, null]]);
    deliverChunks(channel, 3, 8);
    await flush();
    expect(held.writes).toHaveLength(2);
    expect(channel.log).toEqual([READY, 'start']);
  });
});

describe('manifest rules', () => {
  const file = (sizeBytes: unknown, kind: unknown = 'file') => ({ sizeBytes, kind });
  const text = (overrides: Record<string, unknown>) =>
    JSON.stringify({ bundleId: BUNDLE, caption: '', files: [file(1)], ...overrides });
  const GiB8 = 8 * 1024 ** 3;

  it.each([
    ['a plain bundle', text({})],
    ['ten files', text({ files: Array(10).fill(file(1)) })],
    ['a caption of 2000 units', text({ caption: 'x'.repeat(2000) })],
    ['8 GiB in one file', text({ files: [file(GiB8, 'video')] })],
    ['every kind', text({ files: ['file', 'image', 'video', 'gif'].map((k) => file(5, k)) })],
    ['other keys', text({ extra: true })],
  ])('accepts %s', (_name, manifest) => {
    expect(validateManifest(manifest)).toEqual(JSON.parse(manifest));
  });

  it.each([
    ['no JSON', '{'],
    ['null', 'null'],
    ['a number', '5'],
    ['no caption', JSON.stringify({ bundleId: BUNDLE, files: [file(1)] })],
    ['a caption of 2001 units', text({ caption: 'x'.repeat(2001) })],
    ['an upper-case bundle id', text({ bundleId: BUNDLE.toUpperCase() })],
    ['a bundle id with braces', text({ bundleId: `{${BUNDLE}}` })],
    ['no files', text({ files: [] })],
    ['11 files', text({ files: Array(11).fill(file(1)) })],
    ['files not a list', text({ files: { 0: file(1) } })],
    ['a size of 0', text({ files: [file(0)] })],
    ['a size of 1.5', text({ files: [file(1.5)] })],
    ['a size given as text', text({ files: [file('1')] })],
    ['a size above 8 GiB', text({ files: [file(GiB8 + 1)] })],
    ['a kind "audio"', text({ files: [file(1, 'audio')] })],
    ['a null entry', text({ files: [null] })],
    ['sizes above 8 GiB together', text({ files: [file(GiB8 - 1), file(2)] })],
  ])('refuses %s', (_name, manifest) => {
    expect(() => validateManifest(manifest)).toThrow();
  });

  it('fails a receiver before any storage is opened', async () => {
    const storage = fakeStorage();
    const { channel, record } = lone(receiverPc, { receive: storage.receive });
    await flush();
    channel.deliver(READY);
    channel.deliver(text({ files: Array(11).fill(file(1)) }));
    await flush();
    expect(record.ends).toEqual([FAILED]);
    expect(storage.sinks).toEqual([]);
  });

  it('fails a sender whose sources break the rules before the manifest is sent', async () => {
    const { channel, record } = lone(senderPc, { sources: [fakeSource(1, 0)] });
    await flush();
    channel.deliver(READY);
    await flush();
    expect(channel.log).toEqual([READY]);
    expect(record.ends).toEqual([FAILED]);
  });
});

// A receiver driven frame by frame by the test, as the sender's side of the channel.
async function scriptedReceiver(
  manifestFiles: { sizeBytes: number; kind: string }[],
  receive?: TransferOptions['receive'],
) {
  const storage = fakeStorage();
  const { channel, record, cancel } = lone(receiverPc, { receive: receive ?? storage.receive });
  await flush();
  channel.deliver(READY);
  channel.deliver(JSON.stringify({ bundleId: BUNDLE, caption: '', files: manifestFiles }));
  await flush();
  return { channel, record, storage, cancel };
}

describe('failures', () => {
  it.each([
    ['a text of 16,385 units', 'x'.repeat(16385), 'Unexpected transfer data.'],
    ['a text of 16,384 units', 'x'.repeat(16384), FAILED],
    ['a binary frame above 32,768 bytes', new ArrayBuffer(32769), 'Unexpected transfer data.'],
    ['a typed array', new Uint8Array(4), 'Unexpected transfer data.'],
  ])('a receiver given %s as the readiness ends with its text', async (_name, frame, text) => {
    const { channel, record } = lone(receiverPc, { receive: fakeStorage().receive });
    await flush();
    channel.deliver(frame);
    await flush();
    // A long text is taken into the inbox and then fails as the wrong readiness.
    expect(record.ends).toEqual([text]);
  });

  it('refuses a binary frame on the sending side', async () => {
    const { channel, record } = lone(senderPc, { sources: [fakeSource(1, 4)] });
    channel.deliver(new ArrayBuffer(1));
    await flush();
    expect(record.ends).toEqual(['Unexpected transfer data.']);
  });

  it('refuses an eleventh unconsumed frame', async () => {
    const check = heldCheck();
    const { channel, record } = lone(senderPc, { sources: [fakeSource(1, 4)], verify: check.verify });
    for (let i = 0; i < 10; i++) channel.deliver(READY);
    await flush();
    expect(record.ends).toEqual([]);
    channel.deliver(READY);
    await flush();
    expect(record.ends).toEqual(['Unexpected transfer data.']);
    check.answer(true);
    await flush();
    expect(record.ends).toHaveLength(1);
    expect(channel.log).toEqual([]);
  });

  it('fails and aborts the item on a chunk one byte short', async () => {
    const { channel, record, storage } = await scriptedReceiver([{ sizeBytes: 40000, kind: 'file' }]);
    expect(channel.log).toEqual([READY, 'start']);
    channel.deliver(bytesAt(1, 0, 32767).buffer);
    await flush();
    expect(record.ends).toEqual([FAILED]);
    expect(storage.sinks[0]?.aborted).toBe(1);
    expect(storage.sinks[0]?.writes).toEqual([]);
  });

  it('fails on a wrong digest without committing, and aborts the item', async () => {
    const { channel, record, storage } = await scriptedReceiver([{ sizeBytes: 3, kind: 'file' }]);
    channel.deliver(bytesAt(1, 0, 3).buffer);
    await flush();
    expect(channel.log).toEqual([READY, 'start', 'written:3']);
    channel.deliver(digestOf(2, 3));
    await flush();
    expect(record.ends).toEqual([FAILED]);
    expect(storage.sinks[0]?.committed).toBeNull();
    expect(storage.sinks[0]?.aborted).toBe(1);
  });

  it.each([
    ['in upper case', digestOf(1, 3).toUpperCase()],
    ['one digit short', digestOf(1, 3).slice(1)],
    ['as a binary frame', new TextEncoder().encode(digestOf(1, 3)).buffer],
  ])('fails on a digest %s without asking storage to finish', async (_name, frame) => {
    const { channel, record, storage } = await scriptedReceiver([{ sizeBytes: 3, kind: 'file' }]);
    const sink = storage.sinks;
    channel.deliver(bytesAt(1, 0, 3).buffer);
    await flush();
    let finishes = 0;
    const commit = sink[0]!.commit;
    sink[0]!.commit = (digest) => {
      finishes++;
      return commit(digest);
    };
    channel.deliver(frame);
    await flush();
    expect(record.ends).toEqual([FAILED]);
    expect([finishes, sink[0]?.aborted]).toEqual([0, 1]);
  });

  it('keeps committed files and aborts the one that fails to commit', async () => {
    const storage = fakeStorage();
    let opened = 0;
    const receive = async (request: Parameters<typeof storage.receive>[0]): Promise<ReceiveSink> => {
      const sink = await storage.receive(request);
      if (++opened === 2) sink.commit = () => Promise.reject(new Error('Incomplete transfer.'));
      return sink;
    };
    const { b, receiver } = pair([fakeSource(1, 5), fakeSource(2, 6)], '', { receive });
    await flush(40);
    expect(b.log.at(-1)).toBe('written:6');
    expect(receiver.ends).toEqual([FAILED]);
    expect(storage.sinks.map((s) => [s.committed !== null, s.aborted])).toEqual([
      [true, 0],
      [false, 1],
    ]);
  });

  it('aborts an item whose storage opens after the run was cancelled', async () => {
    const storage = fakeStorage();
    let opened: (sink: ReceiveSink) => void = () => {};
    const receive = (request: Parameters<typeof storage.receive>[0]) => {
      void storage.receive(request).then((sink) => (pendingSink = sink));
      return new Promise<ReceiveSink>((resolve) => (opened = resolve));
    };
    let pendingSink: ReceiveSink | null = null;
    const { channel, record, cancel } = await scriptedReceiver([{ sizeBytes: 3, kind: 'file' }], receive);
    cancel();
    expect(record.ends).toEqual(['Transfer cancelled.']);
    opened(pendingSink!);
    await flush();
    expect(storage.sinks[0]?.aborted).toBe(1);
    expect(channel.log).toEqual([READY]);
  });

  it('a sender reads the next batch while it waits for the acknowledgement, and no further', async () => {
    const channel = new FakeChannel();
    const record = side();
    const source = fakeSource(5, 20 * 32768);
    start(channel, senderPc, options(record, { sources: [source], bundleId: BUNDLE }), record);
    channel.open();
    channel.deliver(READY);
    await flush();
    channel.deliver('start');
    await flush();
    // Two chunks to a read.
    const offsets = (count: number) => Array.from({ length: count }, (_, i) => [i * 65536, 65536]);
    expect(channel.log.slice(2)).toEqual(Array(8).fill(32768));
    expect(source.reads).toEqual(offsets(8));
    channel.deliver('written:262144');
    await flush();
    expect(channel.log.slice(2)).toEqual(Array(16).fill(32768));
    expect(source.reads).toEqual(offsets(10));
    expect(record.ends).toEqual([]);
  });

  it.each([
    ['one byte short', async () => new Uint8Array(3)],
    ['one byte long', async () => new Uint8Array(5)],
    ['an ArrayBuffer', async () => new ArrayBuffer(4) as unknown as Uint8Array],
    ['a failure', () => Promise.reject(new Error('Source read failed.'))],
  ])('a sender whose chunk read answers %s fails before sending it', async (_name, read) => {
    const { channel, record } = lone(senderPc, { sources: [{ sizeBytes: 4, kind: 'file', read }] });
    channel.deliver(READY);
    await flush();
    channel.deliver('start');
    await flush();
    expect(record.ends).toEqual([FAILED]);
    expect(channel.log).toEqual([READY, expect.stringContaining('"files"')]);
  });

  it.each([
    [524288, undefined],
    [524289, FAILED],
  ])('a sender with %d bytes buffered ends with %s', async (buffered, text) => {
    const { channel: a, record } = lone(senderPc, { sources: [fakeSource(1, 4)] });
    a.bufferedAmount = buffered;
    a.deliver(READY);
    await flush();
    a.deliver('start');
    await flush();
    expect(record.ends).toEqual(text ? [text] : []);
    expect(a.log.includes(4)).toBe(!text);
  });

  it.each([
    ['a declined device check', async () => false, 'Connection declined.'],
    ['a device check that throws', async () => Promise.reject(new Error('Invalid device fingerprints')), FAILED],
  ])('%s ends the run with its text', async (_name, verify, text) => {
    const { channel, record } = lone(senderPc, { sources: [fakeSource(1, 4)], verify });
    await flush();
    expect(record.ends).toEqual([text]);
    expect(channel.log).toEqual([]);
  });

  it.each([
    [
      'equal fingerprints',
      { localDescription: { sdp: sdpWith(SENDER_FP) }, remoteDescription: { sdp: sdpWith(SENDER_FP) } },
    ],
    ['no remote description', { localDescription: { sdp: sdpWith(SENDER_FP) }, remoteDescription: null }],
  ])('fails with %s', async (_name, pc) => {
    // The real device check refuses a pair of equal fingerprints.
    const verify = async (pair: string) => {
      const [x, y] = pair.split('\n');
      if (x === y) throw new Error('Invalid device fingerprints');
      return true;
    };
    const { record } = lone(pc as unknown as RTCPeerConnection, { sources: [], verify });
    await flush();
    expect(record.ends).toEqual([FAILED]);
  });

  it('ends with "Transfer interrupted." when the channel closes, and stops only once', async () => {
    const { channel, record, cancel } = lone(senderPc, { sources: [fakeSource(1, 4)] });
    channel.readyState = 'closed';
    channel.dispatchEvent(new Event('close'));
    cancel();
    channel.dispatchEvent(new Event('error'));
    await flush();
    expect(record.ends).toEqual(['Transfer interrupted.']);
  });

  it('ends with "Transfer interrupted." when the peer is closing the channel before its close event', async () => {
    const { channel, record } = lone(senderPc, { sources: [fakeSource(1, 4)] });
    await flush();
    channel.readyState = 'closing';
    channel.dispatchEvent(new MessageEvent('message', { data: READY }));
    await flush();
    expect(record.ends).toEqual(['Transfer interrupted.']);
  });

  it('starts only once the channel opens', async () => {
    const { channel, record } = lone(senderPc, { sources: [fakeSource(1, 4)] }, false);
    await flush();
    expect(record.opened).toBe(0);
    expect(channel.binaryType).toBe('arraybuffer');
    channel.open();
    channel.dispatchEvent(new Event('open'));
    expect(record.opened).toBe(1);
  });
});

// Storage as the native side keeps it: an item stays in progress until a finish keeps it or an
// abort removes it, and each call answers only when the test lets it, in the order it chooses.
function racingStorage(finishFails = false) {
  type Call = { name: 'finish' | 'abort'; run: () => void };
  const items = new Map<number, 'receiving' | 'kept'>();
  const pending: Call[] = [];
  const call = (name: Call['name'], act: () => boolean) =>
    new Promise<void>((resolve, reject) =>
      pending.push({
        name,
        run: () => (act() ? resolve() : reject(new Error('Could not access Brindlecap storage.'))),
      }),
    );
  const receive = async (): Promise<ReceiveSink> => {
    const id = items.size + 1;
    items.set(id, 'receiving');
    return {
      write: async () => {},
      commit: () =>
        call('finish', () => {
          if (finishFails || items.get(id) !== 'receiving') {
            items.delete(id);
            return false;
          }
          items.set(id, 'kept');
          return true;
        }),
      abort: () =>
        call('abort', () => {
          if (items.get(id) === 'receiving') items.delete(id);
          return true;
        }),
    };
  };
  // Answers every call made so far and any it leads to, those named first before the others.
  const settle = async (first: Call['name']) => {
    for (;;) {
      await flush();
      const at = pending.findIndex((c) => c.name === first);
      const [next] = pending.splice(at >= 0 ? at : 0, 1);
      if (!next) return;
      next.run();
    }
  };
  const kept = () => [...items.values()].filter((state) => state === 'kept').length;
  return { items, pending, receive, settle, kept };
}

describe('a stop while storage finishes a file', () => {
  const DIGEST = digestOf(1, 3);

  async function finishing(storage: ReturnType<typeof racingStorage>, files = 1) {
    const manifest = Array.from({ length: files }, () => ({ sizeBytes: 3, kind: 'file' }));
    const run = await scriptedReceiver(manifest, storage.receive);
    run.channel.deliver(bytesAt(1, 0, 3).buffer);
    await flush();
    run.channel.deliver(DIGEST);
    await flush();
    expect(storage.pending.map((c) => c.name)).toEqual(['finish']);
    return run;
  }

  it.each(['finish', 'abort'] as const)(
    'keeps the file, confirms it and shows it received when storage answers the %s first',
    async (first) => {
      const storage = racingStorage();
      const { channel, record, cancel } = await finishing(storage);
      cancel();
      await storage.settle(first);
      expect(storage.kept()).toBe(1);
      expect(channel.log).toEqual([READY, 'start', 'written:3', `verified:${DIGEST}`]);
      expect(record.completed).toEqual(['received']);
      expect(record.shown.at(-1)).toBe('Received · SHA-256 verified');
      // It lingers, so that "verified:" reaches the sender, and ends without a text.
      expect(record.ends).toEqual([]);
      channel.close();
      expect(record.ends).toEqual([undefined]);
    },
  );

  it('keeps the file and shows it received when the channel closed during the finish', async () => {
    const storage = racingStorage();
    const { channel, record } = await finishing(storage);
    channel.close();
    await storage.settle('finish');
    expect(storage.kept()).toBe(1);
    expect(channel.log).toEqual([READY, 'start', 'written:3']);
    expect(record.completed).toEqual(['received']);
    expect(record.ends).toEqual([undefined]);
  });

  it('removes the file and ends with the stop text when the finish fails', async () => {
    const storage = racingStorage(true);
    const { channel, record, cancel } = await finishing(storage);
    cancel();
    await storage.settle('finish');
    expect(storage.items.size).toBe(0);
    expect(channel.log).toEqual([READY, 'start', 'written:3']);
    expect(record.completed).toEqual([]);
    expect(record.ends).toEqual(['Transfer cancelled.']);
  });

  it('keeps and confirms the file being finished, then ends before the next one', async () => {
    const storage = racingStorage();
    const { channel, record, cancel } = await finishing(storage, 2);
    cancel();
    await storage.settle('finish');
    expect([storage.kept(), storage.items.size]).toEqual([1, 1]);
    expect(channel.log).toEqual([READY, 'start', 'written:3', `verified:${DIGEST}`]);
    expect(record.completed).toEqual([]);
    expect(record.ends).toEqual(['Transfer cancelled.']);
  });
});

describe('the timer', () => {
  it('ends a run without the peer readiness after 180 s', async () => {
    const { record } = lone(senderPc, { sources: [fakeSource(1, 4)] });
    await vi.advanceTimersByTimeAsync(179_999);
    expect(record.ends).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(record.ends).toEqual(['Transfer timed out.']);
  });

  it('is armed to 180 s again once the device check passed', async () => {
    const check = heldCheck();
    const { record } = lone(senderPc, { sources: [fakeSource(1, 4)], verify: check.verify });
    await vi.advanceTimersByTimeAsync(100_000);
    check.answer(true);
    await vi.advanceTimersByTimeAsync(179_999);
    expect(record.ends).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(record.ends).toEqual(['Transfer timed out.']);
  });

  it('gives 60 s after each frame taken', async () => {
    const { channel, record } = lone(senderPc, { sources: [fakeSource(1, 4)] });
    await vi.advanceTimersByTimeAsync(10_000);
    channel.deliver(READY);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(record.ends).toEqual([]);
    channel.deliver('start');
    await vi.advanceTimersByTimeAsync(59_999);
    expect(record.ends).toEqual([]);
    expect(channel.log).toEqual([READY, expect.stringContaining('"files"'), 4]);
    await vi.advanceTimersByTimeAsync(1);
    expect(record.ends).toEqual(['Transfer timed out.']);
  });

  it('lets a completed receiver linger 5 s and end without a text', async () => {
    const { channel, record } = await scriptedReceiver([{ sizeBytes: 2, kind: 'file' }]);
    channel.deliver(bytesAt(1, 0, 2).buffer);
    await flush();
    channel.deliver(digestOf(1, 2));
    await flush();
    expect(channel.log.at(-1)).toBe(`verified:${digestOf(1, 2)}`);
    expect(record.shown.at(-1)).toBe('Received · SHA-256 verified');
    await vi.advanceTimersByTimeAsync(4_999);
    expect(record.ends).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(record.ends).toEqual([undefined]);
    expect(record.shown.at(-1)).toBe('Received · SHA-256 verified');
  });
});

it('leaves no timer behind a receiver stopped while it reports completion', async () => {
  const { channel, record, cancel } = lone(receiverPc, { receive: fakeStorage().receive, completed: () => cancel() });
  await flush();
  channel.deliver(READY);
  channel.deliver(JSON.stringify({ bundleId: BUNDLE, caption: '', files: [{ sizeBytes: 2, kind: 'file' }] }));
  await flush();
  channel.deliver(bytesAt(1, 0, 2).buffer);
  await flush();
  channel.deliver(digestOf(1, 2));
  await flush();
  expect(record.ends).toEqual([undefined]);
  expect(vi.getTimerCount()).toBe(0);
});

describe('sdpFingerprint', () => {
  const line = (fp: string) => `v=0\r\na=fingerprint:sha-256 ${fp}\r\n`;
  it.each([
    ['lower case', line(SENDER_FP.toLowerCase()), SENDER_FP],
    ['upper case', line(SENDER_FP), SENDER_FP],
    ['attribute in another case, line feeds only', `v=0\nA=FINGERPRINT:SHA-256 ${SENDER_FP}\n`, SENDER_FP],
  ])('reads %s', (_name, sdp, expected) => {
    expect(sdpFingerprint({ sdp })).toBe(expected);
  });

  it.each([
    ['no description', null],
    ['no fingerprint', { sdp: 'v=0\r\n' }],
    ['two fingerprint lines', { sdp: line(SENDER_FP) + line(SENDER_FP) }],
    ['a SHA-1 fingerprint', { sdp: `a=fingerprint:sha-1 ${SENDER_FP.slice(0, 59)}\r\n` }],
    ['31 bytes', { sdp: line(SENDER_FP.slice(3)) }],
    ['a trailing space', { sdp: line(`${SENDER_FP} `) }],
  ])('refuses %s', (_name, description) => {
    expect(() => sdpFingerprint(description)).toThrow();
  });
});
