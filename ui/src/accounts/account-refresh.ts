// Reloading the account's social data from the service: chats, friend requests, the group
// panel's friends and, for administrators, the account list.
import { byId, el } from '../index/api.ts';
import {
  actionWord,
  adminActions,
  adminLabel,
  adminList,
  buildChats,
  readAdminAccounts,
  readMe,
  readMembers,
} from './account-rules.ts';
import { setAvatarAccount } from './avatars/pictures.ts';
import { renderChatList, showScreen } from './chats.ts';
import { accountAction, addMemberRow, clearAdminLists, filterGroupFriends, setAdminBadge } from './panels.ts';
import { REFRESH_RETRY_DELAY_MS, mayRetryRefresh } from './retry-rules.ts';
import { serviceBase, serviceRequest } from './service.ts';
import { signOut } from './session.ts';
import { type Session, calls, chats, currentSession, openChat, unread } from './state.ts';

// Only the latest run draws; a run's answers are dropped once a newer one started.
let refreshCounter = 0;
// The one pending second try; a newer run or the sign-out ends it.
let retryTimer: ReturnType<typeof setTimeout> | undefined;
// Settles when the latest run has ended. Whoever waits for a run that a newer one overtook waits
// for the newer one instead: its answers are the ones that stand.
let latestRun: Promise<void> = Promise.resolve();

async function latestSettled(session: Session): Promise<void> {
  while (session === currentSession) {
    const run = latestRun;
    await run;
    if (run === latestRun) return;
  }
}

export function clearRefreshRetry(): void {
  clearTimeout(retryTimer);
  retryTimer = undefined;
}

const shown = (id: string): boolean => !byId(id).hidden;

export async function refreshAccount(session: Session, mayRetry = true): Promise<void> {
  if (session !== currentSession) return;
  const run = ++refreshCounter;
  let settle = (): void => {};
  latestRun = new Promise<void>((resolve) => (settle = resolve));
  clearRefreshRetry();
  const current = (): boolean => session === currentSession && run === refreshCounter;
  try {
    const [meAnswer, membersAnswer] = await Promise.all([
      serviceRequest('me', session.token),
      serviceRequest('members', session.token),
    ]);
    if (!current()) return latestSettled(session);
    const me = readMe(meAnswer);
    const members = readMembers(membersAnswer);
    setAvatarAccount(serviceBase(), session.token, me.username, members.avatars);

    session.admin = me.admin;
    session.owner = me.owner;
    byId('open-admin').hidden = !session.admin;
    if (!session.admin && shown('admin-screen')) showScreen('welcome');

    chats.clear();
    for (const [chatKey, names] of buildChats(members, me.username)) chats.set(chatKey, names);
    unread.keep(chats);
    for (const [user, entry] of [...calls]) {
      if (!chats.get(entry.key)?.includes(user)) entry.call.stop('Sharing access changed.');
    }
    if (openChat && !chats.has(openChat)) showScreen('welcome');

    showFriendRequests(members.incoming, members.outgoing);
    showGroupFriends(members.friends);
    filterGroupFriends();
    renderChatList();
    clearAdminLists();

    if (!session.admin) {
      setAdminBadge(false);
      return;
    }
    if (me.pending !== undefined) {
      setAdminBadge(me.pending);
      if (!shown('admin-screen')) return;
    }
    const accountsAnswer = await serviceRequest('admin', session.token);
    if (!current()) return latestSettled(session);
    const accounts = readAdminAccounts(accountsAnswer);
    setAdminBadge(accounts.some((account) => account.status === 'pending'));
    if (!shown('admin-screen')) return;
    for (const account of accounts) {
      addMemberRow(adminList(account), adminLabel(account), adminActions(account, session), (action) =>
        accountAction(
          'admin',
          { username: account.username, action },
          'admin-feedback',
          'Account updated.',
          `${actionWord(action)} ${account.username}?`,
        ),
      );
    }
  } catch (failure) {
    if (!current()) return latestSettled(session);
    if (failure === 401) {
      void signOut(false);
    } else if (mayRetry && mayRetryRefresh(failure)) {
      retryTimer = setTimeout(() => {
        retryTimer = undefined;
        if (current()) void refreshAccount(session, false);
      }, REFRESH_RETRY_DELAY_MS);
    } else if (shown('admin-screen')) {
      byId('admin-feedback').textContent = 'Could not refresh the account list. Reopen the panel to retry.';
    } else if (shown('friends-screen')) {
      byId('friend-feedback').textContent = 'Could not refresh friends. Reopen this panel to retry.';
    }
  } finally {
    settle();
  }
}

function showFriendRequests(incoming: string[], outgoing: string[]): void {
  byId('friend-requests').replaceChildren();
  const friends = byId('open-friends');
  const waiting = incoming.length > 0;
  friends.title = waiting ? `Friend requests (${incoming.length})` : 'Add friend';
  friends.classList.toggle('has-requests', waiting);
  const rows: [string, string, string[]][] = [
    ...incoming.map((name): [string, string, string[]] => [name, `${name} · Incoming`, ['accept', 'decline']]),
    ...outgoing.map((name): [string, string, string[]] => [name, `${name} · Sent`, ['cancel']]),
  ];
  for (const [name, label, actions] of rows) {
    addMemberRow('friend-requests', label, actions, (action) =>
      accountAction('friends', { username: name, action }, 'friend-feedback', 'Request updated.'),
    );
  }
}

// One checkbox per friend; the boxes checked before stay checked.
function showGroupFriends(friends: string[]): void {
  const list = byId('group-members');
  const checked = new Set(
    [...list.querySelectorAll<HTMLInputElement>('input[name="members"]')].filter((box) => box.checked).map((box) => box.value),
  );
  list.replaceChildren();
  if (friends.length < 2) list.append(el('p', { className: 'group-hint' }, 'Add at least two friends to create a group.'));
  for (const friend of friends) {
    const box = el('input', { type: 'checkbox', name: 'members', value: friend, checked: checked.has(friend) });
    list.append(el('label', { className: 'group-friend' }, box, el('span', {}, friend)));
  }
}
