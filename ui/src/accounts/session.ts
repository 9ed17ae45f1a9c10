// The signed-in session: sign-in form, restore, entering and leaving the signed-in layout.
import { byId, invoke } from '../index/api.ts';
import { clearRefreshRetry } from './account-refresh.ts';
import { resetAvatarState } from './avatars/pictures.ts';
import { showScreen } from './chats.ts';
import { setAdminBadge, resetPanels } from './panels.ts';
import { FIRST_RESTORE_DELAY_MS, nextRestoreDelay, restoreFailureKind } from './retry-rules.ts';
import { requestErrorText, serviceDomain, serviceRequest } from './service.ts';
import './session.css';
import { clearReconnect, closeSignalling, openSignalling } from './signalling.ts';
import {
  type Session,
  chatActivity,
  chats,
  composer,
  currentSession,
  setActiveProfile,
  setCurrentSession,
  unread,
} from './state.ts';
import { resetStorageManager } from './storage/manager.ts';

let restoreTimer: ReturnType<typeof setTimeout> | undefined;

const form = (): HTMLFormElement => byId<HTMLFormElement>('account-form');
const feedback = (): HTMLElement => byId('auth-feedback');

// The tone only styles the line: under way, failed, or gone through.
type Tone = 'progress' | 'error' | 'success' | 'plain';

function showFeedback(text: string, tone: Tone = 'plain'): void {
  feedback().textContent = text;
  feedback().dataset.tone = tone;
}

// Every button of the sign-in form.
export function setFormBusy(busy: boolean): void {
  for (const button of form().querySelectorAll('button')) button.disabled = busy;
}

// Empty fields, and "Remember me" checked again.
function resetSignInForm(): void {
  form().reset();
  byId<HTMLInputElement>('remember').checked = true;
}

function clearRestoreTimer(): void {
  clearTimeout(restoreTimer);
  restoreTimer = undefined;
}

export function setupSignInForm(): void {
  byId<HTMLInputElement>('remember').checked = true;
  form().addEventListener('submit', (event) => {
    event.preventDefault();
    const data = new FormData(form());
    const submitter = (event as SubmitEvent).submitter;
    const register = submitter instanceof HTMLButtonElement && submitter.value === 'register';
    const username = String(data.get('username') ?? '').toLowerCase();
    void signIn(username, String(data.get('password') ?? ''), register);
  });
  byId('account-action').addEventListener('click', () => void signOut(true));
}

// The native side could not bind the token's profile (it asks the service itself, so this can
// fail while the page's own request went through).
class ActivationFailure extends Error {}

// Binds the account of a token to its storage profile; the native side must name the same user.
export async function bindProfile(session: { token: string; username: string }): Promise<void> {
  let profile: string;
  try {
    profile = await invoke('activate_profile', { token: session.token });
  } catch {
    throw new ActivationFailure('The storage profile could not be activated.');
  }
  if (profile !== session.username) {
    await invoke('clear_session');
    throw new Error('The storage profile belongs to another account.');
  }
  setActiveProfile(profile);
}

function asSession(answer: unknown, token: string): Session {
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) {
    throw new Error('The service answered no account.');
  }
  const fields = answer as Record<string, unknown>;
  return {
    ...fields,
    username: String(fields.username ?? ''),
    token,
    admin: fields.admin === true,
    owner: fields.owner === true,
  };
}

export async function signIn(username: string, password: string, register: boolean): Promise<void> {
  setFormBusy(true);
  clearRestoreTimer();
  const remember = byId<HTMLInputElement>('remember').checked;
  showFeedback(register ? 'Requesting access…' : 'Signing in…', 'progress');
  try {
    let session: Session;
    try {
      const answer = await serviceRequest<Record<string, unknown> | undefined>(register ? 'register' : 'login', undefined, {
        username,
        password,
      });
      // Nothing else can sign in while the form is busy; a session that came up anyway wins.
      if (currentSession) return;
      resetSignInForm();
      if (register) {
        showFeedback('Request sent. Sign in once an admin approves you.', 'success');
        return;
      }
      if (typeof answer?.token !== 'string') throw new Error('The service answered no token.');
      session = asSession(answer, answer.token);
    } catch (failure) {
      if (currentSession) return;
      showFeedback(requestErrorText(failure), 'error');
      return;
    }
    try {
      if (!remember) await invoke('clear_session');
      await bindProfile(session);
      if (remember) await invoke('save_session', { token: session.token });
    } catch {
      setActiveProfile('');
      await Promise.allSettled([invoke('clear_session'), serviceRequest('logout', session.token)]);
      if (currentSession) return;
      showFeedback('Could not verify or store this Windows profile.', 'error');
      return;
    }
    if (currentSession) return;
    enterApp(session);
  } finally {
    setFormBusy(false);
  }
}

