// The chat list, the open chat's header and the main panel's sections. The view owns which chat
// is open; it draws the session it is given and keeps nothing of it.
import { byId, el } from '../../base/dom.ts';
import type { Pictures } from '../../services/pictures/pictures.ts';
import { isGroupChat } from '../../services/session/chat-keys.ts';
import { UNREACHABLE_TEXT } from '../../services/session/service-client.ts';
import type { SessionSource } from '../../services/session/session.ts';
import type { UnreadTracker } from '../../services/session/unread.ts';
import './chats.css';

// The open chat counts as read only this close to the end of its feed.
const READ_MARGIN_PX = 48;

export interface ChatsHost {
  sessions: SessionSource;
  unread: UnreadTracker;
  pictures: Pictures;
  // What the composer may do in the open chat, after every drawing of a signed-in list: the
  // profile, the open chat, whether a member of it is online, the chat whose send runs (or null)
  // and every chat with a member online.
  sharing(profile: string, chat: string, online: boolean, sending: string | null, available: Set<string>): void;
}

function chatName(members: string[]): string {
  return members.length ? members.join(', ') : 'Empty group';
}

export class ChatsView {
  // The chat the main panel shows; empty for the other sections.
  openChat = '';
  // The page's listeners of the view.
  private readonly listeners = new AbortController();

  constructor(private readonly host: ChatsHost) {
    // The open chat is read again whenever the user may have come to look at it.
    const signal = this.listeners.signal;
    const markRead = (): void => this.markOpenChatRead();
    window.addEventListener('focus', markRead, { signal });
    document.addEventListener('visibilitychange', markRead, { signal });
    document.addEventListener('close', markRead, { capture: true, signal });
    byId('direct-feed').addEventListener('scroll', markRead, { passive: true, signal });
  }

  // Shows one section of the main panel, with the chat it shows (none for the other sections).
  showScreen(sectionId: string, chatKey = ''): void {
    if (chatKey && chatKey !== this.openChat) this.host.unread.read(chatKey);
    this.openChat = chatKey;
    for (const section of byId('main-panel').children) {
      if (section instanceof HTMLElement && section.tagName === 'SECTION') section.hidden = section.id !== sectionId;
    }
    // The shown section marks its sidebar button by style; the engine has no :has() for it.
    byId('app-shell').dataset.screen = sectionId;
    this.renderChatList();
  }

  // Whether a section of the main panel is on screen.
  shown(sectionId: string): boolean {
    return !byId(sectionId).hidden;
  }

  // After the chats changed: the open chat goes once it is no longer one of them.
  showChats(): void {
    const chats = this.host.sessions.current?.chats;
    if (this.openChat && !chats?.has(this.openChat)) this.showScreen('welcome');
    else this.renderChatList();
  }

  // The chat was active just now: it goes to the top of the list, and the list scrolls up.
  markChatActive(chatKey: string): void {
    const session = this.host.sessions.current;
    if (!session || !session.chats.has(chatKey)) return;
    session.markActive(chatKey);
    this.renderChatList();
    // The list or the pane around it, whichever scrolls.
    const list = byId('directory');
    list.scrollTop = 0;
    if (list.parentElement) list.parentElement.scrollTop = 0;
  }

  // The user is looking at the end of that chat.
  isChatRead(chatKey: string): boolean {
    if (chatKey !== this.openChat || !document.hasFocus() || document.visibilityState !== 'visible') return false;
    if (document.querySelector('dialog[open]')) return false;
    const feed = byId('direct-feed');
    return feed.scrollHeight - feed.clientHeight - feed.scrollTop < READ_MARGIN_PX;
  }

  private markOpenChatRead(): void {
    const openChat = this.openChat;
    if (!openChat || !this.host.unread.get(openChat) || !this.isChatRead(openChat)) return;
    this.host.unread.read(openChat);
    this.renderChatList();
  }

  private onlineCount(members: string[]): number {
    const online = this.host.sessions.current?.onlineUsers;
    return members.filter((name) => online?.has(name)).length;
  }

  private chatButton(chatKey: string, members: string[]): HTMLButtonElement {
    const { unread } = this.host;
    const name = chatName(members);
    const online = this.onlineCount(members);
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
    button.setAttribute('aria-current', chatKey === this.openChat ? 'true' : 'false');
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
      if (chatKey === this.openChat && unread.get(chatKey)) {
        const feed = byId('direct-feed');
        feed.scrollTop = feed.scrollHeight;
        unread.read(chatKey);
      }
      this.showScreen('live-chat', chatKey);
    });
    if (!isGroupChat(chatKey)) this.host.pictures.paintAvatar(avatar, chatKey);
    return button;
  }

  // Redraws the chat list, the open chat's header and what the composer may do.
  renderChatList(): void {
    const session = this.host.sessions.current;
    const chats = session?.chats ?? new Map<string, string[]>();
    const openChat = this.openChat;
    const directory = byId('directory');
    directory.replaceChildren();
    // Until the sign-in's first good account load the list cannot say that there are no chats;
    // a failed load says so instead, while it is tried again.
    const load = session?.accountLoad ?? 'loaded';
    byId('empty-chats').hidden = chats.size > 0 || load !== 'loaded';
    const failure = byId('chats-failure');
    failure.hidden = load !== 'failed';
    failure.textContent = load === 'failed' ? UNREACHABLE_TEXT : '';
    // Most recently active first; a stable sort keeps the service's order among equals.
    const activity = session?.chatActivity;
    const ordered = [...chats].sort(([a], [b]) => (activity?.get(b) ?? 0) - (activity?.get(a) ?? 0));
    for (const [chatKey, members] of ordered) directory.append(this.chatButton(chatKey, members));

    const open = openChat ? chats.get(openChat) : undefined;
    const friendState = byId('friend-state');
    if (openChat) {
      const members = open ?? [];
      const online = this.onlineCount(members);
      byId('friend-name').textContent = chatName(members);
      if (isGroupChat(openChat)) friendState.textContent = `${online} of ${members.length} others online`;
      else friendState.textContent = online > 0 ? 'Online' : 'Offline';
      byId('remove-friend').hidden = isGroupChat(openChat);
    }

    const profile = session?.activeProfile ?? '';
    const sharing = profile !== '' && profile === session?.username;
    byId('direct-composer').hidden = !sharing;
    if (session && sharing) {
      const available = new Set<string>();
      for (const [chatKey, members] of chats) if (this.onlineCount(members) > 0) available.add(chatKey);
      this.host.sharing(profile, openChat, available.has(openChat), session.sendingChat || null, available);
    } else if (openChat) {
      friendState.textContent += ' · File sharing unavailable in this profile';
    }
  }
}
