import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DeviceTrust } from '../src/services/transfer/device-trust.ts';
import { RECEIVER_FP, SENDER_FP, fakeSource, linkedChannels, sdpWith, senderPc } from './transfer-fakes.ts';

// The certificate and the device check need the web view; here they answer at once unless a test
// holds the certificate back.
const certificate = { hold: null as null | Promise<unknown> };
const devices = {
  deviceCertificate: () => certificate.hold ?? Promise.resolve({ fake: 'certificate' }),
  verifyDevice: async () => true,
} as unknown as DeviceTrust;

const { DirectConnection, checkSessionDescription, iceConfiguration, signalUrl } =
  await import('../src/services/transfer/connection.ts');
const { runFileTransfer } = await import('../src/services/transfer/protocol.ts');

const SIGNAL = 'wss://127.0.0.1:8473/v1/signal';

class FakeDataChannel extends EventTarget {
  readyState: RTCDataChannelState = 'connecting';
  binaryType: BinaryType = 'blob';
  bufferedAmount = 0;
  closed = 0;
  constructor(
    readonly label: string,
    readonly ordered = true,
    readonly maxRetransmits: number | null = null,
    readonly maxPacketLifeTime: number | null = null,
  ) {
    super();
  }
  send(): void {}
  close(): void {
    this.closed++;
    this.readyState = 'closed';
  }
  open(): void {
    this.readyState = 'open';
    this.dispatchEvent(new Event('open'));
  }
}

class FakePeerConnection extends EventTarget {
  static made: FakePeerConnection[] = [];
  localDescription: { type: RTCSdpType; sdp: string } | null = null;
  remoteDescription: { type: RTCSdpType; sdp: string } | null = null;
  iceGatheringState: RTCIceGatheringState = 'new';
  connectionState: RTCPeerConnectionState = 'new';
  onicegatheringstatechange: (() => void) | null = null;
  channels: FakeDataChannel[] = [];
  closed = 0;
  refuseRemote = false;
  constructor(readonly configuration: RTCConfiguration) {
    super();
    FakePeerConnection.made.push(this);
  }
  createDataChannel(label: string): FakeDataChannel {
    const channel = new FakeDataChannel(label);
    this.channels.push(channel);
    return channel;
  }
  async setRemoteDescription(description: { type: RTCSdpType; sdp: string }): Promise<void> {
    if (this.refuseRemote) throw new Error('refused');
    this.remoteDescription = description;
  }
  async setLocalDescription(): Promise<void> {
    const type = this.remoteDescription ? 'answer' : 'offer';
    this.localDescription = { type, sdp: sdpWith(type === 'offer' ? SENDER_FP : RECEIVER_FP) };
    this.iceGatheringState = 'gathering';
  }
  gathered(): void {
    this.iceGatheringState = 'complete';
    this.onicegatheringstatechange?.();
  }
  // A candidate found while gathering goes on: the browser adds it to the local description.
  candidate(): void {
    const line = 'a=candidate:1 1 udp 2122260223 10.0.0.1 5000 typ host generation 0\r\n';
    this.localDescription = { ...this.localDescription!, sdp: this.localDescription!.sdp + line };
    this.dispatchEvent(new Event('icecandidate'));
  }
  announce(channel: FakeDataChannel): void {
    this.dispatchEvent(Object.assign(new Event('datachannel'), { channel }));
  }
  fail(): void {
    this.connectionState = 'failed';
    this.dispatchEvent(new Event('connectionstatechange'));
  }
  close(): void {
    this.closed++;
  }
}

function fakeSocket(url = SIGNAL) {
  const sent: unknown[] = [];
  return { url, sent, send: (text: string) => sent.push(JSON.parse(text)) };
}

function connection(sending: boolean, extra: Record<string, unknown> = {}, socket = fakeSocket()) {
  const shown: string[] = [];
  let ended = 0;
  const options = sending
    ? { sources: [{ sizeBytes: 1, kind: 'file' as const, read: async () => new Uint8Array(1) }], ...extra }
    : { receive: async () => ({ write: async () => {}, commit: async () => {}, abort: async () => {} }), ...extra };
  const call = new DirectConnection(
    'bob',
    socket as unknown as WebSocket,
    (t) => shown.push(t),
    () => ended++,
    options,
    'alice',
    devices,
  );
  return { call, shown, socket, ended: () => ended };
}