// Signs the saved session in again; while the service cannot be reached, tries again after
// `delay`, doubling the wait up to a minute. Each attempt reads the saved token anew.
export async function restoreSession(delay = FIRST_RESTORE_DELAY_MS): Promise<void> {
  if (currentSession) return;
  restoreTimer = undefined;
  setFormBusy(true);
  byId('environment-label').textContent = serviceDomain();
  try {
    const token = await invoke('load_session');
    if (currentSession || typeof token !== 'string') return;
    const answer = await serviceRequest('me', token);
    if (currentSession) return;
    const session = asSession(answer, token);
    await bindProfile(session);
    if (currentSession) return;
    enterApp(session);
  } catch (failure) {
    if (currentSession) return;
    // A failed activation is tried again like an unreachable service: the next attempt reads the
    // token anew, and the service's answer then tells whether it still holds.
    const kind = failure instanceof ActivationFailure ? 'retry' : restoreFailureKind(failure);
    if (kind === 'expired') {
      await invoke('clear_session').catch(() => {});
      if (currentSession) return;
      showFeedback('Session expired. Please sign in again.', 'error');
    } else if (kind === 'retry') {
      showFeedback('Reconnecting to your saved account…', 'progress');
      restoreTimer = setTimeout(() => void restoreSession(nextRestoreDelay(delay)), delay);
    } else {
      showFeedback(requestErrorText(failure), 'error');
    }
  } finally {
    setFormBusy(false);
  }
}

export function enterApp(session: Session): void {
  setCurrentSession(session);
  resetSignInForm();
  showFeedback('');
  byId('login-screen').hidden = true;
  byId('app-shell').hidden = false;
  byId('identity').textContent = session.username;
  byId('open-admin').hidden = !session.admin;
  document.title = `Brindlecap · ${session.username}`;
  showScreen('welcome');
  openSignalling(session);
}

// Leaves the signed-in layout. A forced sign-out (the service no longer takes the token) ends no
// server session.
export async function signOut(userInitiated: boolean): Promise<void> {
  const session = currentSession;
  if (!session) return;
  setCurrentSession(null);
  setFormBusy(true);
  clearReconnect();
  clearRefreshRetry();

  byId('app-shell').hidden = true;
  byId('login-screen').hidden = false;
  document.title = 'Brindlecap';

  for (const dialog of document.querySelectorAll('dialog')) {
    if (dialog.open && dialog.id !== 'update-dialog') dialog.close();
  }

  closeSignalling();
  chats.clear();

  composer.reset();
  chatActivity.clear();
  unread.clear();
  resetStorageManager();
  setAdminBadge(false);
  resetAvatarState();
  setActiveProfile('');

  byId<HTMLInputElement>('direct-compress').checked = false;
  resetPanels();
  showScreen('welcome');
  byId('open-admin').hidden = true;
  for (const id of ['friend-name', 'identity', 'friend-state']) byId(id).textContent = '';

  showFeedback('Signing out…', 'progress');
  const [cleared, loggedOut] = await Promise.allSettled([
    invoke('clear_session'),
    userInitiated ? serviceRequest('logout', session.token) : Promise.resolve(undefined),
  ]);
  // Signed in again meanwhile: the form belongs to that session now.
  if (currentSession) return;
  if (cleared.status === 'rejected') showFeedback('Could not clear saved session.', 'error');
  else if (loggedOut.status === 'rejected') showFeedback('Signed out locally. Could not end server session.', 'error');
  else showFeedback(userInitiated ? 'Signed out' : 'Session expired', userInitiated ? 'plain' : 'error');
  setFormBusy(false);
}
