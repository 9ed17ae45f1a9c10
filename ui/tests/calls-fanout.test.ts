// The call registry and the send fan-out over fakes of the connection, the socket, the chat
// list and the composer.
import { beforeEach, describe, expect, it, vi } from 'vitest';

const fakes = vi.hoisted(() => ({ refresh: vi.fn(async () => {}), render: vi.fn() }));

vi.mock('../src/services/transfer/connection.ts', async () => ({
  DirectConnection: (await import('./fake-connection.ts')).FakeConnection,
}));

import { FakeConnection } from './fake-connection.ts';

import { Session } from '../src/services/session/session.ts';
import { Calls } from '../src/services/signalling/calls.ts';
import type { DeviceTrust } from '../src/services/transfer/device-trust.ts';

// The fake connections never reach the device store.
const devices = {} as DeviceTrust;

vi.stubGlobal('WebSocket', { OPEN: 1 });

let session: Session;
let registry: Calls;
const beginSend: Calls['beginSend'] = (chatKey, options) => registry.beginSend(chatKey, options);
const canBeginSend = (chatKey: string) => registry.canBeginSend(chatKey);
const cancelSends = () => registry.cancelSends();
const handleCallFrame = (frame: Record<string, unknown>, on: WebSocket) => registry.handleCallFrame(frame, on);
let socket: { readyState: number; sent: unknown[]; send(text: string): void };
let statuses: [string, string][];
let finished: string[];
let received: string[];
let unreadCounts: [string, string, boolean][];
let receivedCompleted: string[];
const sendCompleted = vi.fn();

const made = () => FakeConnection.made;
const lastStatus = (chat: string) => statuses.filter(([key]) => key === chat).at(-1)?.[1];

beforeEach(() => {
  FakeConnection.made = [];
  fakes.refresh.mockReset();
  sendCompleted.mockReset();
  session = new Session({ username: 'me', token: 't', admin: false, owner: false }, 'me');
  socket = { readyState: 1, sent: [], send: (text) => socket.sent.push(JSON.parse(text)) };
  session.signalSocket = socket as unknown as WebSocket;
  statuses = [];
  finished = [];
  received = [];
  unreadCounts = [];
  receivedCompleted = [];
  registry = new Calls(
    session,
    fakes.refresh,
    {
      status: (chat: string, text: string) => statuses.push([chat, text]),
      options: () => ({ completed: (kind: string) => receivedCompleted.push(kind) }),
      finished: (chat: string) => finished.push(chat),
      received: (chat: string) => received.push(chat),
      bundleReceived: (chat: string, from: string) => unreadCounts.push([chat, from, false]),
      changed: fakes.render,
      updating: () => false,
    },
    devices,
  );
  session.chats.set('group:g1', ['bob', 'carol', 'dave']);
  session.chats.set('bob', ['bob']);
});

