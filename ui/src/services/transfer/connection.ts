// One WebRTC peer connection to one other user, for exactly one transfer. The sending side makes
// the channel and the offer; complete descriptions travel through the signalling socket. Every
// stage has a deadline and every end goes through one `stop`.
import { pageSettings } from '../../base/settings.ts';
import type { DeviceTrust } from './device-trust.ts';
import { CHANNEL_LABEL, runFileTransfer } from './protocol.ts';
import type { TransferOptions } from './protocol.ts';

const STUN_PORT = 19302;
// Gathering that has not completed this long after the local description sends the candidates
// gathered so far: a STUN server that does not answer keeps gathering open for longer than the
// 20 s deadline, while two peers on one network need only their host candidates.
const EARLY_DESCRIPTION_MS = 3000;

// Whether a description holds at least one candidate line.
function hasCandidate(sdp: string): boolean {
  return /^a=candidate:/m.test(sdp);
}

// The service's signalling socket URL.
export function signalUrl(): string {
  const base = `https://${pageSettings().serviceHost}/v1/`;
  return `${base.replace(/^http/, 'ws')}signal`;
}

// A fresh configuration: the one STUN server (none when the build names none), no relay.
export function iceConfiguration(): RTCConfiguration {
  const host = pageSettings().stunHost;
  return { iceServers: host ? [{ urls: `stun:${host}:${STUN_PORT}` }] : [] };
}

// One data-channel section, no relayed candidate, a SHA-256 certificate fingerprint.
export function checkSessionDescription(text: string): boolean {
  if (typeof text !== 'string') return false;
  const media = text.split(/\r?\n/).filter((line) => line.startsWith('m='));
  return (
    media.length === 1 &&
    /^m=application \d+ UDP\/DTLS\/SCTP webrtc-datachannel$/.test(media[0] ?? '') &&
    !/ typ relay\b/i.test(text) &&
    text.includes('a=fingerprint:sha-256 ')
  );
}

// The URL as the browser writes it, so that an explicit default port still matches.
function sameUrl(a: string, b: string): boolean {
  try {
    return new URL(a).href === new URL(b).href;
  } catch {
    return false;
  }
}

export class DirectConnection {
  pc: RTCPeerConnection | null = null;
  channel: RTCDataChannel | null = null;
  timer: ReturnType<typeof setTimeout> | undefined = undefined;
  done = false;
  readonly trust = new AbortController();
  readonly account: string;
  waiting = false;
  readonly name: string;
  readonly socket: WebSocket;
  readonly show: (text: string) => void;
  readonly end: () => void;
  options: TransferOptions;
  // Stops the transfer run with the connection's text; true while a finish under way holds it.
  cancelFiles: ((text?: string) => boolean) | null = null;
  // A stop waits for a finish under way: the run ends the connection once storage has answered.
  private holding = false;
  // Set once the own description has gone out; `early` once gathering may end short.
  described = false;
  early = false;
  earlyTimer: ReturnType<typeof setTimeout> | undefined = undefined;
  // The transfer confirmed its bundle: its result is the last word, whatever ends the connection.
  private transferred = false;

  constructor(
    name: string,
    socket: WebSocket,
    show: (text: string) => void,
    end: () => void,
    options: TransferOptions,
    account: string,
    // The page's device store: the own certificate and the trusted pairs.
    private readonly devices: DeviceTrust,
  ) {
    this.account = account;
    this.name = name;
    this.socket = socket;
    this.show = show;
    this.end = end;
    this.options = options;
  }

  // The receiving side is given the offer's description, the sending side nothing.
  async start(offer?: string): Promise<void> {
    try {
      await this.open(offer);
    } catch {
      this.stop('Unable to start a direct connection.');
    }
  }