// A receiving connection whose channel opens to a sending page that runs the real protocol on
// the other end and leaves the channel open; answers the receiver's peer connection.
async function receivingFromARealSender(
  call: InstanceType<typeof DirectConnection>,
  sent: string[] = [],
): Promise<FakePeerConnection> {
  await call.start(sdpWith(SENDER_FP));
  const pc = lastPc();
  pc.gathered();
  const [sender, receiver] = linkedChannels();
  Object.assign(receiver, {
    label: 'brindlecap-local-files-v1',
    ordered: true,
    maxRetransmits: null,
    maxPacketLifeTime: null,
  });
  pc.announce(receiver as unknown as FakeDataChannel);
  const options = {
    verify: async () => true,
    sources: [fakeSource(1, 100)],
    context: ['bob', 'alice', ''] as [string, string, string],
    completed: (kind: string) => sent.push(kind),
  };
  runFileTransfer(
    sender,
    senderPc,
    options,
    () => {},
    () => {},
    () => {},
  );
  sender.open();
  receiver.open();
  return pc;
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
const lastPc = () => FakePeerConnection.made.at(-1)!;

beforeEach(() => {
  vi.useFakeTimers();
  FakePeerConnection.made = [];
  certificate.hold = null;
  vi.stubGlobal('RTCPeerConnection', FakePeerConnection);
  vi.stubGlobal('window', { __brindlecapSettings: { serviceHost: '127.0.0.1:8473', stunHost: '' } });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('settings', () => {
  it('names the signalling socket of the service', () => {
    expect(signalUrl()).toBe(SIGNAL);
  });

  it.each([
    ['', []],
    ['127.0.0.1', [{ urls: 'stun:127.0.0.1:19302' }]],
  ])('with the STUN host %j has the servers %j and no relay', (stunHost, servers) => {
    vi.stubGlobal('window', { __brindlecapSettings: { serviceHost: '127.0.0.1:8473', stunHost } });
    expect(iceConfiguration()).toEqual({ iceServers: servers });
    expect(iceConfiguration()).not.toBe(iceConfiguration());
  });
});

describe('checkSessionDescription', () => {
  const good = sdpWith(SENDER_FP);
  it.each([
    ['a data-channel description', good, true],
    ['line feeds only', good.replaceAll('\r\n', '\n'), true],
    ['a host candidate', `${good}a=candidate:1 1 udp 2122260223 10.0.0.1 5000 typ host\r\n`, true],
    ['two m= lines', `${good}m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n`, false],
    [
      'an audio section',
      good.replace('m=application 9 UDP/DTLS/SCTP webrtc-datachannel', 'm=audio 9 UDP/TLS/RTP/SAVPF 111'),
      false,
    ],
    ['a relayed candidate', `${good}a=candidate:1 1 udp 1 10.0.0.1 5000 typ relay raddr 0.0.0.0\r\n`, false],
    ['a relayed candidate in upper case', `${good}a=candidate:1 1 udp 1 10.0.0.1 5000 TYP RELAY\r\n`, false],
    ['no fingerprint', good.replace(/a=fingerprint.*\r\n/, ''), false],
    ['a fingerprint in upper case', good.replace('a=fingerprint:sha-256 ', 'a=fingerprint:SHA-256 '), false],
  ])('%s: %s', (_name, sdp, expected) => {
    expect(checkSessionDescription(sdp)).toBe(expected);
  });
});

describe('DirectConnection', () => {
  it('offers once, complete, and waits 60 s for the answer', async () => {
    const { call, shown, socket, ended } = connection(true, { groupId: 'ab'.repeat(16) });
    await call.start();
    const pc = lastPc();
    expect(pc.configuration.certificates).toEqual([{ fake: 'certificate' }]);
    expect(pc.channels.map((c) => c.label)).toEqual(['brindlecap-local-files-v1']);
    expect(shown).toEqual(['Gathering connection details…']);
    expect(socket.sent).toEqual([]);
    pc.gathered();
    pc.gathered();
    expect(socket.sent).toEqual([
      { type: 'offer', to: 'bob', sdp: pc.localDescription!.sdp, groupId: 'ab'.repeat(16) },
    ]);
    expect(Object.keys(socket.sent[0] as object)).toEqual(['type', 'to', 'sdp', 'groupId']);
    expect(shown).toEqual(['Gathering connection details…', 'Connecting directly…']);
    vi.advanceTimersByTime(59_999);
    expect(ended()).toBe(0);
    vi.advanceTimersByTime(1);
    expect(shown.at(-1)).toBe('Direct connection timed out.');
    expect([ended(), pc.closed, pc.channels[0]!.closed]).toEqual([1, 1, 1]);
  });

  it('gives 20 s to gather', async () => {
    const { call, shown, ended } = connection(true);
    await call.start();
    vi.advanceTimersByTime(19_999);
    expect(ended()).toBe(0);
    vi.advanceTimersByTime(1);
    expect(shown.at(-1)).toBe('Direct connection timed out.');
  });

  // Gathering that a STUN server holds open: after 3 s the description goes out with the
  // candidates it has, or with the first one found later; without any, the 20 s deadline holds.
  it.each([
    ['an offer with a candidate from the start', true, 0, null, 3000, 60],
    ['an offer whose first candidate comes at 5 s', true, 5000, null, 5000, 60],
    ['an answer with a candidate from the start', false, 0, null, 3000, 45],
    ['an offer whose gathering completes at 1 s', true, null, 1000, 1000, 60],
  ])('sends %s once, when it is ready', async (_name, sending, candidateAt, completeAt, sentAt, wait) => {
    const { call, shown, socket } = connection(sending);
    await call.start(sending ? undefined : sdpWith(SENDER_FP));
    const pc = lastPc();
    if (candidateAt !== null) setTimeout(() => pc.candidate(), candidateAt);
    if (completeAt !== null) setTimeout(() => pc.gathered(), completeAt);
    vi.advanceTimersByTime(sentAt - 1);
    expect(socket.sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(socket.sent).toEqual([{ type: sending ? 'offer' : 'answer', to: 'bob', sdp: pc.localDescription!.sdp }]);
    expect(shown).toEqual(['Gathering connection details…', 'Connecting directly…']);
    pc.candidate();
    pc.gathered();
    expect(socket.sent).toHaveLength(1);
    vi.advanceTimersByTime(wait * 1000 - 1);
    expect(shown.at(-1)).toBe('Connecting directly…');
    vi.advanceTimersByTime(1);
    expect(shown.at(-1)).toBe('Direct connection timed out.');
  });

  it('sends nothing and times out at 20 s while gathering finds no candidate', async () => {
    const { call, shown, socket } = connection(true);
    await call.start();
    vi.advanceTimersByTime(19_999);
    expect([socket.sent, shown]).toEqual([[], ['Gathering connection details…']]);
    vi.advanceTimersByTime(1);
    expect(shown.at(-1)).toBe('Direct connection timed out.');
    lastPc().candidate();
    expect(socket.sent).toEqual([]);
  });

  it('gives 45 s from the answer to the open channel, and then hands over to the transfer', async () => {
    const { call, shown, ended } = connection(true);
    await call.start();
    const pc = lastPc();
    pc.gathered();
    vi.advanceTimersByTime(30_000);
    call.answer(sdpWith(RECEIVER_FP));
    await flush();
    expect(pc.remoteDescription?.type).toBe('answer');
    expect(shown.at(-1)).toBe('Connecting directly…');
    vi.advanceTimersByTime(44_999);
    expect(ended()).toBe(0);
    pc.channels[0]!.open();
    vi.advanceTimersByTime(60_000);
    expect(ended()).toBe(0);
    expect(shown.at(-1)).toBe('Checking the direct connection…');
  });

  it('times out 45 s after the answer when the channel does not open', async () => {
    const { call, shown } = connection(true);
    await call.start();
    lastPc().gathered();
    call.answer(sdpWith(RECEIVER_FP));
    vi.advanceTimersByTime(45_000);
    expect(shown.at(-1)).toBe('Direct connection timed out.');
  });

  it('ignores an answer it does not wait for', async () => {
    const { call, shown } = connection(true);
    await call.start();
    const pc = lastPc();
    call.answer(sdpWith(RECEIVER_FP));
    pc.gathered();
    call.answer(sdpWith(RECEIVER_FP));
    call.answer(sdpWith('00:'.repeat(31) + '00'));
    await flush();
    expect(pc.remoteDescription?.sdp).toBe(sdpWith(RECEIVER_FP));
    expect(shown.filter((t) => t === 'Connecting directly…')).toHaveLength(2);
  });

  it.each([
    ['fails the check', true],
    ['is refused', false],
  ])('ends with "Invalid connection response." for an answer that %s', async (_name, malformed) => {
    const { call, shown, ended } = connection(true);
    await call.start();
    const pc = lastPc();
    pc.gathered();
    pc.refuseRemote = !malformed;
    call.answer(malformed ? 'v=0\r\n' : sdpWith(RECEIVER_FP));
    await flush();
    expect([shown.at(-1), ended()]).toEqual(['Invalid connection response.', 1]);
  });

  it('answers an offer and waits 45 s for the channel', async () => {
    const { call, shown, socket } = connection(false);
    await call.start(sdpWith(SENDER_FP));
    const pc = lastPc();
    expect(pc.remoteDescription).toEqual({ type: 'offer', sdp: sdpWith(SENDER_FP) });
    expect(pc.channels).toEqual([]);
    pc.gathered();
    expect(socket.sent).toEqual([{ type: 'answer', to: 'bob', sdp: pc.localDescription!.sdp }]);
    vi.advanceTimersByTime(44_999);
    expect(shown.at(-1)).toBe('Connecting directly…');
    vi.advanceTimersByTime(1);
    expect(shown.at(-1)).toBe('Direct connection timed out.');
  });

  it.each([
    ['an offer that fails the check', false, 'v=0\r\n', SIGNAL, 'alice'],
    ['no own account', false, sdpWith(SENDER_FP), SIGNAL, ''],
    ['another socket', false, sdpWith(SENDER_FP), 'wss://127.0.0.1:8473/v1/other', 'alice'],
    ['an offer to a sending side', true, sdpWith(SENDER_FP), SIGNAL, 'alice'],
  ])('does not start with %s', async (_name, sending, offer, url, account) => {
    const shown: string[] = [];
    const options = sending ? { sources: [] } : { receive: async () => ({}) as never };
    const call = new DirectConnection(
      'bob',
      fakeSocket(url) as unknown as WebSocket,
      (t) => shown.push(t),
      () => {},
      options,
      account,
      devices,
    );
    await call.start(offer);
    expect(shown).toEqual(['Unable to start a direct connection.']);
    expect(FakePeerConnection.made).toEqual([]);
  });

  it('makes no peer connection when stopped during the certificate step', async () => {
    let give: (value: unknown) => void = () => {};
    certificate.hold = new Promise((resolve) => (give = resolve));
    const { call, shown, ended } = connection(true);
    const started = call.start();
    call.stop('Send cancelled.');
    call.stop('Peer offline. Try again later.');
    give({ fake: 'certificate' });
    await started;
    expect(FakePeerConnection.made).toEqual([]);
    expect([shown, ended()]).toEqual([['Send cancelled.'], 1]);
  });

  it('ends with "No direct connection on these networks." when the connection fails', async () => {
    const { call, shown } = connection(true);
    await call.start();
    lastPc().fail();
    expect(shown.at(-1)).toBe('No direct connection on these networks.');
  });

  it('ends with "Signaling disconnected." when the offer cannot be sent', async () => {
    const socket = {
      url: SIGNAL,
      send: () => {
        throw new Error('InvalidStateError');
      },
    };
    const { call, shown } = connection(true, {}, socket as never);
    await call.start();
    lastPc().gathered();
    expect(shown.at(-1)).toBe('Signaling disconnected.');
  });

  it.each([
    ['a second channel', () => new FakeDataChannel('brindlecap-local-files-v1'), true],
    ['another label', () => new FakeDataChannel('chat'), false],
    ['an unordered channel', () => new FakeDataChannel('brindlecap-local-files-v1', false), false],
    ['limited retransmits', () => new FakeDataChannel('brindlecap-local-files-v1', true, 0), false],
    ['a packet lifetime', () => new FakeDataChannel('brindlecap-local-files-v1', true, null, 500), false],
  ])('refuses %s with "Unexpected data channel."', async (_name, make, second) => {
    const { call, shown, ended } = connection(false);
    await call.start(sdpWith(SENDER_FP));
    const pc = lastPc();
    if (second) pc.announce(new FakeDataChannel('brindlecap-local-files-v1'));
    const channel = make();
    pc.announce(channel);
    expect([shown.at(-1), ended(), channel.closed]).toEqual(['Unexpected data channel.', 1, 1]);
  });

  it('refuses a channel on a receiving side without storage', async () => {
    const shown: string[] = [];
    const call = new DirectConnection(
      'bob',
      fakeSocket() as unknown as WebSocket,
      (t) => shown.push(t),
      () => {},
      {},
      'alice',
      devices,
    );
    await call.start(sdpWith(SENDER_FP));
    lastPc().announce(new FakeDataChannel('brindlecap-local-files-v1'));
    expect(shown.at(-1)).toBe('Unexpected data channel.');
  });

  it.each(['Peer offline. Try again later.', 'Disconnected. Draft kept.', 'Sharing access changed.'])(
    'keeps "Received · SHA-256 verified" when stopped with "%s" while it lingers',
    async (text) => {
      const { call, shown, ended } = connection(false);
      const pc = await receivingFromARealSender(call);
      for (let round = 0; round < 20 && shown.at(-1) !== 'Received · SHA-256 verified'; round++) await flush();
      expect([shown.at(-1), ended()]).toEqual(['Received · SHA-256 verified', 0]);
      call.stop(text);
      expect([shown.at(-1), ended(), pc.closed]).toEqual(['Received · SHA-256 verified', 1, 1]);
    },
  );

  // The receiver's storage is finishing the file when the connection is stopped: the outcome is
  // one or the other on both sides, whichever way storage answers.
  it.each([
    ['keeps, confirms and shows the file', true, 'Received · SHA-256 verified', ['sent']],
    ['removes the file and shows the stop', false, 'Sharing access changed.', []],
  ])('a stop while storage finishes the file waits for it: %s', async (_, kept, last, senderEnds) => {
    let answer: (ok: boolean) => void = () => {};
    const commits: string[] = [];
    const receive = async () => ({
      write: async () => {},
      commit: (digest: string) =>
        new Promise<void>((resolve, reject) => {
          commits.push(digest);
          answer = (ok) => (ok ? resolve() : reject(new Error('Transfer failed. Check file access and integrity.')));
        }),
      abort: async () => {
        commits.push('abort');
      },
    });
    const received: string[] = [];
    const { call, shown, ended } = connection(false, { receive, completed: (kind: string) => received.push(kind) });
    const sent: string[] = [];
    const pc = await receivingFromARealSender(call, sent);
    for (let round = 0; round < 20 && commits.length === 0; round++) await flush();
    expect(commits).toHaveLength(1);
    call.stop('Sharing access changed.');
    // Nothing is aborted beside the finish, and the connection stays until storage answers.
    expect([commits.length, ended(), pc.closed]).toEqual([1, 0, 0]);
    answer(kept);
    for (let round = 0; round < 20; round++) await flush();
    expect(commits[0]).not.toBe('abort');
    expect([shown.at(-1), received, sent]).toEqual([last, kept ? ['received'] : [], senderEnds]);
    // A kept file lingers as after any completion (the sender here never closes its end).
    await vi.advanceTimersByTimeAsync(5_000);
    expect([shown.at(-1), ended(), pc.closed]).toEqual([last, 1, 1]);
  });

  it('stops once and cancels the transfer without showing its text', async () => {
    const { call, shown, ended } = connection(true);
    await call.start();
    const pc = lastPc();
    pc.gathered();
    call.answer(sdpWith(RECEIVER_FP));
    pc.channels[0]!.open();
    call.stop('Send cancelled.');
    call.stop();
    expect(shown.slice(-2)).toEqual(['Checking the direct connection…', 'Send cancelled.']);
    expect([ended(), call.done, call.trust.signal.aborted]).toEqual([1, true, true]);
  });
});
