// The byte lane: a binary WebSocket to the desktop layer that carries the two chunk commands, so a
// chunk travels as raw bytes instead of base64 over the command channel. Transport only: the
// native side hands each call to the same dispatcher as the channel, with the same arguments.
//
// A call frame: u32 call id, u32 header length, the header (JSON [name, args, bytesKey]) and then
// the raw bytes of args[bytesKey]. An answer frame: u32 call id, u8 answer kind, the payload.

// Answer kinds of the native side, on the channel and on the lane.
export const REPLY_JSON = 0;
export const REPLY_BYTES = 1;
export const REPLY_REJECTION = 2;

export type Reply = { ok: true; value: unknown } | { ok: false; value: unknown };

// The commands the lane carries; every other command goes over the channel.
export const LANE_COMMANDS: ReadonlySet<string> = new Set(['read_selection_chunk', 'receive_chunk']);

// After a failed attempt to open, the channel serves alone for this long.
export const LANE_RETRY_MS = 5000;
// An opening that takes longer counts as failed.
export const LANE_OPEN_TIMEOUT_MS = 3000;

// The part of a WebSocket the lane uses.
export interface LaneSocket {
  binaryType: string;
  readonly readyState: number;
  send(data: ArrayBufferView): void;
  close(code?: number): void;
  onopen: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
}

const OPEN = 1;
const HEADER = 8;
const ANSWER_HEADER = 5;

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { fatal: true });

// The channel's text form of a byte array (base64), for any further Uint8Array in the arguments.
export type BinaryForm = (bytes: Uint8Array) => string;

// The JSON of the arguments as the channel sends them: a Uint8Array anywhere travels in the binary
// form; the one named by `bytesKey` is left out and travels raw after the header.
function headerText(name: string, args: unknown, bytesKey: string | null, binaryForm: BinaryForm): string {
  const body = args ?? {};
  return JSON.stringify([name, body, bytesKey], function (this: unknown, key: string, value: unknown) {
    if (bytesKey !== null && key === bytesKey && this === body) return undefined;
    return value instanceof Uint8Array ? { $bytes: binaryForm(value) } : value;
  });
}

// One call as a frame. The first top-level Uint8Array argument travels raw.
export function encodeLaneCall(callId: number, name: string, args: unknown, binaryForm: BinaryForm): Uint8Array {
  let bytesKey: string | null = null;
  let raw: Uint8Array | null = null;
  if (args !== null && typeof args === 'object' && !Array.isArray(args)) {
    for (const [key, value] of Object.entries(args)) {
      if (value instanceof Uint8Array) {
        bytesKey = key;
        raw = value;
        break;
      }
    }
  }
  const header = encoder.encode(headerText(name, args, bytesKey, binaryForm));
  const frame = new Uint8Array(HEADER + header.length + (raw?.length ?? 0));
  const view = new DataView(frame.buffer);
  view.setUint32(0, callId, true);
  view.setUint32(4, header.length, true);
  frame.set(header, HEADER);
  if (raw) frame.set(raw, HEADER + header.length);
  return frame;
}

// One answer frame: its call id and the reply, or null when the frame is malformed.
export function decodeLaneAnswer(frame: ArrayBuffer): { callId: number; reply: Reply } | null {
  if (frame.byteLength < ANSWER_HEADER) return null;
  const view = new DataView(frame);
  const callId = view.getUint32(0, true);
  const kind = view.getUint8(4);
  if (kind === REPLY_BYTES) return { callId, reply: { ok: true, value: frame.slice(ANSWER_HEADER) } };
  if (kind !== REPLY_JSON && kind !== REPLY_REJECTION) return null;
  let value: unknown;
  try {
    value = JSON.parse(decoder.decode(new Uint8Array(frame, ANSWER_HEADER)));
  } catch {
    return null;
  }
  return { callId, reply: kind === REPLY_JSON ? { ok: true, value } : { ok: false, value } };
}

export interface ByteLane {
  // Sends one call over the lane and answers its reply; undefined when the lane cannot be used
  // now, so the caller takes the channel. A lane that drops rejects its open calls.
  call(name: string, args: unknown): Promise<Reply | undefined>;
}

interface LaneCallSlot {
  resolve(reply: Reply): void;
}

export interface ByteLaneOptions {
  binaryForm: BinaryForm;
  makeSocket?: (url: string) => LaneSocket;
  now?: () => number;
}

export function createByteLane(url: string | undefined, options: ByteLaneOptions): ByteLane {
  const { binaryForm } = options;
  const makeSocket = options.makeSocket ?? ((address: string) => new WebSocket(address) as unknown as LaneSocket);
  const now = options.now ?? (() => Date.now());
  let socket: LaneSocket | null = null;
  // Settles when the current socket opens (true) or fails to (false).
  let opening: Promise<boolean> | null = null;
  let retryAt = 0;
  let nextCall = 1;
  const pending = new Map<number, LaneCallSlot>();

  // Every call still open on a socket that went away fails: it may or may not have run.
  const drop = (gone: LaneSocket) => {
    if (socket !== gone) return;
    socket = null;
    opening = null;
    const calls = [...pending.values()];
    pending.clear();
    for (const slot of calls) slot.resolve({ ok: false, value: new Error('Brindlecap byte lane closed') });
  };

  const open = (address: string): Promise<boolean> => {
    let made: LaneSocket;
    try {
      made = makeSocket(address);
    } catch {
      retryAt = now() + LANE_RETRY_MS;
      return Promise.resolve(false);
    }
    socket = made;
    made.binaryType = 'arraybuffer';
    return new Promise<boolean>((resolve) => {
      let settled = false;
      const timer = setTimeout(() => {
        if (settled) return;
        settled = true;
        retryAt = now() + LANE_RETRY_MS;
        drop(made);
        made.close();
        resolve(false);
      }, LANE_OPEN_TIMEOUT_MS);
      made.onopen = () => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        if (socket === made) opening = null;
        resolve(true);
      };
      const gone = () => {
        if (!settled) {
          settled = true;
          clearTimeout(timer);
          retryAt = now() + LANE_RETRY_MS;
          resolve(false);
        }
        drop(made);
      };
      made.onclose = gone;
      made.onerror = gone;
      made.onmessage = (event) => {
        if (socket !== made) return;
        const answer = event.data instanceof ArrayBuffer ? decodeLaneAnswer(event.data) : null;
        const slot = answer ? pending.get(answer.callId) : undefined;
        if (!answer || !slot) {
          // Not an answer to an open call: the lane is out of step, so it ends.
          drop(made);
          made.close();
          return;
        }
        pending.delete(answer.callId);
        slot.resolve(answer.reply);
      };
    });
  };

  const call = async (name: string, args: unknown): Promise<Reply | undefined> => {
    if (!url || !LANE_COMMANDS.has(name)) return undefined;
    if (!socket) {
      if (now() < retryAt) return undefined;
      opening = open(url);
    }
    const current = socket;
    const wait = opening;
    if (wait && !(await wait)) return undefined;
    if (!current || socket !== current || current.readyState !== OPEN) return undefined;
    const frame = encodeLaneCall(nextCall, name, args, binaryForm);
    const callId = nextCall++;
    if (nextCall > 0xffffffff) nextCall = 1;
    return new Promise<Reply>((resolve) => {
      pending.set(callId, { resolve });
      current.send(frame);
    });
  };

  return { call };
}
