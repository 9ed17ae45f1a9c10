// Overlapping account refreshes over a fake service, with the offer handling that waits for one.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => {
  class FakeConnection {
    static made: FakeConnection[] = [];
    constructor(readonly name: string) {
      FakeConnection.made.push(this);
    }
    async start(): Promise<void> {}
    stop(): void {}
  }
  // One pending answer per request, settled by the test.
  const requests: { path: string; resolve(value: unknown): void; reject(value: unknown): void }[] = [];
  return { FakeConnection, requests };
});

vi.mock('../src/services/session/service-client.ts', async (original) => ({
  ...(await original<typeof import('../src/services/session/service-client.ts')>()),
  serviceBase: () => 'https://service/v1/',
  serviceRequest: (path: string) => new Promise((resolve, reject) => fake.requests.push({ path, resolve, reject })),
}));
vi.mock('../src/services/transfer/connection.ts', () => ({ DirectConnection: fake.FakeConnection }));

import { AccountRefresh } from '../src/services/account/account-refresh.ts';
import type { AccountView } from '../src/services/account/account-refresh.ts';
import { Session } from '../src/services/session/session.ts';
import { Calls } from '../src/services/signalling/calls.ts';
import type { DeviceTrust } from '../src/services/transfer/device-trust.ts';

// The fake connections never reach the device store.
const devices = {} as DeviceTrust;

let session: Session;
let accounts: AccountRefresh;
let calls: Calls;
const refreshAccount = () => accounts.refreshAccount();
const handleCallFrame = (frame: Record<string, unknown>, on: WebSocket) => calls.handleCallFrame(frame, on);
// The panels and the chat list, which the refresh draws into.
const view: AccountView = {
  adminShown: () => false,
  showRole: () => {},
  showChats: () => {},
  showMembers: () => {},
  showAdminBadge: () => {},
  showAdminAccounts: () => {},
  showRefreshFailure: () => {},
};
let socket: { readyState: number; sent: unknown[]; send(text: string): void };

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));
// Answers the `me` and `members` requests of the run that asked `run`-th (from 0), with these friends.
async function answerRun(run: number, friends: string[]) {
  const asked = fake.requests.filter((request) => request.path === 'me' || request.path === 'members');
  asked[2 * run]!.resolve({ username: 'me' });
  asked[2 * run + 1]!.resolve({ friends, incoming: [], outgoing: [], groups: [] });
  await settled();
}

beforeEach(() => {
  fake.requests.length = 0;
  fake.FakeConnection.made = [];
  session = new Session({ username: 'me', token: 't', admin: false, owner: false }, 'me');
  session.chats.set('bob', ['bob']);
  accounts = new AccountRefresh(session, { view, keepChats: () => {}, showPictures: () => {}, expired: vi.fn() });
  calls = new Calls(
    session,
    refreshAccount,
    {
      options: () => ({}),
      status: () => {},
      received: () => {},
      finished: () => {},
      bundleReceived: () => {},
      changed: () => {},
      updating: () => false,
    },
    devices,
  );
  socket = { readyState: 1, sent: [], send: (text) => socket.sent.push(JSON.parse(text)) };
  session.signalSocket = socket as unknown as WebSocket;
});

describe('an offer from someone not yet a member', () => {
  it.each<[string, string[], string[], unknown[]]>([
    ['is taken when the refresh that overtook its own lists the sender', ['bob', 'erin'], ['erin'], []],
    ['is declined only once that refresh has answered without them', ['bob'], [], [{ type: 'decline', to: 'erin' }]],
  ])('%s', async (_name, newerFriends, callers, sent) => {
    const offer = handleCallFrame({ type: 'offer', from: 'erin', sdp: 'x' }, socket as unknown as WebSocket);
    // A changed presence frame starts another refresh before the first has answered.
    void refreshAccount();
    await answerRun(0, ['bob', 'erin']);
    expect([socket.sent, fake.FakeConnection.made]).toEqual([[], []]);
    await answerRun(1, newerFriends);
    await offer;
    expect(fake.FakeConnection.made.map((call) => call.name)).toEqual(callers);
    expect(socket.sent).toEqual(sent);
  });
});

it('a run that newer ones overtook settles with the newest', async () => {
  let first = false;
  void refreshAccount().then(() => (first = true));
  void refreshAccount();
  const newest = refreshAccount();
  await answerRun(0, ['bob']);
  await answerRun(1, ['bob']);
  expect(first).toBe(false);
  await answerRun(2, ['bob', 'erin']);
  await newest;
  await settled();
  expect(first).toBe(true);
  expect([...session.chats.keys()]).toEqual(['bob', 'erin']);
});

describe('a first load that fails', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const runs = () => fake.requests.filter((request) => request.path === 'members').length;
  // Answers the latest run's `me` and `members`: both, or `members` with a failure.
  async function answerLatest(failure?: unknown) {
    const me = fake.requests.filter((request) => request.path === 'me').at(-1)!;
    const members = fake.requests.filter((request) => request.path === 'members').at(-1)!;
    me.resolve({ username: 'me' });
    if (failure === undefined) members.resolve({ friends: ['bob'], incoming: [], outgoing: [], groups: [] });
    else if (failure === 'malformed') members.resolve({ friends: 'bob' });
    else members.reject(failure);
    for (let i = 0; i < 10; i++) await Promise.resolve();
  }

  it('is shown in place of the chats and tried again, waiting longer each time, until one succeeds', async () => {
    session.chats.clear();
    const shown: string[] = [];
    const showChats = () => void shown.push(session.accountLoad);
    accounts = new AccountRefresh(session, {
      view: { ...view, showChats },
      keepChats: () => {},
      showPictures: () => {},
      expired: vi.fn(),
    });
    expect(session.accountLoad).toBe('loading');
    // Two 503s: the second try, 2.5 s after the first, fails too.
    void refreshAccount();
    await answerLatest(503);
    expect(shown).toEqual([]);
    vi.advanceTimersByTime(2500);
    await answerLatest(503);
    expect([session.accountLoad, shown]).toEqual(['failed', ['failed']]);
    // Then waits of 3, 6 and 12 s: the first two end in a time-out and in a malformed answer.
    vi.advanceTimersByTime(2999);
    expect(runs()).toBe(2);
    vi.advanceTimersByTime(1);
    expect(runs()).toBe(3);
    await answerLatest(new DOMException('The service did not answer in time.', 'TimeoutError'));
    vi.advanceTimersByTime(5999);
    expect(runs()).toBe(3);
    vi.advanceTimersByTime(1);
    await answerLatest('malformed');
    vi.advanceTimersByTime(11_999);
    expect(runs()).toBe(4);
    vi.advanceTimersByTime(1);
    await answerLatest();
    expect([session.accountLoad, [...session.chats.keys()], shown.at(-1)]).toEqual(['loaded', ['bob'], 'loaded']);
    // After the first good load a failed refresh keeps the chats and is not tried again by itself.
    void refreshAccount();
    await answerLatest(new DOMException('The service did not answer in time.', 'TimeoutError'));
    vi.advanceTimersByTime(120_000);
    expect([runs(), session.accountLoad]).toEqual([6, 'loaded']);
  });

  it('is not tried again once the session ended', async () => {
    void refreshAccount();
    await answerLatest(new DOMException('The service did not answer in time.', 'TimeoutError'));
    session.end();
    vi.advanceTimersByTime(120_000);
    expect(runs()).toBe(1);
  });
});
