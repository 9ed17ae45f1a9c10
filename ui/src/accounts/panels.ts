// The friends, new-group and admin panels.

export function setupPanels(): void {}

export function setAdminBadge(_pending: boolean): void {}
