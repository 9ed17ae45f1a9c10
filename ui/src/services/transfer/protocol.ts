// The direct-transfer protocol: one bundle of files over one open data channel, chunk by chunk,
// acknowledged every eight chunks and confirmed by the SHA-256 of each file. Both sides run
// `runFileTransfer`; the side whose options carry `sources` sends. Nothing here touches the DOM.
import type { MediaKind } from '../../base/commands.ts';
import { createSha256 } from './sha256.ts';

export interface TransferSource {
  sizeBytes: number;
  kind: MediaKind;
  read(offset: number, length: number): Promise<Uint8Array>;
}

export interface ReceiveSink {
  write(bytes: Uint8Array): Promise<void>;
  commit(digest: string): Promise<void>;
  abort(): Promise<void>;
}

export interface ReceiveRequest {
  kind: MediaKind;
  sizeBytes: number;
  caption: string;
  bundleId: string;
}

export interface TransferOptions {
  verify?: (pair: string) => Promise<boolean>;
  progress?: (done: number, total: number) => void;
  receive?: (file: ReceiveRequest) => Promise<ReceiveSink>;
  completed?: (kind: 'sent' | 'received') => void;
  sources?: TransferSource[];
  caption?: string;
  bundleId?: string;
  groupId?: string;
  context?: [string, string, string];
}

export interface ManifestFile {
  sizeBytes: number;
  kind: MediaKind;
}

export interface Manifest {
  bundleId: string;
  caption: string;
  files: ManifestFile[];
}

// What the run needs of the data channel; an RTCDataChannel is one.
export interface TransferChannel {
  binaryType: BinaryType;
  readonly readyState: RTCDataChannelState;
  readonly bufferedAmount: number;
  send(data: string): void;
  send(data: ArrayBuffer): void;
  addEventListener(
    type: 'open' | 'message' | 'error' | 'close',
    listener: (event: Event) => void,
    options?: AddEventListenerOptions,
  ): void;
}

// The run reads only the two descriptions of the peer connection.
export type DescribedConnection = Pick<RTCPeerConnection, 'localDescription' | 'remoteDescription'>;

export const CHANNEL_LABEL = 'brindlecap-local-files-v1';
export const CHUNK_BYTES = 32768;
const CHUNKS_PER_BATCH = 8;
// Two batches: a channel that holds more is not draining.
const MAX_BUFFERED = CHUNK_BYTES * CHUNKS_PER_BATCH * 2;
// Chunk reads the sender keeps under way: one batch, so the next batch is read while the peer
// writes this one and acknowledges it.
const READS_AHEAD = CHUNKS_PER_BATCH;
export const MAX_BUNDLE_BYTES = 8 * 1024 ** 3;
const MAX_FILES = 10;
const MAX_CAPTION = 2000;
const MAX_INBOX = 10;
const MAX_TEXT = 16384;
const START_MS = 180_000;
const FRAME_MS = 60_000;
const LINGER_MS = 5_000;
const PROGRESS_MS = 200;

const KINDS: readonly string[] = ['file', 'image', 'video', 'gif'];
const BUNDLE_ID = /^[a-f0-9]{8}(?:-[a-f0-9]{4}){3}-[a-f0-9]{12}$/;
const FINGERPRINT_LINE = /^a=fingerprint:sha-256 (?:[0-9a-f]{2}:){31}[0-9a-f]{2}$/i;

const FAILED = 'Transfer failed. Check file access and integrity.';

// The parsed manifest, or a throw naming the first broken rule.
export function validateManifest(text: string): Manifest {
  const value: unknown = JSON.parse(text);
  if (value === null || value === undefined) throw new Error('Empty manifest');
  const manifest = value as Record<string, unknown>;
  const { caption, bundleId, files } = manifest;
  if (typeof caption !== 'string' || caption.length > MAX_CAPTION) throw new Error('Invalid caption');
  if (typeof bundleId !== 'string' || !BUNDLE_ID.test(bundleId)) throw new Error('Invalid bundle id');
  if (!Array.isArray(files) || files.length < 1 || files.length > MAX_FILES) throw new Error('Invalid file list');
  let total = 0;
  for (const entry of files as unknown[]) {
    const file = (entry ?? {}) as Record<string, unknown>;
    const size = file.sizeBytes;
    if (typeof size !== 'number' || !Number.isSafeInteger(size) || size < 1 || size > MAX_BUNDLE_BYTES)
      throw new Error('Invalid file size');
    if (typeof file.kind !== 'string' || !KINDS.includes(file.kind)) throw new Error('Invalid file kind');
    total += size;
    if (total > MAX_BUNDLE_BYTES) throw new Error('Bundle too large');
  }
  return value as Manifest;
}

