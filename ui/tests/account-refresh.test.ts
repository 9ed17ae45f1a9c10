// Overlapping account refreshes over a fake service, with the offer handling that waits for one.
import { beforeEach, describe, expect, it, vi } from 'vitest';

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
  accounts = new AccountRefresh(session, { view, keepUnread: () => {}, showPictures: () => {}, expired: vi.fn() });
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
