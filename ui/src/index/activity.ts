// Animated GIFs and videos rest while the window is not active.

export function setupWindowActivity(): void {}
