// The signalling socket over a fake WebSocket, with the real call registry behind it and fakes of
// the connections, the account refresh and the service.
import { getEventListeners } from 'node:events';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => {
  class FakeSocket extends EventTarget {
    static readonly OPEN = 1;
    static made: FakeSocket[] = [];
    readyState = 0;
    readonly sent: Record<string, unknown>[] = [];
    constructor(readonly url: string) {
      super();
      FakeSocket.made.push(this);
    }
    send(text: string): void {
      this.sent.push(JSON.parse(text) as Record<string, unknown>);
    }
    // As in the browser, the close event comes after the call.
    close(): void {
      if (this.readyState === 3) return;
      this.readyState = 3;
      queueMicrotask(() => this.dispatchEvent(new Event('close')));
    }
    opened(): void {
      this.readyState = 1;
      this.dispatchEvent(new Event('open'));
    }
    receive(frame: unknown): void {
      const data = typeof frame === 'string' ? frame : JSON.stringify(frame);
      this.dispatchEvent(Object.assign(new Event('message'), { data }));
    }
  }
  const presence = { textContent: '', dataset: {} as Record<string, string> };
  return {
    FakeSocket,
    presence,
    refresh: vi.fn(),
    request: vi.fn(),
    signOut: vi.fn(),
    render: vi.fn(),
  };
});

vi.mock('../src/services/session/service-client.ts', () => ({ serviceRequest: fake.request }));
vi.mock('../src/services/transfer/connection.ts', async () => ({
  DirectConnection: (await import('./fake-connection.ts')).FakeConnection,
  signalUrl: () => 'wss://service/v1/signal',
}));

import { FakeConnection } from './fake-connection.ts';

import { Session } from '../src/services/session/session.ts';
import { Calls } from '../src/services/signalling/calls.ts';
import type { DeviceTrust } from '../src/services/transfer/device-trust.ts';

// The fake connections never reach the device store.
const devices = {} as DeviceTrust;
import { Signalling } from '../src/services/signalling/signalling.ts';

let session: Session;
let calls: Calls;
let signalling: Signalling;
const beginSend: Calls['beginSend'] = (chatKey, options) => calls.beginSend(chatKey, options);
const sockets = () => fake.FakeSocket.made;
const connections = () => FakeConnection.made;
const settled = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

