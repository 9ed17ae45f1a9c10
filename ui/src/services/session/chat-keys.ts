// Chat keys: a friend's name for a direct chat, "group:" and the group id for a group.

export function isGroupChat(chatKey: string): boolean {
  return chatKey.startsWith('group:');
}

// The group id of a "group:" chat key, or null for a direct chat.
export function groupIdOf(chatKey: string): string | null {
  return isGroupChat(chatKey) ? chatKey.slice('group:'.length) : null;
}
