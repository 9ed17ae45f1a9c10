// The account's social data as the service answers it, and the rules that turn it into chats and
// admin rows.

export interface MeAnswer {
  username: string;
  admin: boolean;
  owner: boolean;
  pending?: boolean;
}

export interface GroupAnswer {
  id: string;
  members: string[];
}

export interface MembersAnswer {
  friends: string[];
  incoming: string[];
  outgoing: string[];
  groups: GroupAnswer[];
  avatars: Record<string, string>;
}

export interface AdminAccount {
  username: string;
  admin: boolean;
  status: string;
  owner: boolean;
}

export type AdminAction = 'approve' | 'ban' | 'unban' | 'promote' | 'demote';

// An answer that does not have the shape the page relies on.
export class MalformedAnswer extends Error {
  constructor(what: string) {
    super(`The service answered a malformed ${what}.`);
  }
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function names(value: unknown, what: string): string[] {
  if (!Array.isArray(value) || !value.every((name) => typeof name === 'string')) throw new MalformedAnswer(what);
  return value;
}

export function readMe(value: unknown): MeAnswer {
  if (!isObject(value) || typeof value.username !== 'string') throw new MalformedAnswer('account');
  const me: MeAnswer = { username: value.username, admin: value.admin === true, owner: value.owner === true };
  if (typeof value.pending === 'boolean') me.pending = value.pending;
  return me;
}

export function readMembers(value: unknown): MembersAnswer {
  if (!isObject(value)) throw new MalformedAnswer('member list');
  const groups = value.groups;
  if (!Array.isArray(groups)) throw new MalformedAnswer('group list');
  const avatars: Record<string, string> = {};
  if (isObject(value.avatars)) {
    for (const [name, hash] of Object.entries(value.avatars)) if (typeof hash === 'string') avatars[name] = hash;
  }
  return {
    friends: names(value.friends, 'friend list'),
    incoming: names(value.incoming, 'request list'),
    outgoing: names(value.outgoing, 'request list'),
    groups: groups.map((group: unknown) => {
      if (!isObject(group) || typeof group.id !== 'string') throw new MalformedAnswer('group');
      return { id: group.id, members: names(group.members, 'group') };
    }),
    avatars,
  };
}

export function readAdminAccounts(value: unknown): AdminAccount[] {
  if (!Array.isArray(value)) throw new MalformedAnswer('account list');
  return value.map((row: unknown) => {
    if (!isObject(row) || typeof row.username !== 'string') throw new MalformedAnswer('account');
    return {
      username: row.username,
      admin: row.admin === true,
      status: typeof row.status === 'string' ? row.status : '',
      owner: row.owner === true,
    };
  });
}

// Chat key → the other members: each friend, then each group without the own name, in the
// service's order.
export function buildChats(members: MembersAnswer, ownName: string): Map<string, string[]> {
  const chats = new Map<string, string[]>();
  for (const friend of members.friends) chats.set(friend, [friend]);
  for (const group of members.groups) {
    chats.set(
      `group:${group.id}`,
      group.members.filter((name) => name !== ownName),
    );
  }
  return chats;
}

// What the signed-in user may do to an account of the admin list.
export function adminActions(account: AdminAccount, self: { username: string; owner: boolean }): AdminAction[] {
  if (account.username === self.username || account.owner) return [];
  if (account.admin) return self.owner ? ['demote'] : [];
  if (account.status === 'banned') return ['unban'];
  if (account.status === 'pending') return ['approve', 'ban'];
  return ['promote', 'ban'];
}

export function adminLabel(account: AdminAccount): string {
  if (account.owner) return `${account.username} · Owner`;
  if (account.admin) return `${account.username} · Admin`;
  return account.username;
}

// Which admin list an account goes into.
export function adminList(account: AdminAccount): 'admin-pending' | 'admin-banned' | 'admin-members' {
  if (account.status === 'pending') return 'admin-pending';
  if (account.status === 'banned') return 'admin-banned';
  return 'admin-members';
}

// An action word as its button reads: the first letter in upper case.
export function actionWord(action: string): string {
  return action.charAt(0).toUpperCase() + action.slice(1);
}