// The one SHA-256 certificate fingerprint of a session description, upper-cased.
export function sdpFingerprint(description: { sdp?: string } | null | undefined): string {
  if (!description || typeof description.sdp !== 'string') throw new Error('Missing session description');
  const lines = description.sdp.split(/\r?\n/).filter((line) => /^a=fingerprint:/i.test(line));
  const line = lines[0];
  if (lines.length !== 1 || line === undefined || !FINGERPRINT_LINE.test(line))
    throw new Error('Invalid certificate fingerprint');
  return line.slice(line.indexOf(' ') + 1).toUpperCase();
}

type Frame = string | ArrayBuffer;

// The chunks of one file in order, each read started up to READS_AHEAD chunks before it is taken.
class ChunkReader {
  private readonly reads: Promise<Uint8Array>[] = [];
  private offset = 0;

  constructor(
    private readonly source: TransferSource,
    private readonly sizeBytes: number,
  ) {}

  take(): Promise<Uint8Array> {
    this.fill();
    const read = this.reads.shift();
    this.fill();
    return read ?? Promise.reject(new Error('No chunk left'));
  }

  private fill(): void {
    while (this.reads.length < READS_AHEAD && this.offset < this.sizeBytes) {
      const offset = this.offset;
      const length = Math.min(CHUNK_BYTES, this.sizeBytes - offset);
      const read = Promise.resolve().then(() => this.source.read(offset, length));
      // A read the run no longer takes (it stopped) fails quietly.
      read.catch(() => {});
      this.reads.push(read);
      this.offset += length;
    }
  }
}

class TransferRun {
  private started = false;
  private stopped = false;
  private completed = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private readonly inbox: Frame[] = [];
  private waiter: (() => void) | null = null;
  private sink: ReceiveSink | null = null;
  private readonly listeners = new AbortController();
  private readonly sending: boolean;

  constructor(
    private readonly channel: TransferChannel,
    private readonly pc: DescribedConnection,
    private readonly options: TransferOptions,
    private readonly show: (text: string) => void,
    private readonly end: (text?: string) => void,
    private readonly opened: () => void,
  ) {
    this.sending = options.sources !== undefined;
  }

  install(): void {
    const { channel } = this;
    const signal = this.listeners.signal;
    channel.binaryType = 'arraybuffer';
    channel.addEventListener('open', () => this.begin(), { signal });
    channel.addEventListener('message', (event) => this.accept((event as MessageEvent<unknown>).data), {
      signal,
    });
    channel.addEventListener('error', () => this.stop('Transfer interrupted.'), { signal });
    channel.addEventListener('close', () => this.stop('Transfer interrupted.'), { signal });
    if (channel.readyState === 'open') this.begin();
  }

  // Effective once; the first cause wins. After completion no text is given.
  stop(text?: string): void {
    if (this.stopped) return;
    this.stopped = true;
    clearTimeout(this.timer);
    this.listeners.abort();
    this.wake();
    this.inbox.length = 0;
    const sink = this.sink;
    this.sink = null;
    if (sink) abortQuietly(sink);
    this.end(this.completed ? undefined : text);
  }

  private begin(): void {
    if (this.started || this.stopped) return;
    this.started = true;
    // A channel the peer is closing fails the next step before its close event arrives: that is
    // an interruption, not a failure of the files.
    this.run().catch(() => this.stop(this.channel.readyState === 'open' ? FAILED : 'Transfer interrupted.'));
  }

  private accept(data: unknown): void {
    if (this.stopped) return;
    const fits =
      typeof data === 'string'
        ? data.length <= MAX_TEXT
        : !this.sending && data instanceof ArrayBuffer && data.byteLength <= CHUNK_BYTES;
    if (!fits || this.inbox.length >= MAX_INBOX) {
      this.stop('Unexpected transfer data.');
      return;
    }
    this.inbox.push(data as Frame);
    this.wake();
  }

