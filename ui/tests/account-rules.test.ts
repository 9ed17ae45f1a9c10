import { describe, expect, it } from 'vitest';
import {
  type AdminAccount,
  adminActions,
  adminLabel,
  adminList,
  buildChats,
  readMembers,
} from '../src/services/account/account-rules.ts';
import { UnreadTracker } from '../src/services/session/unread.ts';

const account = (username: string, fields: Partial<AdminAccount> = {}): AdminAccount => ({
  username,
  admin: false,
  status: 'active',
  owner: false,
  ...fields,
});

describe('admin actions', () => {
  const owner = { username: 'olga', owner: true };
  const admin = { username: 'adam', owner: false };
  it.each([
    ['the own account', account('adam', { admin: true }), admin, []],
    ['the owner, seen by an admin', account('olga', { owner: true, admin: true }), admin, []],
    ['the owner, seen by the owner', account('olga', { owner: true, admin: true }), owner, []],
    ['another admin, seen by the owner', account('anna', { admin: true }), owner, ['demote']],
    ['another admin, seen by an admin', account('anna', { admin: true }), admin, []],
    ['a banned admin, seen by the owner', account('anna', { admin: true, status: 'banned' }), owner, ['demote']],
    ['a banned account', account('bert', { status: 'banned' }), admin, ['unban']],
    ['a pending account', account('pia', { status: 'pending' }), admin, ['approve', 'ban']],
    ['an active member', account('mia'), admin, ['promote', 'ban']],
    ['an account of another status', account('max', { status: 'approved' }), owner, ['promote', 'ban']],
  ])('%s', (_what, row, self, actions) => {
    expect(adminActions(row, self)).toEqual(actions);
  });

  it('labels the owner and admins and sorts accounts into the three lists', () => {
    const rows = [
      account('olga', { owner: true, admin: true }),
      account('anna', { admin: true }),
      account('mia'),
      account('pia', { status: 'pending' }),
      account('bert', { status: 'banned' }),
    ];
    expect(rows.map((row) => [adminLabel(row), adminList(row)])).toEqual([
      ['olga · Owner', 'admin-members'],
      ['anna · Admin', 'admin-members'],
      ['mia', 'admin-members'],
      ['pia', 'admin-pending'],
      ['bert', 'admin-banned'],
    ]);
  });
});

describe('chats from the member list', () => {
  it('lists friends, then groups without the own name, in the service’s order', () => {
    const members = readMembers({
      friends: ['zoe', 'ann'],
      incoming: ['ivy'],
      outgoing: [],
      groups: [
        { id: 'b'.repeat(32), members: ['me', 'zoe', 'ann'] },
        { id: 'a'.repeat(32), members: ['me'] },
      ],
    });
    expect([...buildChats(members, 'me')]).toEqual([
      ['zoe', ['zoe']],
      ['ann', ['ann']],
      [`group:${'b'.repeat(32)}`, ['zoe', 'ann']],
      [`group:${'a'.repeat(32)}`, []],
    ]);
    expect(members.avatars).toEqual({});
  });

  it.each([
    ['no friends list', { incoming: [], outgoing: [], groups: [] }],
    ['a name that is not text', { friends: [3], incoming: [], outgoing: [], groups: [] }],
    ['a group without an id', { friends: [], incoming: [], outgoing: [], groups: [{ members: [] }] }],
    ['no object at all', null],
  ])('refuses an answer with %s', (_what, answer) => {
    expect(() => readMembers(answer)).toThrow();
  });
});

describe('unread bundles', () => {
  it('counts bundles not seen, with the latest sender', () => {
    const unread = new UnreadTracker();
    unread.received('group:g', 'zoe', false);
    unread.received('group:g', 'ann', false);
    unread.received('group:g', 'bob', true);
    unread.received('ann', 'ann', true);
    expect(unread.get('group:g')).toEqual({ count: 2, sender: 'ann' });
    expect(unread.get('ann')).toBeUndefined();
    expect(unread.read('group:g')).toBe(true);
    expect(unread.read('group:g')).toBe(false);
  });

  it('keeps an entry only while its chat exists and its latest sender is still a member', () => {
    const unread = new UnreadTracker();
    unread.received('group:g', 'zoe', false);
    unread.received('group:g', 'ann', false);
    unread.received('group:h', 'zoe', false);
    unread.received('bob', 'bob', false);
    unread.received('cat', 'cat', false);
    unread.keep(
      new Map([
        ['group:g', ['zoe']],
        ['group:h', ['zoe', 'ann']],
        ['cat', ['cat']],
      ]),
    );
    expect([...unread.entries]).toEqual([
      ['group:h', { count: 1, sender: 'zoe' }],
      ['cat', { count: 1, sender: 'cat' }],
    ]);
  });
});