// A socket of the session, open and past its first presence frame.
function online(...names: string[]) {
  signalling.open();
  const socket = sockets().at(-1)!;
  socket.opened();
  socket.receive({ type: 'presence', online: names });
  return socket;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('WebSocket', fake.FakeSocket);
  fake.FakeSocket.made = [];
  FakeConnection.made = [];
  for (const mock of [fake.refresh, fake.request, fake.signOut, fake.render]) mock.mockReset();
  fake.refresh.mockResolvedValue(undefined);
  fake.request.mockResolvedValue({ username: 'me' });
  session = new Session({ username: 'me', token: 'token-1', admin: false, owner: false }, 'me');
  session.chats.set('bob', ['bob']).set('carol', ['carol']);
  calls = new Calls(
    session,
    () => fake.refresh() as Promise<void>,
    {
      options: () => ({}),
      status: () => {},
      received: () => {},
      finished: () => {},
      bundleReceived: () => {},
      changed: fake.render,
      updating: () => false,
    },
    devices,
  );
  signalling = new Signalling(session, () => fake.refresh() as Promise<void>, calls, {
    presence: (text, live) => {
      fake.presence.textContent = text;
      fake.presence.dataset.live = live ? 'true' : 'false';
    },
    changed: fake.render,
    expired: () => {
      fake.signOut(false);
    },
  });
});
afterEach(() => {
  session.end();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('a new socket', () => {
  it('authenticates first and refreshes the account on its first presence and on changes only', () => {
    signalling.open();
    const [socket] = sockets();
    expect([socket?.url, fake.presence.textContent]).toEqual(['wss://service/v1/signal', 'Connecting…']);
    socket!.opened();
    expect(socket!.sent).toEqual([{ type: 'auth', token: 'token-1' }]);
    socket!.receive({ type: 'presence', online: ['bob'] });
    expect([fake.presence.textContent, fake.presence.dataset.live]).toEqual(['Online', 'true']);
    expect([...session.onlineUsers]).toEqual(['bob']);
    socket!.receive({ type: 'presence', online: ['bob', 'carol'] });
    socket!.receive({ type: 'presence', online: ['carol'], changed: true });
    socket!.receive({ type: 'presence', online: 'carol' });
    expect(fake.refresh).toHaveBeenCalledTimes(2);
    expect([...session.onlineUsers]).toEqual(['carol']);
    expect(socket!.sent).toHaveLength(1);
  });

  it('is not opened for a session that is no longer current', () => {
    session.end();
    signalling.open();
    expect(sockets()).toEqual([]);
  });
});

describe('frames in order', () => {
  it('hands an answer to its call while an earlier offer still waits for the account refresh', async () => {
    const socket = online('bob');
    expect(beginSend('bob', { sources: [] })).toBe(true);
    const [sending] = connections();
    let refreshed: () => void = () => {};
    fake.refresh.mockImplementationOnce(
      () =>
        new Promise<void>((resolve) => {
          refreshed = () => {
            session.chats.set('erin', ['erin']);
            resolve();
          };
        }),
    );
    socket.receive({ type: 'offer', from: 'erin', sdp: 'erin-offer' });
    // Candidates travel inside the descriptions; a frame of its own is nobody's.
    socket.receive({ type: 'candidate', from: 'bob', candidate: 'candidate:1 1 udp 1 10.0.0.1 5000 typ host' });
    socket.receive({ type: 'answer', from: 'bob', sdp: 'bob-answer' });
    expect(sending?.answers).toEqual(['bob-answer']);
    expect(connections()).toHaveLength(1);

    refreshed();
    await settled();
    const receiving = connections()[1];
    expect([receiving?.name, receiving?.started]).toEqual(['erin', ['erin-offer']]);
    expect(session.calls.get('erin')).toMatchObject({ key: 'erin', sending: false });
    expect(socket.readyState).toBe(1);
  });

  it('ignores an answer from a user who has no sending call', async () => {
    const socket = online('bob');
    socket.receive({ type: 'answer', from: 'bob', sdp: 'early' });
    socket.receive({ type: 'offer', from: 'bob', sdp: 'bob-offer' });
    await settled();
    socket.receive({ type: 'answer', from: 'bob', sdp: 'late' });
    expect(connections().map((call) => [call.started, call.answers])).toEqual([[['bob-offer'], []]]);
  });
});

describe('a peer that went away', () => {
  it('ends its call when presence no longer lists it, or the service calls it unavailable', async () => {
    const socket = online('bob', 'carol');
    socket.receive({ type: 'offer', from: 'bob', sdp: 'x' });
    socket.receive({ type: 'offer', from: 'carol', sdp: 'y' });
    await settled();
    const [bob, carol] = connections();
    socket.receive({ type: 'presence', online: ['carol'] });
    expect([bob?.stopped, carol?.stopped]).toEqual([['Peer offline. Try again later.'], []]);
    socket.receive({ type: 'unavailable', peer: 'bob' });
    socket.receive({ type: 'unavailable', peer: 'carol' });
    expect([bob?.stopped, carol?.stopped]).toEqual([
      ['Peer offline. Try again later.'],
      ['Peer unavailable. Try again.'],
    ]);
    expect(session.calls.size).toBe(0);
  });
});

describe('a reconnect', () => {
  it.each<[string, () => unknown, boolean]>([
    ['the token still good', () => ({ username: 'me' }), true],
    ['the service unreachable', () => Promise.reject(new TypeError('Failed to fetch')), true],
    ['the token refused', () => Promise.reject(401), false],
  ])('after a lost socket, with %s', async (_name, answer, reconnects) => {
    const socket = online('bob');
    socket.receive({ type: 'offer', from: 'bob', sdp: 'x' });
    await settled();
    const [call] = connections();
    fake.request.mockImplementationOnce(answer);
    socket.close();
    await settled();
    expect(call?.stopped).toEqual(['Disconnected. Draft kept.']);
    expect([
      session.signalSocket,
      session.onlineUsers.size,
      fake.presence.textContent,
      fake.presence.dataset.live,
    ]).toEqual([null, 0, 'Reconnecting…', 'false']);
    vi.advanceTimersByTime(2999);
    expect(fake.request).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    await settled();
    expect(fake.request).toHaveBeenCalledWith('me', 'token-1');
    expect(sockets()).toHaveLength(reconnects ? 2 : 1);
    expect(fake.signOut.mock.calls).toEqual(reconnects ? [] : [[false]]);
    if (!reconnects) return;
    // The new socket authenticates and refreshes on its first presence, as the first did.
    const next = sockets()[1]!;
    next.opened();
    next.receive({ type: 'presence', online: [] });
    expect(next.sent).toEqual([{ type: 'auth', token: 'token-1' }]);
    expect(fake.refresh).toHaveBeenCalledTimes(2);
  });

  it('follows a frame that is not JSON, and the old socket’s late events change nothing', async () => {
    const socket = online('bob');
    socket.receive('{not json');
    await settled();
    vi.advanceTimersByTime(3000);
    await settled();
    const next = sockets()[1]!;
    expect(session.signalSocket).toBe(next);
    socket.receive({ type: 'presence', online: ['carol'] });
    socket.dispatchEvent(new Event('close'));
    expect([session.signalSocket, session.onlineUsers.size, fake.presence.textContent]).toEqual([
      next,
      0,
      'Connecting…',
    ]);
  });

  it('does not come back for a session that ended meanwhile', async () => {
    const socket = online();
    socket.close();
    await settled();
    session.end();
    vi.advanceTimersByTime(3000);
    await settled();
    expect([fake.request.mock.calls.length, sockets().length]).toEqual([0, 1]);
  });

  it('lets go of each closed socket, however long the service stays away', async () => {
    const listening = (target: EventTarget) =>
      ['open', 'message', 'close'].reduce((sum, type) => sum + getEventListeners(target, type).length, 0);
    online();
    const heldBySession = getEventListeners(session.signal, 'abort').length;
    fake.request.mockRejectedValue(new TypeError('Failed to fetch'));
    for (let attempt = 0; attempt < 20; attempt++) {
      sockets().at(-1)!.close();
      await settled();
      vi.advanceTimersByTime(3000);
      await settled();
    }
    expect(sockets()).toHaveLength(21);
    expect(sockets().slice(0, -1).map(listening)).toEqual(Array<number>(20).fill(0));
    expect(getEventListeners(session.signal, 'abort')).toHaveLength(heldBySession);
    session.end();
    expect(listening(sockets().at(-1)!)).toBe(0);
  });
});
