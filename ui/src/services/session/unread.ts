// Unread bundles per chat: the page's one tracker, emptied at sign-out.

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
