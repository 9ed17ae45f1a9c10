// The signed-in session's life: sign-in, restore of the saved session, entering the signed-in
// layout, and the sign-out that ends the session with everything it owns.
import { invoke } from '../base/bridge.ts';
import { AccountRefresh } from '../services/account/account-refresh.ts';
import type { Pictures } from '../services/pictures/pictures.ts';
import { ActivationFailure, asAccount, bindProfile } from '../services/session/profile.ts';
import { FIRST_RESTORE_DELAY_MS, nextRestoreDelay, restoreFailureKind } from '../services/session/retry-rules.ts';
import { requestErrorText, serviceDomain, serviceRequest } from '../services/session/service-client.ts';
import { type Account, Session, type SessionSource } from '../services/session/session.ts';
import type { UnreadTracker } from '../services/session/unread.ts';
import { Calls } from '../services/signalling/calls.ts';
import { Signalling } from '../services/signalling/signalling.ts';
import type { DeviceTrust } from '../services/transfer/device-trust.ts';
import type { ChatsView } from '../views/chats/chats.ts';
import type { Composer } from '../views/composer/composer.ts';
import type { PanelsView } from '../views/panels/panels.ts';
import { forgetAccount, showPresence, showSignedIn, showSignedOut } from '../views/shell/shell.ts';
import type { SignInForm, SignInRequest } from '../views/sign-in/sign-in-form.ts';

// The services of one signed-in session; they end with it.
export interface SignedIn {
  session: Session;
  refresh: AccountRefresh;
  calls: Calls;
  signalling: Signalling;
}

export interface LifecycleParts {
  form: SignInForm;
  chats: ChatsView;
  panels: PanelsView;
  composer: Composer;
  pictures: Pictures;
  unread: UnreadTracker;
  devices: DeviceTrust;
  resetStorageManager(): void;
  updating(): boolean;
}

export class SessionLifecycle implements SessionSource {
  // The session signed in now; only `enterApp` and `signOut` change it.
  current: Session | null = null;
  signedIn: SignedIn | null = null;
  private restoreTimer: ReturnType<typeof setTimeout> | undefined;
  private wired: LifecycleParts | undefined;

  // The views are made after the lifecycle, since they read the session through it.
  wire(parts: LifecycleParts): void {
    this.wired = parts;
  }

  private get parts(): LifecycleParts {
    if (!this.wired) throw new Error('The session lifecycle is not wired');
    return this.wired;
  }

  private clearRestoreTimer(): void {
    clearTimeout(this.restoreTimer);
    this.restoreTimer = undefined;
  }

  readonly submitted = (request: SignInRequest): void => {
    void this.signIn(request.username, request.password, request.register);
  };

  async signIn(username: string, password: string, register: boolean): Promise<void> {
    const { form } = this.parts;
    form.setBusy(true);
    this.clearRestoreTimer();
    const remember = form.remember();
    form.showFeedback(register ? 'Requesting access…' : 'Signing in…', 'progress');
    try {
      let account: Account;
      try {
        const answer = await serviceRequest<Record<string, unknown> | undefined>(
          register ? 'register' : 'login',
          undefined,
          {
            username,
            password,
          },
        );
        // Nothing else can sign in while the form is busy; a session that came up anyway wins.
        if (this.current) return;
        form.reset();
        if (register) {
          form.showFeedback('Request sent. Sign in once an admin approves you.', 'success');
          return;
        }
        if (typeof answer?.token !== 'string') throw new Error('The service answered no token.');
        account = asAccount(answer, answer.token);
      } catch (failure) {
        if (this.current) return;
        form.showFeedback(requestErrorText(failure), 'error');
        return;
      }
      let profile: string;
      try {
        if (!remember) await invoke('clear_session');
        profile = await bindProfile(account);
        if (remember) await invoke('save_session', { token: account.token });
      } catch {
        await Promise.allSettled([invoke('clear_session'), serviceRequest('logout', account.token)]);
        if (this.current) return;
        form.showFeedback('Could not verify or store this Windows profile.', 'error');
        return;
      }
      if (this.current) return;
      this.enterApp(account, profile);
    } finally {
      form.setBusy(false);
    }
  }

