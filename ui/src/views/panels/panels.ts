// The friends, new-group and admin panels, and the one confirmed request that each change is.
import { byId, el } from '../../base/dom.ts';
import { actionWord, adminActions, adminLabel, adminList } from '../../services/account/account-rules.ts';
import type { AccountView } from '../../services/account/account-refresh.ts';
import type { AdminAccount, MembersAnswer } from '../../services/account/account-rules.ts';
import type { Session, SessionSource } from '../../services/session/session.ts';
import { requestErrorText, serviceRequest } from '../../services/session/service-client.ts';
import './panels.css';

const NO_MATCH = 'No matching friends.';
const GROUP_LIMIT = 9;

export interface PanelsHost {
  sessions: SessionSource;
  // A reload of the session's account data; answers when the latest reload has ended.
  refreshAccount: (session: Session) => Promise<void>;
  showScreen: (sectionId: string, chatKey?: string) => void;
  shown: (sectionId: string) => boolean;
  openChat: () => string;
  // Sets a chat's status line: the composer's, shown whenever that chat is open.
  chatStatus: (chatKey: string, text: string) => void;
}

// Where an action's result is told: a feedback element of the panels by id, or a chat's status.
type Feedback = string | ((text: string) => void);

function checkedFriends(): string[] {
  return [...byId('group-members').querySelectorAll<HTMLInputElement>('input[name="members"]')]
    .filter((box) => box.checked)
    .map((box) => box.value);
}

// Asks in the approval dialog; true when the user confirmed.
async function confirmAction(title: string, path: string): Promise<boolean> {
  const dialog = byId<HTMLDialogElement>('approval-dialog');
  if (dialog.open) return false;
  byId('approval-title').textContent = title;
  byId('approval-info').textContent =
    path === 'admin' ? 'This applies across Brindlecap.' : 'Direct sharing will stop.';
  byId('confirm-action').textContent = 'Confirm';
  dialog.returnValue = '';
  const closed = new Promise<void>((resolve) => dialog.addEventListener('close', () => resolve(), { once: true }));
  dialog.showModal();
  await closed;
  return dialog.returnValue === 'confirm';
}

// A row of a member list: the label, then one text button per action.
function addMemberRow(
  listId: string,
  label: string,
  actions: readonly string[],
  handler: (action: string) => unknown,
): void {
  const row = el('div', { className: 'member-row' }, el('strong', {}, label));
  for (const action of actions) {
    const button = el('button', { type: 'button', className: 'text-button' }, actionWord(action));
    button.addEventListener('click', () => void handler(action));
    row.append(button);
  }
  byId(listId).append(row);
}

function clearAdminLists(): void {
  for (const id of ['admin-pending', 'admin-members', 'admin-banned']) byId(id).replaceChildren();
}

// Applies the group search and sets the "Create group" button.
function filterGroupFriends(): void {
  const query = byId<HTMLInputElement>('group-search').value.trim().toLowerCase();
  const labels = [...byId('group-members').querySelectorAll('label')];
  let visible = 0;
  for (const label of labels) {
    label.hidden = !(label.textContent ?? '').toLowerCase().includes(query);
    if (!label.hidden) visible++;
  }
  const count = checkedFriends().length;
  const submit = byId('group-form').querySelector<HTMLButtonElement>('button[type="submit"]');
  if (submit) {
    // Disabled for assistive technology and by look, but still pressable (and the form still
    // submits on Enter), so that the submit can say what is missing.
    submit.setAttribute('aria-disabled', count < 2 || count > GROUP_LIMIT ? 'true' : 'false');
    submit.textContent = count ? `Create group (${count})` : 'Create group';
  }
  const feedback = byId('group-feedback');
  if (labels.length && !visible) feedback.textContent = NO_MATCH;
  else if (feedback.textContent === NO_MATCH) feedback.textContent = '';
}

function showFriendRequests(incoming: string[], outgoing: string[], act: PanelsView['accountAction']): void {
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
      act('friends', { username: name, action }, 'friend-feedback', 'Request updated.'),
    );
  }
}

// One checkbox per friend; the boxes checked before stay checked.
function showGroupFriends(friends: string[]): void {
  const list = byId('group-members');
  const checked = new Set(
    [...list.querySelectorAll<HTMLInputElement>('input[name="members"]')]
      .filter((box) => box.checked)
      .map((box) => box.value),
  );
  list.replaceChildren();
  if (friends.length < 2)
    list.append(el('p', { className: 'group-hint' }, 'Add at least two friends to create a group.'));
  for (const friend of friends) {
    const box = el('input', { type: 'checkbox', name: 'members', value: friend, checked: checked.has(friend) });
    list.append(el('label', { className: 'group-friend' }, box, el('span', {}, friend)));
  }
}

function setAdminBadge(pending: boolean): void {
  const button = byId('open-admin');
  const name = pending ? 'Admin panel · Access requests pending' : 'Admin panel';
  button.classList.toggle('has-requests', pending);
  button.title = name;
  button.setAttribute('aria-label', name);
}

export class PanelsView {
  // The page's listeners of the panels.
  private readonly listeners = new AbortController();

