// One WebRTC peer connection for one transfer.
import type { TransferOptions } from './protocol.ts';

export class DirectConnection {
  constructor(
    readonly name: string,
    readonly socket: WebSocket,
    readonly show: (text: string) => void,
    readonly end: () => void,
    readonly options: TransferOptions,
    readonly account: string,
  ) {}
  async start(_offer?: string): Promise<void> {}
  answer(_sdp: string): void {}
  stop(_text?: string): void {}
}
