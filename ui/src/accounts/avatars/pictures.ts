// Profile pictures: the account's picture hashes, loading, caching and painting.

export function paintAvatar(_element: HTMLElement, _name: string): void {}

export function resetAvatarState(): void {}
