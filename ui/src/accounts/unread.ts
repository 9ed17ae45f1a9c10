// Unread bundles per chat.

export interface UnreadEntry {
  count: number;
  sender: string;
}

export class UnreadTracker {
  readonly entries = new Map<string, UnreadEntry>();
  received(_chatKey: string, _sender: string, _alreadyRead: boolean): void {}
  get(chatKey: string): UnreadEntry | undefined {
    return this.entries.get(chatKey);
  }
  read(_chatKey: string): boolean {
    return false;
  }
  keep(_chats: Map<string, string[]>): void {}
  clear(): void {
    this.entries.clear();
  }
}

export function isChatRead(_chatKey: string): boolean {
  return false;
}
