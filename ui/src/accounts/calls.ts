// The call registry's offers and answers, and the send fan-out.
import type { Session } from './state.ts';
import type { TransferOptions } from './transfer/protocol.ts';

// A relayed offer, answer or unavailable frame (anything but presence), already parsed.
export async function handleCallFrame(
  _frame: Record<string, unknown>,
  _socket: WebSocket,
  _session: Session,
): Promise<void> {}

export function beginSend(_chatKey: string, _options: TransferOptions): boolean {
  return false;
}

export function cancelSends(): void {}

// The composer's activity callback.
export function markChatActive(_chatKey: string): void {}
