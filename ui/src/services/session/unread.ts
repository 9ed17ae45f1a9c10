// Unread bundles per chat.
import { byId } from '../../base/dom.ts';
import { renderChatList } from '../../views/chats/chats.ts';
import { openChat, unread } from './session.ts';

// The open chat counts as read only this close to the end of its feed.
const READ_MARGIN_PX = 48;

export interface UnreadEntry {
  count: number;
  // The sender of the latest unread bundle.
  sender: string;
}

export class UnreadTracker {
  readonly entries = new Map<string, UnreadEntry>();

  // A bundle arrived in a chat; one the user is looking at counts as read at once.
  received(chatKey: string, sender: string, alreadyRead: boolean): void {
    if (alreadyRead) return;
    const count = (this.entries.get(chatKey)?.count ?? 0) + 1;
    this.entries.set(chatKey, { count, sender });
  }

  get(chatKey: string): UnreadEntry | undefined {
    return this.entries.get(chatKey);
  }

  // True when an entry was removed.
  read(chatKey: string): boolean {
    return this.entries.delete(chatKey);
  }

  // An entry lives only while its chat exists and its latest sender is still a member of it.
  keep(chats: Map<string, string[]>): void {
    for (const [chatKey, entry] of this.entries) {
      if (!chats.get(chatKey)?.includes(entry.sender)) this.entries.delete(chatKey);
    }
  }

  clear(): void {
    this.entries.clear();
  }
}

// The user is looking at the end of that chat.
export function isChatRead(chatKey: string): boolean {
  if (chatKey !== openChat || !document.hasFocus() || document.visibilityState !== 'visible') return false;
  if (document.querySelector('dialog[open]')) return false;
  const feed = byId('direct-feed');
  return feed.scrollHeight - feed.clientHeight - feed.scrollTop < READ_MARGIN_PX;
}

export function markOpenChatRead(): void {
  if (!openChat || !unread.get(openChat) || !isChatRead(openChat)) return;
  unread.read(openChat);
  renderChatList();
}

// The open chat is read again whenever the user may have come to look at it.
export function watchReading(signal: AbortSignal): void {
  window.addEventListener('focus', markOpenChatRead, { signal });
  document.addEventListener('visibilitychange', markOpenChatRead, { signal });
  document.addEventListener('close', markOpenChatRead, { capture: true, signal });
  byId('direct-feed').addEventListener('scroll', markOpenChatRead, { passive: true, signal });
}
