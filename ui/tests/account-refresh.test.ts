// Overlapping account refreshes over a fake service, with the offer handling that waits for one.
import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => {
  class FakeElement {
    hidden = true;
    textContent = '';
    title = '';
    classList = { toggle: () => {} };
    replaceChildren(): void {}
    append(): void {}
    querySelectorAll(): unknown[] {
      return [];
    }
  }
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
  return { FakeElement, FakeConnection, requests };
});

vi.mock('../src/index/api.ts', () => ({ byId: () => new fake.FakeElement(), el: () => ({}) }));
vi.mock('../src/accounts/service.ts', async (original) => ({
  ...(await original<typeof import('../src/accounts/service.ts')>()),
  serviceBase: () => 'https://service/v1/',
  serviceRequest: (path: string) => new Promise((resolve, reject) => fake.requests.push({ path, resolve, reject })),
}));
vi.mock('../src/accounts/avatars/pictures.ts', () => ({ setAvatarAccount: () => {} }));
vi.mock('../src/accounts/chats.ts', () => ({ renderChatList: () => {}, showScreen: () => {} }));
vi.mock('../src/accounts/panels.ts', () => ({
  accountAction: () => {},
  addMemberRow: () => {},
  clearAdminLists: () => {},
  filterGroupFriends: () => {},
  setAdminBadge: () => {},
}));
vi.mock('../src/accounts/session.ts', () => ({ signOut: vi.fn() }));
vi.mock('../src/accounts/transfer/connection.ts', () => ({ DirectConnection: fake.FakeConnection }));
vi.mock('../src/accounts/unread.ts', () => ({ isChatRead: () => false }));

import { refreshAccount } from '../src/accounts/account-refresh.ts';
import { handleCallFrame } from '../src/accounts/calls.ts';
import { calls, chats, setActiveProfile, setComposer, setCurrentSession, setSignalSocket, setUnread } from '../src/accounts/state.ts';
import type { Composer } from '../src/accounts/composer.ts';
import type { Session } from '../src/accounts/state.ts';
import type { UnreadTracker } from '../src/accounts/unread.ts';

const session: Session = { username: 'me', token: 't', admin: false, owner: false };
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
  calls.clear();
  chats.clear();
  chats.set('bob', ['bob']);
  setCurrentSession(session);
  setActiveProfile('me');
  setUnread({ keep: () => {}, received: () => {} } as unknown as UnreadTracker);
  setComposer({ options: () => ({}), status: () => {}, received: () => {} } as unknown as Composer);
  socket = { readyState: 1, sent: [], send: (text) => socket.sent.push(JSON.parse(text)) };
  setSignalSocket(socket as unknown as WebSocket);
});

describe('an offer from someone not yet a member', () => {
  it.each<[string, string[], string[], unknown[]]>([
    ['is taken when the refresh that overtook its own lists the sender', ['bob', 'erin'], ['erin'], []],
    ['is declined only once that refresh has answered without them', ['bob'], [], [{ type: 'decline', to: 'erin' }]],
  ])('%s', async (_name, newerFriends, callers, sent) => {
    const offer = handleCallFrame({ type: 'offer', from: 'erin', sdp: 'x' }, socket as unknown as WebSocket, session);
    // A changed presence frame starts another refresh before the first has answered.
    void refreshAccount(session);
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
  void refreshAccount(session).then(() => (first = true));
  void refreshAccount(session);
  const newest = refreshAccount(session);
  await answerRun(0, ['bob']);
  await answerRun(1, ['bob']);
  expect(first).toBe(false);
  await answerRun(2, ['bob', 'erin']);
  await newest;
  await settled();
  expect(first).toBe(true);
  expect([...chats.keys()]).toEqual(['bob', 'erin']);
});
