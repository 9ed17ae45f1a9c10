// The friends, new-group and admin panels, and the one confirmed request that each change is.
import { byId, el } from '../index/api.ts';
import { actionWord } from './account-rules.ts';
import { refreshAccount } from './account-refresh.ts';
import { showScreen } from './chats.ts';
import './panels.css';
import { requestErrorText, serviceRequest } from './service.ts';
import { chats, currentSession, openChat } from './state.ts';

const NO_MATCH = 'No matching friends.';
const GROUP_LIMIT = 9;

export function setupPanels(): void {
  // A reopened panel starts without the texts of its last visit: a refresh that failed then is
  // tried again now, and says so again if it fails again.
  byId('open-friends').addEventListener('click', () => {
    showScreen('friends-screen');
    byId('friend-feedback').textContent = '';
    if (currentSession) void refreshAccount(currentSession);
  });
  byId('friend-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const username = byId<HTMLInputElement>('friend-username').value.toLowerCase();
    void accountAction('friends', { username, action: 'request' }, 'friend-feedback', 'Friend request sent.');
  });

  byId('open-group').addEventListener('click', () => showScreen('group-screen'));
  byId('group-search').addEventListener('input', () => {
    byId('group-feedback').textContent = '';
    filterGroupFriends();
  });
  byId('group-members').addEventListener('change', () => {
    byId('group-feedback').textContent = checkedFriends().length > GROUP_LIMIT ? 'Select up to nine friends.' : '';
    filterGroupFriends();
  });
  byId('group-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const members = checkedFriends();
    const feedback = byId('group-feedback');
    if (members.length < 2) feedback.textContent = 'Select at least two friends.';
    else if (members.length > GROUP_LIMIT) feedback.textContent = 'Select up to nine friends.';
    else void accountAction('groups', { members }, 'group-feedback', 'Group added to Chats.');
  });

  byId('open-admin').addEventListener('click', () => {
    if (!currentSession?.admin) return;
    showScreen('admin-screen');
    byId('admin-feedback').textContent = '';
    void refreshAccount(currentSession);
  });

  byId('remove-friend').addEventListener('click', () => {
    const friend = openChat;
    if (!friend) return;
    void accountAction('friends', { action: 'remove', username: friend }, 'direct-state', '', `Remove ${friend}?`);
  });
}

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
  byId('approval-info').textContent = path === 'admin' ? 'This applies across Brindlecap.' : 'Direct sharing will stop.';
  byId('confirm-action').textContent = 'Confirm';
  dialog.returnValue = '';
  const closed = new Promise<void>((resolve) => dialog.addEventListener('close', () => resolve(), { once: true }));
  dialog.showModal();
  await closed;
  return dialog.returnValue === 'confirm';
}

// One change at the service, confirmed first when a title is given, then a reload.
export async function accountAction(
  path: string,
  body: object,
  feedbackId: string,
  successText: string,
  title?: string,
): Promise<void> {
  const session = currentSession;
  if (!session) return;
  const feedback = byId(feedbackId);
  if (title !== undefined) {
    const confirmed = await confirmAction(title, path);
    if (!confirmed || session !== currentSession) return;
  }
  try {
    const answer = await serviceRequest<{ id?: unknown } | undefined>(path, session.token, body);
    if (session !== currentSession) return;
    feedback.textContent = successText;
    await refreshAccount(session);
    if (path !== 'groups' || typeof answer?.id !== 'string' || session !== currentSession) return;
    // A new group's chat opens once a reload lists it.
    const chatKey = `group:${answer.id}`;
    if (!chats.has(chatKey)) {
      await refreshAccount(session);
      if (session !== currentSession || !chats.has(chatKey)) return;
    }
    byId<HTMLFormElement>('group-form').reset();
    byId('group-feedback').textContent = '';
    filterGroupFriends();
    showScreen('live-chat', chatKey);
  } catch (failure) {
    if (session === currentSession) feedback.textContent = requestErrorText(failure);
  }
}

// A row of a member list: the label, then one text button per action.
export function addMemberRow(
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

// Applies the group search and sets the "Create group" button.
export function filterGroupFriends(): void {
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

export function clearAdminLists(): void {
  for (const id of ['admin-pending', 'admin-members', 'admin-banned']) byId(id).replaceChildren();
}

export function setAdminBadge(pending: boolean): void {
  const button = byId('open-admin');
  const name = pending ? 'Admin panel · Access requests pending' : 'Admin panel';
  button.classList.toggle('has-requests', pending);
  button.title = name;
  button.setAttribute('aria-label', name);
}

// Sign-out: the panels forget the account.
export function resetPanels(): void {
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
