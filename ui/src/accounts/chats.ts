// The chat list and the main panel's sections.

export function setupChats(): void {}

export function showScreen(_sectionId: string, _chatKey = ''): void {}

export function renderChatList(): void {}
