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
// Chunks the sender keeps read ahead of its sends: one batch, so the next batch is read while the
// peer writes this one and acknowledges it. Reads only: nothing is sent ahead of the
// acknowledgement, so the channel never holds more than one batch.
const READ_AHEAD = CHUNKS_PER_BATCH;
// The native side reads up to 64 KiB a call: two chunks make one read.
const READ_BYTES = 2 * CHUNK_BYTES;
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
const DIGEST = /^[0-9a-f]{64}$/;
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

// The chunks of one file in order, read up to READ_AHEAD chunks before they are taken. `fill`
// starts the reads; the sender calls it once a batch is sent, so no read's start delays a send.
class ChunkReader {
  private readonly chunks: Promise<Uint8Array>[] = [];
  private offset = 0;

  constructor(
    private readonly source: TransferSource,
    private readonly sizeBytes: number,
  ) {}

  take(): Promise<Uint8Array> {
    if (this.chunks.length === 0) this.fill();
    return this.chunks.shift() ?? Promise.reject(new Error('No chunk left'));
  }

  fill(): void {
    while (this.chunks.length < READ_AHEAD && this.offset < this.sizeBytes) {
      const offset = this.offset;
      const length = Math.min(READ_BYTES, this.sizeBytes - offset);
      // Started here and now, before the sender goes on to hash what it sent.
      let started: Promise<Uint8Array>;
      try {
        started = this.source.read(offset, length);
      } catch (error) {
        started = Promise.reject(error);
      }
      const read = Promise.resolve(started).then((bytes) => {
        if (!(bytes instanceof Uint8Array) || bytes.length !== length) throw new Error('Short chunk read');
        return bytes;
      });
      for (let at = 0; at < length; at += CHUNK_BYTES) {
        const chunk = read.then((bytes) => bytes.subarray(at, at + CHUNK_BYTES));
        // A chunk the run no longer takes (it stopped) fails quietly.
        chunk.catch(() => {});
        this.chunks.push(chunk);
      }
      this.offset += length;
    }
  }
}

// Hands the chunks of one received file to its sink as they are taken, without waiting for the
// previous write: the native side stores the writes of a receive in the order they are made.
// A chunk may be held to go with the next one as one write of 64 KiB (fewer calls); the last
// chunk of a batch is never held, so the acknowledgement waits for one chunk's write at most.
// The first failed write calls `failed` at once.
class ChunkWriter {
  private held: Uint8Array | null = null;
  private writes: Promise<void>[] = [];

  constructor(
    private readonly sink: ReceiveSink,
    private readonly failed: () => void,
  ) {}

  add(bytes: Uint8Array, holdForNext: boolean): void {
    const held = this.held;
    this.held = null;
    let joined = bytes;
    if (held) {
      joined = new Uint8Array(held.length + bytes.length);
      joined.set(held);
      joined.set(bytes, held.length);
    }
    if (holdForNext && !held) this.held = joined;
    else this.write(joined);
  }

  // Settles once every byte added so far is stored; rejects when a write failed.
  async stored(): Promise<void> {
    if (this.held) this.write(this.held);
    this.held = null;
    const writes = this.writes;
    this.writes = [];
    await Promise.all(writes);
  }

