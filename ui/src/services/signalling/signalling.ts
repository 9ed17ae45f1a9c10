// The signalling socket of a session: authentication, presence, and the relay of the frames that
// set up direct connections. The session's end closes it for good.
import type { Session } from '../session/session.ts';
import { serviceRequest } from '../session/service-client.ts';
import { signalUrl } from '../transfer/connection.ts';
import type { Calls } from './calls.ts';

const RECONNECT_DELAY_MS = 3000;

// What the socket tells the page, given at wiring time.
export interface SignallingHost {
  // The presence line under the own name.
  presence(text: string, live: boolean): void;
  // Who is online changed.
  changed(): void;
  // The service no longer takes the token.
  expired(): void;
}

export class Signalling {
  // The listeners of the socket in `signalSocket`; at most one socket is open at a time.
  private listeners: AbortController | null = null;

  constructor(
    private readonly session: Session,
    private readonly refreshAccount: () => Promise<void>,
    private readonly calls: Pick<Calls, 'handleCallFrame' | 'stopCalls'>,
    private readonly host: SignallingHost,
  ) {
    session.signal.addEventListener('abort', () => this.close(), { once: true });
  }

  open(): void {
    const session = this.session;
    if (session.ended) return;
    this.host.presence('Connecting…', false);
    const socket = new WebSocket(signalUrl());
    session.signalSocket = socket;
    let firstPresence = true;
    // The socket's listeners end when it closes or the session ends, whichever comes first, so a
    // closed socket is let go at once; a socket replaced meanwhile is ignored.
    const listeners = new AbortController();
    this.listeners = listeners;
    const { signal } = listeners;

    socket.addEventListener(
      'open',
      () => {
        if (socket !== session.signalSocket) return;
        socket.send(JSON.stringify({ type: 'auth', token: session.token }));
      },
      { signal },
    );

    socket.addEventListener(
      'message',
      (event: MessageEvent) => {
        if (socket !== session.signalSocket) return;
        try {
          const frame: unknown = JSON.parse(String(event.data));
          if (typeof frame !== 'object' || frame === null || Array.isArray(frame)) return;
          const fields = frame as Record<string, unknown>;
          if (fields.type === 'presence') {
            if (!Array.isArray(fields.online)) return;
            session.onlineUsers.clear();
            for (const name of fields.online) if (typeof name === 'string') session.onlineUsers.add(name);
            this.host.presence('Online', true);
            if (firstPresence || fields.changed) void this.refreshAccount();
            firstPresence = false;
            this.calls.stopCalls('Peer offline. Try again later.', (user) => !session.onlineUsers.has(user));
            this.host.changed();
            return;
          }
          this.calls.handleCallFrame(fields, socket).catch(() => socket.close());
        } catch {
          socket.close();
        }
      },
      { signal },
    );

    socket.addEventListener(
      'close',
      () => {
        listeners.abort();
        if (socket !== session.signalSocket) return;
        session.signalSocket = null;
        session.onlineUsers.clear();
        this.calls.stopCalls('Disconnected. Draft kept.');
        this.host.changed();
        this.host.presence('Reconnecting…', false);
        session.later(RECONNECT_DELAY_MS, () => void this.reconnect());
      },
      { signal },
    );
  }

  // Before a new socket, the token must still be good: a refused one signs out.
  private async reconnect(): Promise<void> {
    const session = this.session;
    if (session.ended) return;
    try {
      await serviceRequest('me', session.token);
    } catch (failure) {
      if (failure === 401 && !session.ended) {
        this.host.expired();
        return;
      }
    }
    this.open();
  }

  // The session's end: the socket is forgotten before it closes, so its close does nothing; calls
  // end without a text.
  private close(): void {
    const session = this.session;
    const socket = session.signalSocket;
    session.signalSocket = null;
    this.listeners?.abort();
    socket?.close();
    session.onlineUsers.clear();
    this.calls.stopCalls(undefined);
  }
}
