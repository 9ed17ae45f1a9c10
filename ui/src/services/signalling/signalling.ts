// The signalling socket of a session: authentication, presence, and the relay of the frames that
// set up direct connections.
import { byId } from '../../base/dom.ts';
import { refreshAccount } from '../account/account-refresh.ts';
import { handleCallFrame } from './calls.ts';
import { renderChatList } from '../../views/chats/chats.ts';
import { serviceRequest } from '../session/service-client.ts';
import { signOut } from '../../accounts/lifecycle.ts';
import { signalUrl } from '../transfer/connection.ts';
import {
  type Session,
  calls,
  currentSession,
  onlineUsers,
  reconnectTimer,
  setReconnectTimer,
  setSignalSocket,
  signalSocket,
} from '../session/session.ts';

const RECONNECT_DELAY_MS = 3000;

function showPresence(text: string, live: boolean): void {
  const presence = byId('presence');
  presence.textContent = text;
  presence.dataset.live = live ? 'true' : 'false';
}

function stopCalls(text: string | undefined, which: (user: string) => boolean = () => true): void {
  for (const [user, entry] of [...calls]) if (which(user)) entry.call.stop(text);
}

export function openSignalling(session: Session): void {
  if (session !== currentSession) return;
  showPresence('Connecting…', false);
  const socket = new WebSocket(signalUrl());
  setSignalSocket(socket);
  let firstPresence = true;

  socket.addEventListener('open', () => {
    if (socket !== signalSocket) return;
    socket.send(JSON.stringify({ type: 'auth', token: session.token }));
  });

  socket.addEventListener('message', (event: MessageEvent) => {
    if (socket !== signalSocket) return;
    try {
      const frame: unknown = JSON.parse(String(event.data));
      if (typeof frame !== 'object' || frame === null || Array.isArray(frame)) return;
      const fields = frame as Record<string, unknown>;
      if (fields.type === 'presence') {
        if (!Array.isArray(fields.online)) return;
        onlineUsers.clear();
        for (const name of fields.online) if (typeof name === 'string') onlineUsers.add(name);
        showPresence('Online', true);
        if (firstPresence || fields.changed) void refreshAccount(session);
        firstPresence = false;
        stopCalls('Peer offline. Try again later.', (user) => !onlineUsers.has(user));
        renderChatList();
        return;
      }
      handleCallFrame(fields, socket, session).catch(() => socket.close());
    } catch {
      socket.close();
    }
  });

  socket.addEventListener('close', () => {
    if (socket !== signalSocket) return;
    setSignalSocket(null);
    onlineUsers.clear();
    stopCalls('Disconnected. Draft kept.');
    renderChatList();
    showPresence('Reconnecting…', false);
    setReconnectTimer(
      setTimeout(() => {
        setReconnectTimer(undefined);
        void reconnect(session);
      }, RECONNECT_DELAY_MS),
    );
  });
}

// Before a new socket, the token must still be good: a refused one signs out.
async function reconnect(session: Session): Promise<void> {
  if (session !== currentSession) return;
  try {
    await serviceRequest('me', session.token);
  } catch (failure) {
    if (failure === 401 && session === currentSession) {
      void signOut(false);
      return;
    }
  }
  openSignalling(session);
}

export function clearReconnect(): void {
  clearTimeout(reconnectTimer);
  setReconnectTimer(undefined);
}

// Sign-out: the socket is forgotten before it closes, so its close does nothing; calls end
// without a text.
export function closeSignalling(): void {
  const socket = signalSocket;
  setSignalSocket(null);
  socket?.close();
  onlineUsers.clear();
  stopCalls(undefined);
}
