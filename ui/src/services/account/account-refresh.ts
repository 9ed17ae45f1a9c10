// Reloading the account's social data from the service, for one session: chats, friend
// requests, the group panel's friends and, for administrators, the account list.
import type { Session } from '../session/session.ts';
import {
  FIRST_LOAD_RETRY_DELAY_MS,
  REFRESH_RETRY_DELAY_MS,
  mayRetryRefresh,
  nextRestoreDelay,
} from '../session/retry-rules.ts';
import { serviceBase, serviceRequest } from '../session/service-client.ts';
import { buildChats, readAdminAccounts, readMe, readMembers } from './account-rules.ts';
import type { AdminAccount, MembersAnswer } from './account-rules.ts';

// What a refresh shows, given at wiring time: the panels and the chat list draw it.
export interface AccountView {
  // Whether the admin panel is on screen: only then is its list loaded.
  adminShown(): boolean;
  // The account's role, after every reload: the admin button, and no admin panel for others.
  showRole(admin: boolean): void;
  // The chats changed: the chat list, and the open chat only while it still exists.
  showChats(): void;
  // Friend requests and the group panel's friends.
  showMembers(members: MembersAnswer): void;
  // Whether access requests wait for an administrator.
  showAdminBadge(pending: boolean): void;
  // The admin panel's lists.
  showAdminAccounts(accounts: readonly AdminAccount[], session: Session): void;
  // A refresh failed and is not tried again by itself.
  showRefreshFailure(): void;
}

export interface AccountRefreshHost {
  view: AccountView;
  // The chats are listed anew: what the page holds per chat (unread counts, drafts, waiting
  // sends) keeps to them.
  keepChats(chats: Map<string, string[]>): void;
  // The pictures of the account and its friends.
  showPictures(base: string, token: string, username: string, avatars: Record<string, string>): void;
  // The service no longer takes the token.
  expired(): void;
}

export class AccountRefresh {
  // Only the latest run draws; a run's answers are dropped once a newer one started.
  private refreshCounter = 0;
  // Clears the one pending try again; a newer run or the session's end ends it.
  private clearRetry: () => void = () => {};
  // The wait before the next try of a first load that failed; it grows with every failure.
  private firstLoadDelay = FIRST_LOAD_RETRY_DELAY_MS;
  // Settles when the latest run has ended. Whoever waits for a run that a newer one overtook waits
  // for the newer one instead: its answers are the ones that stand.
  private latestRun: Promise<void> = Promise.resolve();

  constructor(
    private readonly session: Session,
    private readonly host: AccountRefreshHost,
  ) {}

  private async latestSettled(): Promise<void> {
    while (!this.session.ended) {
      const run = this.latestRun;
      await run;
      if (run === this.latestRun) return;
    }
  }

  async refreshAccount(mayRetry = true): Promise<void> {
    const session = this.session;
    const { view } = this.host;
    if (session.ended) return;
    const run = ++this.refreshCounter;
    let settle = (): void => {};
    this.latestRun = new Promise<void>((resolve) => (settle = resolve));
    this.clearRetry();
    const current = (): boolean => !session.ended && run === this.refreshCounter;
    try {
      const [meAnswer, membersAnswer] = await Promise.all([
        serviceRequest('me', session.token),
        serviceRequest('members', session.token),
      ]);
      if (!current()) return this.latestSettled();
      const me = readMe(meAnswer);
      const members = readMembers(membersAnswer);
      this.host.showPictures(serviceBase(), session.token, me.username, members.avatars);

      session.admin = me.admin;
      session.owner = me.owner;
      view.showRole(session.admin);

      session.chats.clear();
      for (const [chatKey, names] of buildChats(members, me.username)) session.chats.set(chatKey, names);
      session.accountLoad = 'loaded';
      this.host.keepChats(session.chats);
      for (const [user, entry] of [...session.calls]) {
        if (!session.chats.get(entry.key)?.includes(user)) entry.call.stop('Sharing access changed.');
      }
      view.showMembers(members);
      view.showChats();

      if (!session.admin) {
        view.showAdminBadge(false);
        return;
      }
      if (me.pending !== undefined) {
        view.showAdminBadge(me.pending);
        if (!view.adminShown()) return;
      }
      const accountsAnswer = await serviceRequest('admin', session.token);
      if (!current()) return this.latestSettled();
      const accounts = readAdminAccounts(accountsAnswer);
      view.showAdminBadge(accounts.some((account) => account.status === 'pending'));
      if (!view.adminShown()) return;
      view.showAdminAccounts(accounts, session);
    } catch (failure) {
      if (!current()) return this.latestSettled();
      if (failure === 401) {
        this.host.expired();
      } else if (mayRetry && mayRetryRefresh(failure)) {
        this.clearRetry = session.later(REFRESH_RETRY_DELAY_MS, () => {
          this.clearRetry = () => {};
          if (current()) void this.refreshAccount(false);
        });
      } else {
        view.showRefreshFailure();
        if (session.accountLoad !== 'loaded') this.retryFirstLoad(current);
      }
    } finally {
      settle();
    }
  }

  // Until the sign-in's first good load the chat list shows the failure, and the load is tried
  // again by itself, each time after a longer wait.
  private retryFirstLoad(current: () => boolean): void {
    this.session.accountLoad = 'failed';
    this.host.view.showChats();
    const delay = this.firstLoadDelay;
    this.firstLoadDelay = nextRestoreDelay(delay);
    this.clearRetry = this.session.later(delay, () => {
      this.clearRetry = () => {};
      if (current()) void this.refreshAccount(false);
    });
  }
}
