// The conversation area's one controller: drafts, picking, preparing and handing sends over.
import type { TransferOptions } from './transfer/protocol.ts';

export type BeginSend = (chatKey: string, options: TransferOptions) => boolean;

export class Composer {
  constructor(
    readonly begin: BeginSend,
    readonly cancelSends: () => void,
    readonly activity: (chatKey: string) => void,
  ) {}
  update(_profile: string, _chat: string, _online: boolean, _sending: string | null): void {}
  presence(_chatKeys: Set<string>): void {}
  status(_chat: string, _text: string): void {}
  options(_chat: string, _peer?: string, _sending = false): TransferOptions {
    return {};
  }
  received(_chat: string): void {}
  finished(_chat: string): void {}
  busyForUpdate(): boolean {
    return false;
  }
  reset(): void {}
  history(_scrollToEnd = false): Promise<void> {
    return Promise.resolve();
  }
}
