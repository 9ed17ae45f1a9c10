// A signed-in session: the account, its storage profile and everything of the page that lives
// only while it is signed in. It is made at sign-in and ended at sign-out; its end aborts its
// signal, which clears the timers it armed and stops the listeners and sockets given that signal.
import type { DirectConnection } from '../transfer/connection.ts';

// The account as the service names it.
export interface Account {
  username: string;
  token: string;
  admin: boolean;
  owner: boolean;
}

export interface CallEntry {
  key: string;
  call: DirectConnection;
  sending: boolean;
}

export class Session implements Account {
  readonly username: string;
  readonly token: string;
  // Set again by every account refresh.
  admin: boolean;
  owner: boolean;
  // The storage profile bound to the account; empty once the session ended.
  activeProfile: string;
  // Chat key → the other members (the own name left out). Written by the account refresh.
  readonly chats = new Map<string, string[]>();
  // The account refresh's first good load of this sign-in: still to come, done, or failed so far
  // (the chat list then says so, and the refresh tries again by itself).
  accountLoad: 'loading' | 'loaded' | 'failed' = 'loading';
  // Written by the signalling socket's presence frames.
  readonly onlineUsers = new Set<string>();
  // The call registry: peer name → its one call. Written by the calls and the fan-out.
  readonly calls = new Map<string, CallEntry>();
  // The chat whose send runs; empty when none.
  sendingChat = '';
  // The signalling socket while one is open.
  signalSocket: WebSocket | null = null;
  // Chat key → when it was last active, in `activityCounter` steps; the chat list sorts by it.
  readonly chatActivity = new Map<string, number>();
  activityCounter = 0;
  private readonly lifetime = new AbortController();

  constructor(account: Account, activeProfile: string) {
    this.username = account.username;
    this.token = account.token;
    this.admin = account.admin;
    this.owner = account.owner;
    this.activeProfile = activeProfile;
  }

  // Aborted when the session ends: listeners and requests of the session take it.
  get signal(): AbortSignal {
    return this.lifetime.signal;
  }

  // A step that started under this session does nothing once this is true.
  get ended(): boolean {
    return this.lifetime.signal.aborted;
  }

  // Runs `run` after `ms` unless the session ends first; answers a function that clears it.
  later(ms: number, run: () => void): () => void {
    if (this.ended) return () => {};
    const clear = (): void => {
      clearTimeout(timer);
      this.signal.removeEventListener('abort', clear);
    };
    const timer = setTimeout(() => {
      this.signal.removeEventListener('abort', clear);
      run();
    }, ms);
    this.signal.addEventListener('abort', clear, { once: true });
    return clear;
  }

  // The chat was active just now.
  markActive(chatKey: string): void {
    this.chatActivity.set(chatKey, ++this.activityCounter);
  }

  // Effective once: every timer and listener of the session ends, then its state is dropped.
  end(): void {
    if (this.ended) return;
    this.lifetime.abort();
    this.activeProfile = '';
    this.chats.clear();
    this.chatActivity.clear();
  }
}

// Where a view or the wiring finds the session signed in now, if any; only the sign-in and the
// sign-out change it.
export interface SessionSource {
  readonly current: Session | null;
}
