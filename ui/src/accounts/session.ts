// The signed-in session: sign-in form, restore, entering and leaving the signed-in layout.
import type { Session } from './state.ts';

export function setupSignInForm(): void {}

export async function restoreSession(_delay = 3000): Promise<void> {}

export function enterApp(_session: Session): void {}

export async function signOut(_userInitiated: boolean): Promise<void> {}
