// The profile-picture editor.

export function setupAvatarEditor(): void {}
