// Fakes for the transfer tests: a data channel that records what was sent, sources and sinks
// that record what the run asked of the native side, and linked channel pairs.
import { createHash } from 'node:crypto';
import type {
  ReceiveRequest,
  ReceiveSink,
  TransferChannel,
  TransferOptions,
  TransferSource,
} from '../src/services/transfer/protocol.ts';

export type Frame = string | ArrayBuffer;

export const SENDER_FP = Array.from({ length: 32 }, (_, i) => (i + 16).toString(16).toUpperCase()).join(':');
export const RECEIVER_FP = Array.from({ length: 32 }, (_, i) => (255 - i).toString(16).toUpperCase()).join(':');

export function sdpWith(fingerprint: string): string {
  return [
    'v=0',
    'o=- 1 2 IN IP4 127.0.0.1',
    's=-',
    't=0 0',
    'm=application 9 UDP/DTLS/SCTP webrtc-datachannel',
    'c=IN IP4 0.0.0.0',
    `a=fingerprint:sha-256 ${fingerprint.toLowerCase()}`,
    'a=sctp-port:5000',
    '',
  ].join('\r\n');
}

export const senderPc = {
  localDescription: { type: 'offer', sdp: sdpWith(SENDER_FP) },
  remoteDescription: { type: 'answer', sdp: sdpWith(RECEIVER_FP) },
} as unknown as RTCPeerConnection;
export const receiverPc = {
  localDescription: { type: 'answer', sdp: sdpWith(RECEIVER_FP) },
  remoteDescription: { type: 'offer', sdp: sdpWith(SENDER_FP) },
} as unknown as RTCPeerConnection;

export class FakeChannel extends EventTarget implements TransferChannel {
  binaryType: BinaryType = 'blob';
  readyState: RTCDataChannelState = 'connecting';
  bufferedAmount = 0;
  readonly sent: Frame[] = [];
  // The other end, when linked.
  peer: FakeChannel | null = null;
  // Both ends of a linked pair write every frame sent here, in the order sent, with the name of
  // the end that sent it.
  wire: { from: string; frame: Frame }[] | null = null;
  name = '';

  send(data: string): void;
  send(data: ArrayBuffer): void;
  send(data: Frame): void {
    if (this.readyState !== 'open') throw new Error('InvalidStateError');
    this.sent.push(data);
    this.wire?.push({ from: this.name, frame: data });
    const peer = this.peer;
    if (peer) queueMicrotask(() => peer.deliver(data));
  }

  open(): void {
    this.readyState = 'open';
    this.dispatchEvent(new Event('open'));
  }

  deliver(data: unknown): void {
    if (this.readyState !== 'open') return;
    this.dispatchEvent(Object.assign(new Event('message'), { data }));
  }

  close(): void {
    if (this.readyState === 'closed') return;
    this.readyState = 'closed';
    this.dispatchEvent(new Event('close'));
    const peer = this.peer;
    if (peer) queueMicrotask(() => peer.close());
  }

  // What was sent, with binary frames written as their length.
  get log(): (string | number)[] {
    return this.sent.map((frame) => (typeof frame === 'string' ? frame : frame.byteLength));
  }
}

export function linkedChannels(): [FakeChannel, FakeChannel] {
  const a = new FakeChannel();
  const b = new FakeChannel();
  a.peer = b;
  b.peer = a;
  a.name = 'sender';
  b.name = 'receiver';
  a.wire = b.wire = [];
  return [a, b];
}

// Deterministic bytes for each offset of each file; no two chunks of a file below 8 MiB alike.
export function bytesAt(seed: number, offset: number, length: number): Uint8Array {
  const out = new Uint8Array(length);
  for (let i = 0; i < length; i++) {
    const n = offset + i;
    out[i] = (n * 31 + seed * 17 + (n >>> 8) * 7 + (n >>> 15) * 101) & 255;
  }
  return out;
}

export function digestOf(seed: number, size: number): string {
  return createHash('sha256')
    .update(bytesAt(seed, 0, size))
    .digest('hex');
}

export interface RecordedSource extends TransferSource {
  reads: [number, number][];
}

export function fakeSource(seed: number, sizeBytes: number, kind: TransferSource['kind'] = 'file'): RecordedSource {
  const reads: [number, number][] = [];
  return {
    sizeBytes,
    kind,
    reads,
    read: async (offset, length) => {
      reads.push([offset, length]);
      return bytesAt(seed, offset, length);
    },
  };
}

export interface RecordedSink extends ReceiveSink {
  request: ReceiveRequest;
  writes: number[];
  hash: ReturnType<typeof createHash>;
  committed: string | null;
  aborted: number;
}

// The receiving side's storage: one recorded sink per file.
export function fakeStorage() {
  const sinks: RecordedSink[] = [];
  const receive = async (request: ReceiveRequest): Promise<ReceiveSink> => {
    const sink: RecordedSink = {
      request,
      writes: [],
      hash: createHash('sha256'),
      committed: null,
      aborted: 0,
      write: async (bytes) => {
        sink.writes.push(bytes.length);
        sink.hash.update(bytes);
      },
      // As storage does, the digest must be that of the bytes written.
      commit: async (digest) => {
        if (digest !== sink.hash.copy().digest('hex'))
          throw new Error('Transfer failed. Check file access and integrity.');
        sink.committed = digest;
      },
      abort: async () => {
        sink.aborted++;
      },
    };
    sinks.push(sink);
    return sink;
  };
  return { sinks, receive };
}

export interface Side {
  shown: string[];
  ends: (string | undefined)[];
  opened: number;
  completed: string[];
  progress: [number, number][];
  pairs: string[];
}

export function side(): Side {
  return { shown: [], ends: [], opened: 0, completed: [], progress: [], pairs: [] };
}

export function options(record: Side, extra: TransferOptions): TransferOptions {
  return {
    verify: async (pair) => {
      record.pairs.push(pair);
      return true;
    },
    progress: (done, total) => record.progress.push([done, total]),
    completed: (kind) => record.completed.push(kind),
    context: ['alice', 'bob', ''],
    ...extra,
  };
}

// Lets every pending promise and queued delivery run (the timers stay fake).
export async function flush(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise<void>((resolve) => setImmediate(resolve));
}
