// The call registry's offers and answers, and the send fan-out, of one session.
import { groupIdOf } from '../session/chat-keys.ts';
import type { Session } from '../session/session.ts';
import { DirectConnection } from '../transfer/connection.ts';
import type { DeviceTrust } from '../transfer/device-trust.ts';
import type { TransferOptions } from '../transfer/protocol.ts';
import { declinesOffer, deliverySummary, frameChatKey, recipientText, sendRecipients } from './calls-rules.ts';

// What the calls tell the conversation and the chat list, given at wiring time.
export interface CallsHost {
  // The transfer options of a receive into the chat.
  options(chatKey: string, peer: string): TransferOptions;
  // The chat's status line.
  status(chatKey: string, text: string): void;
  // A receive ended before it completed: what it stored shows all the same.
  received(chatKey: string): void;
  // A send to the chat ended.
  finished(chatKey: string): void;
  // A bundle from `from` completed in the chat.
  bundleReceived(chatKey: string, from: string): void;
  // The chat list and what the composer may do changed.
  changed(): void;
  // The page is installing an update.
  updating(): boolean;
}

export class Calls {
  // The send in progress; `cancelled` once the user cancelled it.
  private currentSend: { cancelled: boolean } | null = null;

  constructor(
    private readonly session: Session,
    private readonly refreshAccount: () => Promise<void>,
    private readonly host: CallsHost,
    private readonly devices: DeviceTrust,
  ) {}

  private isMember(chatKey: string, name: string): boolean {
    return this.session.chats.get(chatKey)?.includes(name) ?? false;
  }

  // Removes a call's entry, unless another call of the same user has taken its place.
  private unregister(name: string, call: DirectConnection): void {
    if (this.session.calls.get(name)?.call === call) this.session.calls.delete(name);
  }

  // Ends the calls of the users `which` names (all by default); without a text they end silently.
  stopCalls(text: string | undefined, which: (user: string) => boolean = () => true): void {
    for (const [user, entry] of [...this.session.calls]) if (which(user)) entry.call.stop(text);
  }

  // A relayed offer, answer or unavailable frame (anything but presence), already parsed.
  async handleCallFrame(frame: Record<string, unknown>, socket: WebSocket): Promise<void> {
    const session = this.session;
    const calls = session.calls;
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
    if (!this.isMember(chatKey, from)) {
      // A refresh that fails leaves the membership as it was: the offer is then declined.
      await this.refreshAccount().catch(() => {});
      if (socket !== session.signalSocket || session.ended) return;
    }
    const declined = declinesOffer({
      updating: this.host.updating(),
      activeProfile: session.activeProfile,
      username: session.username,
      hasCall: calls.has(from),
      member: this.isMember(chatKey, from),
    });
    if (declined) {
      socket.send(JSON.stringify({ type: 'decline', to: from }));
      return;
    }
    this.receiveCall(from, chatKey, typeof groupId === 'string' && groupId ? groupId : undefined, socket, sdp);
  }

  private receiveCall(
    from: string,
    chatKey: string,
    groupId: string | undefined,
    socket: WebSocket,
    offer: string,
  ): void {
    const session = this.session;
    const host = this.host;
    const base = host.options(chatKey, from);
    let completed = false;
    const options: TransferOptions = {
      ...base,
      completed: (kind) => {
        if (completed || session.ended) return;
        completed = true;
        if (kind === 'received') host.bundleReceived(chatKey, from);
        base.completed?.(kind);
      },
    };
    if (groupId !== undefined) options.groupId = groupId;
    const call: DirectConnection = new DirectConnection(
      from,
      socket,
      // A stop during a finish lets the call outlive its session for as long as storage takes:
      // nothing of it reaches the page after the session ended.
      (text) => {
        if (!session.ended) host.status(chatKey, text);
      },
      () => {
        this.unregister(from, call);
        // Files stored before a failure show all the same.
        if (!completed && !session.ended) host.received(chatKey);
      },
      options,
      session.activeProfile,
      this.devices,
    );
    session.calls.set(from, { key: chatKey, call, sending: false });
    void call.start(offer);
  }

  // Whether a send to the chat would start now. The composer asks before it prepares anything, so
  // that nothing is converted for a send that is then refused.
  canBeginSend(chatKey: string): boolean {
    const session = this.session;
    const recipients = sendRecipients(session.chats.get(chatKey) ?? [], session.onlineUsers, (name) =>
      session.calls.has(name),
    );
    const socket = session.signalSocket;
    if (this.host.updating() || !session.activeProfile || !recipients.length || session.sendingChat) return false;
    return !!socket && socket.readyState === WebSocket.OPEN;
  }

  beginSend(chatKey: string, options: TransferOptions): boolean {
    const session = this.session;
    const host = this.host;
    const members = [...(session.chats.get(chatKey) ?? [])];
    const recipients = sendRecipients(members, session.onlineUsers, (name) => session.calls.has(name));
    const socket = session.signalSocket;
    if (!socket || !this.canBeginSend(chatKey)) return false;

    session.sendingChat = chatKey;
    const send = { cancelled: false };
    this.currentSend = send;
    let remaining = recipients.length;
    const delivered: string[] = [];
    const bundleId = crypto.randomUUID();
    const groupId = groupIdOf(chatKey) ?? undefined;
    host.changed();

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
        (text) => host.status(chatKey, recipientText(recipient, recipients.length, text)),
        () => {
          this.unregister(recipient, call);
          if (--remaining > 0) return;
          session.sendingChat = '';
          if (this.currentSend === send) this.currentSend = null;
          if (delivered.length) {
            options.completed?.('sent');
            if (members.length > 1) host.status(chatKey, deliverySummary(members, delivered));
          } else if (send.cancelled) {
            host.status(chatKey, 'Cancelled · Draft kept');
          }
          host.finished(chatKey);
          host.changed();
        },
        callOptions,
        session.activeProfile,
        this.devices,
      );
      session.calls.set(recipient, { key: chatKey, call, sending: true });
      void call.start();
    }
    return true;
  }

  cancelSends(): void {
    const session = this.session;
    if (!session.sendingChat) return;
    if (this.currentSend) this.currentSend.cancelled = true;
    for (const [name, entry] of [...session.calls]) {
      if (!entry.sending) continue;
      const socket = session.signalSocket;
      if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify({ type: 'cancel', to: name }));
      entry.call.stop('Send cancelled.');
    }
  }
}