  // Signs the saved session in again; while the service cannot be reached, tries again after
  // `delay`, doubling the wait up to a minute. Each attempt reads the saved token anew.
  async restoreSession(delay = FIRST_RESTORE_DELAY_MS): Promise<void> {
    const { form } = this.parts;
    if (this.current) return;
    this.restoreTimer = undefined;
    form.setBusy(true);
    form.showService(serviceDomain());
    try {
      const token = await invoke('load_session');
      if (this.current || typeof token !== 'string') return;
      const answer = await serviceRequest('me', token);
      if (this.current) return;
      const account = asAccount(answer, token);
      const profile = await bindProfile(account);
      if (this.current) return;
      this.enterApp(account, profile);
    } catch (failure) {
      if (this.current) return;
      // A failed activation is tried again like an unreachable service: the next attempt reads the
      // token anew, and the service's answer then tells whether it still holds.
      const kind = failure instanceof ActivationFailure ? 'retry' : restoreFailureKind(failure);
      if (kind === 'expired') {
        await invoke('clear_session').catch(() => {});
        if (this.current) return;
        form.showFeedback('Session expired. Please sign in again.', 'error');
      } else if (kind === 'retry') {
        form.showFeedback('Reconnecting to your saved account…', 'progress');
        this.restoreTimer = setTimeout(() => void this.restoreSession(nextRestoreDelay(delay)), delay);
      } else {
        form.showFeedback(requestErrorText(failure), 'error');
      }
    } finally {
      form.setBusy(false);
    }
  }

  // The session begins: its services are made for it and its socket opens.
  enterApp(account: Account, profile: string): void {
    const { form, chats, panels, composer, pictures, unread } = this.parts;
    const session = new Session(account, profile);
    const expired = (): void => void this.signOut(false);
    const refresh = new AccountRefresh(session, {
      view: panels.accountView(() => chats.showChats()),
      keepChats: (listed) => {
        unread.keep(listed);
        composer.keepChats(listed);
      },
      showPictures: (base, token, username, avatars) => pictures.setAvatarAccount(base, token, username, avatars),
      expired,
    });
    const refreshAccount = (): Promise<void> => refresh.refreshAccount();
    const calls = new Calls(
      session,
      refreshAccount,
      {
        options: (chatKey, peer) => composer.options(chatKey, peer),
        status: (chatKey, text) => composer.status(chatKey, text),
        received: (chatKey) => composer.received(chatKey),
        finished: (chatKey) => composer.finished(chatKey),
        bundleReceived: (chatKey, from) => unread.received(chatKey, from, chats.isChatRead(chatKey)),
        changed: () => chats.renderChatList(),
        updating: () => this.parts.updating(),
      },
      this.parts.devices,
    );
    const signalling = new Signalling(session, refreshAccount, calls, {
      presence: showPresence,
      changed: () => chats.renderChatList(),
      expired,
    });
    this.current = session;
    this.signedIn = { session, refresh, calls, signalling };
    form.reset();
    form.showFeedback('');
    showSignedIn(session.username, session.admin);
    chats.showScreen('welcome');
    signalling.open();
  }

  // Leaves the signed-in layout and ends the session. A forced sign-out (the service no longer
  // takes the token) ends no server session.
  async signOut(userInitiated: boolean): Promise<void> {
    const { form, chats, panels, composer, pictures, unread } = this.parts;
    const session = this.current;
    if (!session) return;
    this.current = null;
    this.signedIn = null;
    form.setBusy(true);
    showSignedOut();
    // Its timers, its socket and its calls end here; the calls end without a text.
    session.end();

    composer.reset();
    unread.clear();
    this.parts.resetStorageManager();
    pictures.resetAvatarState();
    forgetAccount();
    panels.reset();
    chats.showScreen('welcome');

    form.showFeedback('Signing out…', 'progress');
    const [cleared, loggedOut] = await Promise.allSettled([
      invoke('clear_session'),
      userInitiated ? serviceRequest('logout', session.token) : Promise.resolve(undefined),
    ]);
    // Signed in again meanwhile: the form belongs to that session now.
    if (this.current) return;
    if (cleared.status === 'rejected') form.showFeedback('Could not clear saved session.', 'error');
    else if (loggedOut.status === 'rejected')
      form.showFeedback('Signed out locally. Could not end server session.', 'error');
    else form.showFeedback(userInitiated ? 'Signed out' : 'Session expired', userInitiated ? 'plain' : 'error');
    form.setBusy(false);
  }
}