  private write(bytes: Uint8Array): void {
    let write: Promise<void>;
    try {
      write = this.sink.write(bytes);
    } catch (error) {
      write = Promise.reject(error);
    }
    write.catch(this.failed);
    this.writes.push(write);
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
  // While storage finishes a file, a stop is held here until the finish answers (see `finish`).
  private finishing = false;
  private held: { text: string | undefined } | null = null;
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

  // Stops the run from outside. True when a finish under way holds the stop: the run then ends
  // itself, through `end`, once storage has answered.
  cancel(text?: string): boolean {
    this.stop(text);
    return this.finishing;
  }

  // Effective once; the first cause wins. After completion no text is given.
  stop(text?: string): void {
    if (this.stopped) return;
    if (this.finishing) {
      this.held ??= { text };
      return;
    }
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
    this.run().catch(this.fail);
  }

  // A channel the peer is closing fails the next step before its close event arrives: that is
  // an interruption, not a failure of the files.
  private readonly fail = (): void => {
    this.stop(this.channel.readyState === 'open' ? FAILED : 'Transfer interrupted.');
  };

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
      const writer = sink ? new ChunkWriter(sink, this.fail) : null;
      // The sender hashes a batch once it is sent, while the peer stores it.
      const sent: Uint8Array[] = [];
      let count = 0;
      while (count < file.sizeBytes) {
        const chunks = Math.min(CHUNKS_PER_BATCH, Math.ceil((file.sizeBytes - count) / CHUNK_BYTES));
        for (let i = 0; i < chunks; i++) {
          const length = Math.min(CHUNK_BYTES, file.sizeBytes - count);
          if (this.sending) {
            if (!reader) throw new Error('No source');
            const bytes = await reader.take();
            if (bytes.length !== length) throw new Error('Short chunk read');
            // No waiting for the buffer to drain: acknowledgements already bound it.
            if (this.channel.bufferedAmount > MAX_BUFFERED) throw new Error('The channel does not drain');
            this.send(bytes.slice().buffer);
            sent.push(bytes);
          } else {
            const frame = await this.next();
            if (!(frame instanceof ArrayBuffer) || frame.byteLength !== length) throw new Error('Wrong chunk');
            if (!writer) throw new Error('No open item');
            const bytes = new Uint8Array(frame);
            // Pairs counted from the batch's end: the last chunk goes alone.
            writer.add(bytes, i < chunks - 1 && (chunks - 1 - i) % 2 === 0);
          }
          count += length;
        }
        if (this.sending) {
          reader?.fill();
          for (const bytes of sent) hash.update(bytes);
          sent.length = 0;
          await this.expect(`written:${count}`);
        } else {
          // "written:" only once every byte of the batch is stored.
          await writer?.stored();
          this.send(`written:${count}`);
        }
        const done = finished + count;
        const now = performance.now();
        if (now - reported >= PROGRESS_MS || done === total) {
          progress?.(done, total);
          reported = now;
        }
      }

      if (this.sending) {
        const digest = hash.hex();
        this.send(digest);
        await this.expect(`verified:${digest}`);
      } else {
        // Storage hashes the bytes it wrote and keeps the item only when they match the sender's
        // digest: that, not a hash of what this page saw, is what "verified:" confirms.
        const digest = await this.nextText();
        if (!DIGEST.test(digest)) throw new Error('Unexpected frame');
        this.ensureRunning();
        if (!sink) throw new Error('No open item');
        await this.finish(sink, digest);
        // A stop that came during the last finish waits for the completion below.
        if (this.held && index < manifest.files.length - 1) {
          this.release();
          return;
        }
      }
      finished += file.sizeBytes;
    }

    this.completed = true;
    this.options.completed?.(this.sending ? 'sent' : 'received');
    this.show(this.sending ? 'Sent · SHA-256 verified' : 'Received · SHA-256 verified');
    // The receiver lingers until the sender closes the channel, or 5 s, also after a stop held
    // during the last finish, so that "verified:" reaches the sender before the channel goes.
    if (this.sending) this.stop();
    else if (this.held && this.channel.readyState !== 'open') this.release();
    else this.arm(LINGER_MS);
  }

  // Once asked for, the finish decides what becomes of the file. An abort sent beside it would
  // race it in storage, so a stop meanwhile waits for its answer: a file storage kept is
  // received (and confirmed while the channel still stands); a failed finish leaves nothing.
  private async finish(sink: ReceiveSink, digest: string): Promise<void> {
    this.finishing = true;
    try {
      await sink.commit(digest);
    } catch (error) {
      this.finishing = false;
      this.release();
      throw error;
    }
    this.finishing = false;
    this.sink = null;
    // A stop held meanwhile leaves the run going until the file is confirmed.
    if (this.channel.readyState === 'open') this.send(`verified:${digest}`);
    else this.held ??= { text: 'Transfer interrupted.' };
  }

  // Carries out a stop held during a finish, with its text.
  private release(): void {
    const held = this.held;
    this.held = null;
    if (held) this.stop(held.text);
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
): (text?: string) => boolean {
  const run = new TransferRun(channel, pc, options, show, end, opened);
  run.install();
  return (text = 'Transfer cancelled.') => run.cancel(text);
}