  // A stopped run arms nothing: its timer ended with it.
  private arm(ms: number): void {
    if (this.stopped) return;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.stop('Transfer timed out.'), ms);
  }

  private wake(): void {
    const waiter = this.waiter;
    this.waiter = null;
    waiter?.();
  }

  private ensureRunning(): void {
    if (this.stopped || this.channel.readyState !== 'open') throw new Error('The transfer is not running');
  }

  private async next(): Promise<Frame> {
    this.ensureRunning();
    while (this.inbox.length === 0) {
      await new Promise<void>((resolve) => {
        this.waiter = resolve;
      });
      this.ensureRunning();
    }
    this.arm(FRAME_MS);
    return this.inbox.shift()!;
  }

  private async nextText(): Promise<string> {
    const frame = await this.next();
    if (typeof frame !== 'string') throw new Error('Expected a text frame');
    return frame;
  }

  private async expect(text: string): Promise<void> {
    if ((await this.next()) !== text) throw new Error('Unexpected frame');
  }

  private send(data: Frame): void {
    this.ensureRunning();
    if (typeof data === 'string') this.channel.send(data);
    else this.channel.send(data);
  }

  private async run(): Promise<void> {
    this.opened();
    this.arm(START_MS);
    const local = sdpFingerprint(this.pc.localDescription);
    const remote = sdpFingerprint(this.pc.remoteDescription);
    // The sender's fingerprint first, on both sides.
    const pair = this.sending ? `${local}\n${remote}` : `${remote}\n${local}`;
    this.show('Checking the direct connection…');
    const { verify, context } = this.options;
    if (!verify) throw new Error('No device check');
    if (!(await verify(pair))) {
      this.stop('Connection declined.');
      return;
    }
    this.ensureRunning();
    this.arm(START_MS);

    // Both sides build it from their own view of who sends to whom in which chat.
    if (!context) throw new Error('No transfer context');
    const readiness = JSON.stringify(['ready', context[0], context[1], context[2]]);
    this.send(readiness);
    await this.expect(readiness);

    const manifest = this.sending ? this.sendManifest() : validateManifest(await this.nextText());
    const total = manifest.files.reduce((sum, file) => sum + file.sizeBytes, 0);
    const progress = this.options.progress;
    progress?.(0, total);
    let reported = performance.now();

    let finished = 0;
    for (const [index, file] of manifest.files.entries()) {
      const source = this.options.sources?.[index];
      let sink: ReceiveSink | null = null;
      if (this.sending) {
        await this.expect('start');
      } else {
        const receive = this.options.receive;
        if (!receive) throw new Error('No receiving storage');
        const request: ReceiveRequest = {
          kind: file.kind,
          sizeBytes: file.sizeBytes,
          caption: manifest.caption,
          bundleId: manifest.bundleId,
        };
        sink = await receive(request);
        if (this.stopped) {
          abortQuietly(sink);
          return;
        }
        this.sink = sink;
        this.send('start');
      }

      const hash = createSha256();
      const reader = this.sending && source ? new ChunkReader(source, file.sizeBytes) : null;
      let count = 0;
      while (count < file.sizeBytes) {
        for (let i = 0; i < CHUNKS_PER_BATCH && count < file.sizeBytes; i++) {
          const length = Math.min(CHUNK_BYTES, file.sizeBytes - count);
          if (this.sending) {
            if (!reader) throw new Error('No source');
            const bytes = await reader.take();
            if (!(bytes instanceof Uint8Array) || bytes.length !== length) throw new Error('Short chunk read');
            // No waiting for the buffer to drain: acknowledgements already bound it.
            if (this.channel.bufferedAmount > MAX_BUFFERED) throw new Error('The channel does not drain');
            hash.update(bytes);
            this.send(bytes.slice().buffer);
          } else {
            const frame = await this.next();
            if (!(frame instanceof ArrayBuffer) || frame.byteLength !== length) throw new Error('Wrong chunk');
            const bytes = new Uint8Array(frame);
            hash.update(bytes);
            if (!sink) throw new Error('No open item');
            await sink.write(bytes);
          }
          count += length;
        }
        if (this.sending) await this.expect(`written:${count}`);
        else this.send(`written:${count}`);
        const done = finished + count;
        const now = performance.now();
        if (now - reported >= PROGRESS_MS || done === total) {
          progress?.(done, total);
          reported = now;
        }
      }

      const digest = hash.hex();
      if (this.sending) {
        this.send(digest);
        await this.expect(`verified:${digest}`);
      } else {
        await this.expect(digest);
        this.ensureRunning();
        if (!sink) throw new Error('No open item');
        await sink.commit(digest);
        this.sink = null;
        this.send(`verified:${digest}`);
      }
      finished += file.sizeBytes;
    }

    this.completed = true;
    this.options.completed?.(this.sending ? 'sent' : 'received');
    this.show(this.sending ? 'Sent · SHA-256 verified' : 'Received · SHA-256 verified');
    // The receiver lingers until the sender closes the channel, or 5 s.
    if (this.sending) this.stop();
    else this.arm(LINGER_MS);
  }

  private sendManifest(): Manifest {
    const sources = this.options.sources ?? [];
    const text = JSON.stringify({
      bundleId: this.options.bundleId ?? crypto.randomUUID(),
      caption: this.options.caption ?? '',
      files: sources.map((source) => ({ sizeBytes: source.sizeBytes, kind: source.kind })),
    });
    // An invalid bundle fails here, before anything is sent.
    const manifest = validateManifest(text);
    this.send(text);
    return manifest;
  }
}

function abortQuietly(sink: ReceiveSink): void {
  try {
    sink.abort().catch(() => {});
  } catch {
    // The item is gone either way.
  }
}

// Runs one bundle over `channel`; answers the cancel function. `end` is called once, with the
// failure text or with none after completion.
export function runFileTransfer(
  channel: TransferChannel,
  pc: DescribedConnection,
  options: TransferOptions,
  show: (text: string) => void,
  end: (text?: string) => void,
  opened: () => void,
): () => void {
  const run = new TransferRun(channel, pc, options, show, end, opened);
  run.install();
  return () => run.stop('Transfer cancelled.');
}
