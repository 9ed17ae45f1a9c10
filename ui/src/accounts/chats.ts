// The chat list and the main panel's sections.
import { byId, el } from '../index/api.ts';
import { paintAvatar } from './avatars/pictures.ts';
import './chats.css';
import {
  activeProfile,
  chatActivity,
  chats,
  composer,
  currentSession,
  onlineUsers,
  openChat,
  sendingChat,
  setOpenChat,
  unread,
} from './state.ts';
import { watchReading } from './unread.ts';

const setup = new AbortController();

export function setupChats(): void {
  watchReading(setup.signal);
}

export function isGroupChat(chatKey: string): boolean {
  return chatKey.startsWith('group:');
}

// Shows one section of the main panel, with the chat it shows (none for the other sections).
export function showScreen(sectionId: string, chatKey = ''): void {
  if (chatKey && chatKey !== openChat) unread.read(chatKey);
  setOpenChat(chatKey);
  for (const section of byId('main-panel').children) {
    if (section instanceof HTMLElement && section.tagName === 'SECTION') section.hidden = section.id !== sectionId;
  }
  // The shown section marks its sidebar button by style; the engine has no :has() for it.
  byId('app-shell').dataset.screen = sectionId;
  renderChatList();
}

function chatName(members: string[]): string {
  return members.length ? members.join(', ') : 'Empty group';
}

function onlineCount(members: string[]): number {
  return members.filter((name) => onlineUsers.has(name)).length;
}

function chatButton(chatKey: string, members: string[]): HTMLButtonElement {
  const name = chatName(members);
  const online = onlineCount(members);
  const letters = members
    .slice(0, 2)
    .map((member) => member.charAt(0).toUpperCase())
    .join('');
  const avatar = el('span', { className: 'avatar' }, letters);
  const label = el('span', { className: 'chat-label' }, el('strong', {}, name));
  const button = el('button', {
    type: 'button',
    className: 'chat-item',
    title: name,
    dataset: { live: online > 0 ? 'true' : 'false', chat: chatKey },
  });
  button.setAttribute('aria-current', chatKey === openChat ? 'true' : 'false');
  button.append(avatar, label);
  const entry = unread.get(chatKey);
  if (entry) {
    if (isGroupChat(chatKey)) label.append(el('small', { className: 'chat-sender' }, `From ${entry.sender}`));
    const pill = el('span', { className: 'unread-count' }, entry.count > 99 ? '99+' : String(entry.count));
    // A plain span's label is not read out; as an image the badge is named by it.
    pill.setAttribute('role', 'img');
    pill.setAttribute('aria-label', `${entry.count} unread posts`);
    button.append(pill);
    button.classList.add('unread');
    button.title = `${name} · ${entry.count} unread · Latest from ${entry.sender}`;
  }
  button.addEventListener('click', () => {
    if (chatKey === openChat && unread.get(chatKey)) {
      const feed = byId('direct-feed');
      feed.scrollTop = feed.scrollHeight;
      unread.read(chatKey);
    }
    showScreen('live-chat', chatKey);
  });
  if (!isGroupChat(chatKey)) paintAvatar(avatar, chatKey);
  return button;
}

// Redraws the chat list, the open chat's header and what the composer may do.
export function renderChatList(): void {
  const directory = byId('directory');
  directory.replaceChildren();
  byId('empty-chats').hidden = chats.size > 0;
  // Most recently active first; a stable sort keeps the service's order among equals.
  const ordered = [...chats].sort(([a], [b]) => (chatActivity.get(b) ?? 0) - (chatActivity.get(a) ?? 0));
  for (const [chatKey, members] of ordered) directory.append(chatButton(chatKey, members));

  const open = openChat ? chats.get(openChat) : undefined;
  const friendState = byId('friend-state');
  if (openChat) {
    const members = open ?? [];
    const online = onlineCount(members);
    byId('friend-name').textContent = chatName(members);
    if (isGroupChat(openChat)) friendState.textContent = `${online} of ${members.length} others online`;
    else friendState.textContent = online > 0 ? 'Online' : 'Offline';
    byId('remove-friend').hidden = isGroupChat(openChat);
  }

  const sharing = activeProfile !== '' && activeProfile === currentSession?.username;
  byId('direct-composer').hidden = !sharing;
  if (sharing) {
    const available = new Set<string>();
    for (const [chatKey, members] of chats) if (onlineCount(members) > 0) available.add(chatKey);
    composer.update(activeProfile, openChat, available.has(openChat), sendingChat || null);
    composer.presence(available);
  } else if (openChat) {
    friendState.textContent += ' · File sharing unavailable in this profile';
  }
}
