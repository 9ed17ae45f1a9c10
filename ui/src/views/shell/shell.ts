// The page's two layouts: the sign-in screen, and the signed-in shell with its account bar.
import { byId } from '../../base/dom.ts';

export function showSignedIn(username: string, admin: boolean): void {
  byId('login-screen').hidden = true;
  byId('app-shell').hidden = false;
  byId('identity').textContent = username;
  byId('open-admin').hidden = !admin;
  document.title = `Brindlecap · ${username}`;
}

// Back to the sign-in screen; every dialog but a running update's closes.
export function showSignedOut(): void {
  byId('app-shell').hidden = true;
  byId('login-screen').hidden = false;
  document.title = 'Brindlecap';
  for (const dialog of document.querySelectorAll('dialog')) {
    if (dialog.open && dialog.id !== 'update-dialog') dialog.close();
  }
}

// The signed-in shell's own texts and switches go with the account.
export function forgetAccount(): void {
  byId<HTMLInputElement>('direct-compress').checked = false;
  byId('open-admin').hidden = true;
  for (const id of ['friend-name', 'identity', 'friend-state']) byId(id).textContent = '';
}

// The presence line under the own name.
export function showPresence(text: string, live: boolean): void {
  const presence = byId('presence');
  presence.textContent = text;
  presence.dataset.live = live ? 'true' : 'false';
}
