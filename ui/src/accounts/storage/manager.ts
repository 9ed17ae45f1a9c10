// The local storage manager.

export function setupStorageManager(_profile: () => string | null, _onItemsRemoved: () => void): void {}

export function resetStorageManager(): void {}
