// The call registry's offers and answers, and the send fan-out.
import { byId } from '../index/api.ts';
import { refreshAccount } from './account-refresh.ts';
import { declinesOffer, deliverySummary, frameChatKey, recipientText, sendRecipients } from './calls-rules.ts';
import { renderChatList } from './chats.ts';
import { groupIdOf } from './composer-rules.ts';
import {
  activeProfile,
  calls,
  chatActivity,
  chats,
  composer,
  currentSession,
  nextActivity,
  onlineUsers,
  sendingChat,
  setSendingChat,
  signalSocket,
  unread,
  updating,
} from './state.ts';
import type { Session } from './state.ts';
import { DirectConnection } from './transfer/connection.ts';
import type { TransferOptions } from './transfer/protocol.ts';
import { isChatRead } from './unread.ts';

// The send in progress; `cancelled` once the user cancelled it.
let currentSend: { cancelled: boolean } | null = null;

function isMember(chatKey: string, name: string): boolean {
  return chats.get(chatKey)?.includes(name) ?? false;
}

// Removes a call's entry, unless another call of the same user has taken its place.
function unregister(name: string, call: DirectConnection): void {
  if (calls.get(name)?.call === call) calls.delete(name);
}

// A relayed offer, answer or unavailable frame (anything but presence), already parsed.
export async function handleCallFrame(
  frame: Record<string, unknown>,
  socket: WebSocket,
  session: Session,
): Promise<void> {
  if (frame.type === 'unavailable') {
    if (typeof frame.peer === 'string') calls.get(frame.peer)?.call.stop('Peer unavailable. Try again.');
    return;
  }
  const { from, sdp, groupId } = frame;
  if (typeof from !== 'string' || typeof sdp !== 'string') return;
  if (frame.type !== 'offer' && frame.type !== 'answer') return;
  const chatKey = frameChatKey(from, groupId);

  if (frame.type === 'answer') {
    const entry = calls.get(from);
    if (entry && entry.sending && entry.key === chatKey) entry.call.answer(sdp);
    return;
  }

  // A friendship or group may be newer than this page's account data.
  if (!isMember(chatKey, from)) {
    // A refresh that fails leaves the membership as it was: the offer is then declined.
    await refreshAccount(session).catch(() => {});
    if (socket !== signalSocket || session !== currentSession) return;
  }
  const declined = declinesOffer({
    updating,
    activeProfile,
    username: session.username,
    hasCall: calls.has(from),
    member: isMember(chatKey, from),
  });
  if (declined) {
    socket.send(JSON.stringify({ type: 'decline', to: from }));
    return;
  }
  receiveCall(from, chatKey, typeof groupId === 'string' && groupId ? groupId : undefined, socket, session, sdp);
}

function receiveCall(
  from: string,
  chatKey: string,
  groupId: string | undefined,
  socket: WebSocket,
  session: Session,
  offer: string,
): void {
  const base = composer.options(chatKey, from);
  let completed = false;
  const options: TransferOptions = {
    ...base,
    completed: (kind) => {
      if (completed || session !== currentSession) return;
      completed = true;
      if (kind === 'received') unread.received(chatKey, from, isChatRead(chatKey));
      base.completed?.(kind);
    },
  };
  if (groupId !== undefined) options.groupId = groupId;
  const call: DirectConnection = new DirectConnection(
    from,
    socket,
    (text) => composer.status(chatKey, text),
    () => {
      unregister(from, call);
      // Files stored before a failure show all the same.
      if (!completed) composer.received(chatKey);
    },
    options,
    activeProfile,
  );
  calls.set(from, { key: chatKey, call, sending: false });
  void call.start(offer);
}

// Whether a send to the chat would start now. The composer asks before it prepares anything, so
// that nothing is converted for a send that is then refused.
export function canBeginSend(chatKey: string): boolean {
  const recipients = sendRecipients(chats.get(chatKey) ?? [], onlineUsers, (name) => calls.has(name));
  const socket = signalSocket;
  if (updating || !activeProfile || !recipients.length || sendingChat) return false;
  return !!socket && socket.readyState === WebSocket.OPEN;
}

export function beginSend(chatKey: string, options: TransferOptions): boolean {
  const members = [...(chats.get(chatKey) ?? [])];
  const recipients = sendRecipients(members, onlineUsers, (name) => calls.has(name));
  const socket = signalSocket;
  if (!socket || !canBeginSend(chatKey)) return false;

  setSendingChat(chatKey);
  const send = { cancelled: false };
  currentSend = send;
  let remaining = recipients.length;
  const delivered: string[] = [];
  const bundleId = crypto.randomUUID();
  const groupId = groupIdOf(chatKey) ?? undefined;
  renderChatList();

  for (const recipient of recipients) {
    const callOptions: TransferOptions = {
      ...options,
      bundleId,
      ...(groupId !== undefined ? { groupId } : {}),
      completed: () => {
        if (!delivered.includes(recipient)) delivered.push(recipient);
      },
    };
    const call: DirectConnection = new DirectConnection(
      recipient,
      socket,
      (text) => composer.status(chatKey, recipientText(recipient, recipients.length, text)),
      () => {
        unregister(recipient, call);
        if (--remaining > 0) return;
        setSendingChat('');
        if (currentSend === send) currentSend = null;
        if (delivered.length) {
          options.completed?.('sent');
          if (members.length > 1) composer.status(chatKey, deliverySummary(members, delivered));
        } else if (send.cancelled) {
          composer.status(chatKey, 'Cancelled · Draft kept');
        }
        composer.finished(chatKey);
        renderChatList();
      },
      callOptions,
      activeProfile,
    );
    calls.set(recipient, { key: chatKey, call, sending: true });
    void call.start();
  }
  return true;
}

export function cancelSends(): void {
  if (!sendingChat) return;
  if (currentSend) currentSend.cancelled = true;
  for (const [name, entry] of [...calls]) {
    if (!entry.sending) continue;
    if (signalSocket && signalSocket.readyState === WebSocket.OPEN)
      signalSocket.send(JSON.stringify({ type: 'cancel', to: name }));
    entry.call.stop('Send cancelled.');
  }
}

// The composer's activity callback.
export function markChatActive(chatKey: string): void {
  if (!currentSession || !chats.has(chatKey)) return;
  chatActivity.set(chatKey, nextActivity());
  renderChatList();
  // The list or the pane around it, whichever scrolls.
  const list = byId('directory');
  list.scrollTop = 0;
  if (list.parentElement) list.parentElement.scrollTop = 0;
}