  private async open(offer: string | undefined): Promise<void> {
    if (this.done) return;
    if (offer !== undefined && !checkSessionDescription(offer)) throw new Error('Unacceptable offer');
    const configuration = iceConfiguration();
    if (!this.account) throw new Error('No own account');
    if (!sameUrl(this.socket.url, signalUrl())) throw new Error('Not the signalling socket');
    configuration.certificates = [await this.devices.deviceCertificate(this.account)];
    if (this.done) return;

    const sending = this.options.sources !== undefined;
    const groupId = this.options.groupId ?? '';
    this.options = {
      ...this.options,
      verify: (pair) => this.devices.verifyDevice(this.account, this.name, pair, sending, this.trust.signal),
      context: sending ? [this.account, this.name, groupId] : [this.name, this.account, groupId],
    };
    if (sending && offer !== undefined) throw new Error('An offer given to a sending side');

    const pc = new RTCPeerConnection(configuration);
    this.pc = pc;
    this.deadline(20);
    this.show('Gathering connection details…');
    // The peer connection's handlers end with the connection, as the device check does.
    const signal = this.trust.signal;
    pc.addEventListener(
      'connectionstatechange',
      () => {
        if (pc.connectionState === 'failed') this.stop('No direct connection on these networks.');
      },
      { signal },
    );
    pc.addEventListener('datachannel', (event) => this.accept(event.channel), { signal });

    if (offer !== undefined) await pc.setRemoteDescription({ type: 'offer', sdp: offer });
    else this.accept(pc.createDataChannel(CHANNEL_LABEL));
    if (this.done) return;
    await pc.setLocalDescription();
    if (this.done) return;

    const gathered = () => {
      try {
        this.describe(pc);
      } catch {
        this.stop('Signaling disconnected.');
      }
    };
    pc.onicegatheringstatechange = gathered;
    pc.addEventListener(
      'icecandidate',
      () => {
        if (this.early) gathered();
      },
      { signal },
    );
    this.earlyTimer = setTimeout(() => {
      this.early = true;
      gathered();
    }, EARLY_DESCRIPTION_MS);
    gathered();
  }

  private accept(channel: RTCDataChannel): void {
    const sending = this.options.sources !== undefined;
    const fits = sending ? this.options.sources !== undefined : this.options.receive !== undefined;
    const acceptable =
      !this.done &&
      this.channel === null &&
      channel.label === CHANNEL_LABEL &&
      fits &&
      channel.ordered &&
      channel.maxRetransmits === null &&
      channel.maxPacketLifeTime === null;
    if (!acceptable) {
      channel.close();
      this.stop('Unexpected data channel.');
      return;
    }
    const pc = this.pc;
    if (!pc) throw new Error('No peer connection');
    this.channel = channel;
    const completed = this.options.completed;
    this.cancelFiles = runFileTransfer(
      channel,
      pc,
      {
        ...this.options,
        completed: (kind) => {
          this.transferred = true;
          completed?.(kind);
        },
      },
      (text) => {
        if (!this.done) this.show(text);
      },
      (text) => {
        this.holding = false;
        this.stop(text);
      },
      () => clearTimeout(this.timer),
    );
  }

  // Sends the own description once gathering is complete, with all its candidates; or, once
  // gathering has taken too long, as soon as it holds a candidate, with those gathered so far.
  describe(pc: RTCPeerConnection): void {
    const description = pc.localDescription;
    if (this.done || this.described || !description) return;
    const complete = pc.iceGatheringState === 'complete';
    if (!complete && !(this.early && hasCandidate(description.sdp))) return;
    this.described = true;
    clearTimeout(this.earlyTimer);
    pc.onicegatheringstatechange = null;
    this.waiting = description.type === 'offer';
    this.deadline(this.waiting ? 60 : 45);
    this.show('Connecting directly…');
    const frame: { type: string; to: string; sdp: string; groupId?: string } = {
      type: description.type,
      to: this.name,
      sdp: description.sdp,
    };
    if (this.waiting && this.options.groupId) frame.groupId = this.options.groupId;
    this.socket.send(JSON.stringify(frame));
  }

  // The other side's answer, for a sending connection that waits for one.
  answer(sdp: string): void {
    const pc = this.pc;
    if (!pc || !this.waiting || this.done) return;
    this.waiting = false;
    this.deadline(45);
    this.show('Connecting directly…');
    if (!checkSessionDescription(sdp)) {
      this.stop('Invalid connection response.');
      return;
    }
    pc.setRemoteDescription({ type: 'answer', sdp }).catch(() => this.stop('Invalid connection response.'));
  }

  deadline(seconds: number): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.stop('Direct connection timed out.'), seconds * 1000);
  }

  // Effective once: the first cause's text is the one shown; without a text, or once the transfer
  // confirmed its bundle, it closes silently.
  // A stop while storage finishes a file waits for its answer, so the file is either kept and
  // confirmed to the sender or removed, never kept under a failure text.
  stop(text?: string): void {
    if (this.done || this.holding) return;
    const cancelFiles = this.cancelFiles;
    this.cancelFiles = null;
    // The run keeps the connection's own text, or none ('').
    if (cancelFiles?.(text ?? '')) {
      this.holding = true;
      return;
    }
    // Stopping the run may have ended the connection already, through its end callback.
    if (this.done) return;
    this.done = true;
    this.trust.abort();
    clearTimeout(this.timer);
    clearTimeout(this.earlyTimer);
    if (this.pc) this.pc.onicegatheringstatechange = null;
    this.channel?.close();
    this.pc?.close();
    if (text && !this.transferred) this.show(text);
    this.end();
  }
}