  constructor(private readonly host: PanelsHost) {
    const { signal } = this.listeners;
    // A reopened panel starts without the texts of its last visit: a refresh that failed then is
    // tried again now, and says so again if it fails again.
    byId('open-friends').addEventListener(
      'click',
      () => {
        host.showScreen('friends-screen');
        byId('friend-feedback').textContent = '';
        const session = host.sessions.current;
        if (session) void host.refreshAccount(session);
      },
      { signal },
    );
    byId('friend-form').addEventListener(
      'submit',
      (event) => {
        event.preventDefault();
        const username = byId<HTMLInputElement>('friend-username').value.toLowerCase();
        void this.accountAction('friends', { username, action: 'request' }, 'friend-feedback', 'Friend request sent.');
      },
      { signal },
    );

    byId('open-group').addEventListener('click', () => host.showScreen('group-screen'), { signal });
    byId('group-search').addEventListener(
      'input',
      () => {
        byId('group-feedback').textContent = '';
        filterGroupFriends();
      },
      { signal },
    );
    byId('group-members').addEventListener(
      'change',
      () => {
        byId('group-feedback').textContent = checkedFriends().length > GROUP_LIMIT ? 'Select up to nine friends.' : '';
        filterGroupFriends();
      },
      { signal },
    );
    byId('group-form').addEventListener(
      'submit',
      (event) => {
        event.preventDefault();
        const members = checkedFriends();
        const feedback = byId('group-feedback');
        if (members.length < 2) feedback.textContent = 'Select at least two friends.';
        else if (members.length > GROUP_LIMIT) feedback.textContent = 'Select up to nine friends.';
        else void this.accountAction('groups', { members }, 'group-feedback', 'Group added to Chats.');
      },
      { signal },
    );

    byId('open-admin').addEventListener(
      'click',
      () => {
        const session = host.sessions.current;
        if (!session?.admin) return;
        host.showScreen('admin-screen');
        byId('admin-feedback').textContent = '';
        void host.refreshAccount(session);
      },
      { signal },
    );

    byId('remove-friend').addEventListener(
      'click',
      () => {
        const friend = host.openChat();
        if (!friend) return;
        // The result belongs to the removed friend's chat, whichever chat is open when it comes.
        void this.accountAction(
          'friends',
          { action: 'remove', username: friend },
          (text) => host.chatStatus(friend, text),
          '',
          `Remove ${friend}?`,
        );
      },
      { signal },
    );
  }

  // One change at the service, confirmed first when a title is given, then a reload.
  readonly accountAction = async (
    path: string,
    body: object,
    feedbackTo: Feedback,
    successText: string,
    title?: string,
  ): Promise<void> => {
    const { sessions, refreshAccount, showScreen } = this.host;
    const session = sessions.current;
    if (!session) return;
    const feedback =
      typeof feedbackTo === 'string'
        ? (text: string) => {
            byId(feedbackTo).textContent = text;
          }
        : feedbackTo;
    if (title !== undefined) {
      const confirmed = await confirmAction(title, path);
      if (!confirmed || session !== sessions.current) return;
    }
    try {
      const answer = await serviceRequest<{ id?: unknown } | undefined>(path, session.token, body);
      if (session !== sessions.current) return;
      feedback(successText);
      await refreshAccount(session);
      if (path !== 'groups' || typeof answer?.id !== 'string' || session !== sessions.current) return;
      // A new group's chat opens once a reload lists it.
      const chatKey = `group:${answer.id}`;
      if (!session.chats.has(chatKey)) {
        await refreshAccount(session);
        if (session !== sessions.current || !session.chats.has(chatKey)) return;
      }
      byId<HTMLFormElement>('group-form').reset();
      byId('group-feedback').textContent = '';
      filterGroupFriends();
      showScreen('live-chat', chatKey);
    } catch (failure) {
      if (session === sessions.current) feedback(requestErrorText(failure));
    }
  };

  // What an account refresh shows in the panels and the chat list.
  accountView(showChats: () => void): AccountView {
    const { host } = this;
    return {
      adminShown: () => host.shown('admin-screen'),
      showRole: (admin) => {
        byId('open-admin').hidden = !admin;
        if (!admin && host.shown('admin-screen')) host.showScreen('welcome');
      },
      showChats,
      showMembers: (members: MembersAnswer) => {
        showFriendRequests(members.incoming, members.outgoing, this.accountAction);
        showGroupFriends(members.friends);
        filterGroupFriends();
        clearAdminLists();
      },
      showAdminBadge: setAdminBadge,
      showAdminAccounts: (accounts: readonly AdminAccount[], session: Session) => {
        for (const account of accounts) {
          addMemberRow(adminList(account), adminLabel(account), adminActions(account, session), (action) =>
            this.accountAction(
              'admin',
              { username: account.username, action },
              'admin-feedback',
              'Account updated.',
              `${actionWord(action)} ${account.username}?`,
            ),
          );
        }
      },
      showRefreshFailure: () => {
        if (host.shown('admin-screen')) {
          byId('admin-feedback').textContent = 'Could not refresh the account list. Reopen the panel to retry.';
        } else if (host.shown('friends-screen')) {
          byId('friend-feedback').textContent = 'Could not refresh friends. Reopen this panel to retry.';
        }
      },
    };
  }

  // Sign-out: the panels forget the account.
  reset(): void {
    setAdminBadge(false);
    byId<HTMLInputElement>('group-search').value = '';
    clearAdminLists();
    const friends = byId('open-friends');
    friends.classList.remove('has-requests');
    friends.title = 'Add friend';
    for (const id of ['admin-feedback', 'friend-requests', 'friend-feedback', 'group-members', 'group-feedback']) {
      byId(id).replaceChildren();
    }
    byId<HTMLFormElement>('friend-form').reset();
    filterGroupFriends();
  }
}