describe('beginSend', () => {
  it('sends a group chat to its one online member and sums up who got it', () => {
    session.onlineUsers.add('carol');
    expect(canBeginSend('group:g1')).toBe(true);
    expect(beginSend('group:g1', { completed: sendCompleted, sources: [] })).toBe(true);
    expect(session.sendingChat).toBe('group:g1');
    const [call] = made();
    expect(call?.name).toBe('carol');
    expect(call?.options.groupId).toBe('g1');
    expect(call?.options.bundleId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    expect(call?.started).toEqual([undefined]);
    call?.show('Connecting directly…');
    expect(lastStatus('group:g1')).toBe('Connecting directly…');
    call?.complete('sent');
    expect(sendCompleted.mock.calls).toEqual([['sent']]);
    expect(lastStatus('group:g1')).toBe('Delivered to carol. No delivery to bob, dave.');
    expect(finished).toEqual(['group:g1']);
    expect(session.sendingChat).toBe('');
    expect(session.calls.size).toBe(0);
  });

  it('completes once for the whole send when one of two recipients fails', () => {
    session.onlineUsers.add('bob').add('carol');
    beginSend('group:g1', { completed: sendCompleted, sources: [] });
    const [bob, carol] = made();
    expect(bob?.options.bundleId).toBe(carol?.options.bundleId);
    carol?.complete('sent');
    expect(sendCompleted).not.toHaveBeenCalled();
    bob?.stop('Transfer interrupted.');
    expect(statuses).toContainEqual(['group:g1', 'bob · Transfer interrupted.']);
    expect(sendCompleted.mock.calls).toEqual([['sent']]);
    expect(lastStatus('group:g1')).toBe('Delivered to carol. No delivery to bob, dave.');
  });

  it('keeps the transfer’s own last text for a direct send', () => {
    session.onlineUsers.add('bob');
    beginSend('bob', { completed: sendCompleted, sources: [] });
    const [call] = made();
    expect('groupId' in (call?.options ?? {})).toBe(false);
    call?.show('Sent · SHA-256 verified');
    call?.complete('sent');
    expect(lastStatus('bob')).toBe('Sent · SHA-256 verified');
    expect(sendCompleted).toHaveBeenCalledOnce();
  });

  it('cancels every call of the send and keeps the draft', () => {
    session.onlineUsers.add('bob').add('carol');
    beginSend('group:g1', { completed: sendCompleted, sources: [] });
    cancelSends();
    expect(socket.sent).toEqual([
      { type: 'cancel', to: 'bob' },
      { type: 'cancel', to: 'carol' },
    ]);
    expect(statuses.map(([, text]) => text)).toEqual([
      'bob · Send cancelled.',
      'carol · Send cancelled.',
      'Cancelled · Draft kept',
    ]);
    expect(sendCompleted).not.toHaveBeenCalled();
    expect(finished).toEqual(['group:g1']);
  });

  it('skips members with a call and refuses without anyone to send to', () => {
    session.onlineUsers.add('bob').add('carol');
    session.calls.set('bob', { key: 'bob', call: {} as never, sending: false });
    expect(beginSend('group:g1', {})).toBe(true);
    expect(made().map((call) => call.name)).toEqual(['carol']);
    expect(beginSend('bob', {})).toBe(false);
  });

  it.each<[string, () => void]>([
    ['nobody online', () => {}],
    ['no active profile', () => (session.activeProfile = '')],
    ['another send running', () => (session.sendingChat = 'bob')],
    ['no socket', () => (session.signalSocket = null)],
    ['a closed socket', () => (socket.readyState = 3)],
    [
      'the only online member in another call',
      () => session.calls.set('carol', { key: 'carol', call: {} as never, sending: false }),
    ],
  ])('refuses with %s, and says so before', (_name, arrange) => {
    if (!_name.startsWith('nobody')) session.onlineUsers.add('carol');
    arrange();
    expect(canBeginSend('group:g1')).toBe(false);
    expect(beginSend('group:g1', {})).toBe(false);
    expect(made()).toEqual([]);
  });
});

describe('offers and answers', () => {
  const frame = (fields: Record<string, unknown>) => handleCallFrame(fields, socket as unknown as WebSocket);

  it('takes an offer from a member and counts the bundle as unread when it completes', async () => {
    await frame({ type: 'offer', from: 'bob', sdp: 'offer-sdp' });
    const [call] = made();
    expect(call?.started).toEqual(['offer-sdp']);
    expect(session.calls.get('bob')).toMatchObject({ key: 'bob', sending: false });
    call?.complete('received');
    expect(unreadCounts).toEqual([['bob', 'bob', false]]);
    expect(receivedCompleted).toEqual(['received']);
    expect(received).toEqual([]);
    expect(session.calls.size).toBe(0);
  });

  it('shows what a failed receive stored', async () => {
    await frame({ type: 'offer', from: 'bob', sdp: 'x', groupId: 'g1' });
    const [call] = made();
    expect(call?.options.groupId).toBe('g1');
    call?.stop('Transfer interrupted.');
    expect(received).toEqual(['group:g1']);
    expect(unreadCounts).toEqual([]);
  });

  // A stop during a finish keeps the call until storage answers, which can be after sign-out.
  it('lets nothing of a receiving call reach the page once its session ended', async () => {
    await frame({ type: 'offer', from: 'bob', sdp: 'x' });
    const [call] = made();
    session.end();
    call?.show('Received · SHA-256 verified');
    call?.stop('Transfer interrupted.');
    expect([statuses, received, unreadCounts]).toEqual([[], [], []]);
  });

  it('declines an offer from a user with a call in either direction', async () => {
    session.calls.set('bob', { key: 'bob', call: {} as never, sending: true });
    await frame({ type: 'offer', from: 'bob', sdp: 'x' });
    expect(socket.sent).toEqual([{ type: 'decline', to: 'bob' }]);
    expect(made()).toEqual([]);
  });

  it('declines while another profile is active', async () => {
    session.activeProfile = 'other';
    await frame({ type: 'offer', from: 'bob', sdp: 'x' });
    expect(socket.sent).toEqual([{ type: 'decline', to: 'bob' }]);
  });

  it('refreshes the account once for a sender who is not yet a member', async () => {
    fakes.refresh.mockImplementationOnce(async () => {
      session.chats.set('erin', ['erin']);
    });
    await frame({ type: 'offer', from: 'erin', sdp: 'x' });
    expect(fakes.refresh).toHaveBeenCalledOnce();
    expect(made().map((call) => call.name)).toEqual(['erin']);

    await frame({ type: 'offer', from: 'frank', sdp: 'x' });
    expect(socket.sent).toEqual([{ type: 'decline', to: 'frank' }]);
  });

  it('declines an offer whose group id names no chat, after one refresh', async () => {
    await frame({ type: 'offer', from: 'bob', sdp: 'x', groupId: 5 });
    expect(fakes.refresh).toHaveBeenCalledOnce();
    expect(socket.sent).toEqual([{ type: 'decline', to: 'bob' }]);
    expect(made()).toEqual([]);
  });

  it('drops an offer whose socket was replaced during the refresh', async () => {
    fakes.refresh.mockImplementationOnce(async () => {
      session.chats.set('erin', ['erin']);
      session.signalSocket = null;
    });
    await frame({ type: 'offer', from: 'erin', sdp: 'x' });
    expect(made()).toEqual([]);
    expect(socket.sent).toEqual([]);
  });

  it('hands an answer only to the sending call of the same chat', async () => {
    session.onlineUsers.add('bob').add('carol');
    beginSend('group:g1', {});
    await frame({ type: 'answer', from: 'bob', sdp: 'wrong chat' });
    await frame({ type: 'answer', from: 'bob', sdp: 'right', groupId: 'g1' });
    expect(made()[0]?.answers).toEqual(['right']);
  });

  it('ignores an answer for a receiving call, relayed declines and cancels, and odd frames', async () => {
    await frame({ type: 'offer', from: 'bob', sdp: 'x' });
    await frame({ type: 'answer', from: 'bob', sdp: 'y' });
    await frame({ type: 'decline', from: 'bob' });
    await frame({ type: 'cancel', from: 'bob' });
    await frame({ type: 'offer', from: 'bob', sdp: 'x', groupId: 5 });
    await frame({ type: 'unavailable', peer: 'nobody' });
    expect(made()).toHaveLength(1);
    expect(made()[0]?.answers).toEqual([]);
    expect(made()[0]?.stopped).toEqual([]);
  });

  it('ends a call that the service reports unavailable', async () => {
    await frame({ type: 'offer', from: 'bob', sdp: 'x' });
    await frame({ type: 'unavailable', peer: 'bob' });
    expect(made()[0]?.stopped).toEqual(['Peer unavailable. Try again.']);
    expect(lastStatus('bob')).toBe('Peer unavailable. Try again.');
  });
});

it('declines an offer when the account refresh fails, keeping the socket', async () => {
  fakes.refresh.mockRejectedValueOnce(new Error('offline'));
  await expect(
    handleCallFrame({ type: 'offer', from: 'erin', sdp: 'x' }, socket as unknown as WebSocket),
  ).resolves.toBeUndefined();
  expect(socket.sent).toEqual([{ type: 'decline', to: 'erin' }]);
});
