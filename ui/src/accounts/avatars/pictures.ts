// Profile pictures: the account's picture hashes, loading, caching and painting.

export function setAvatarAccount(
  _base: string,
  _token: string,
  _username: string,
  _avatars: Record<string, string>,
): void {}

export function paintAvatar(_element: HTMLElement, _name: string): void {}

export function resetAvatarState(): void {}
