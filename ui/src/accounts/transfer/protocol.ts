// The direct-transfer protocol over one data channel.
import type { MediaKind } from '../../index/api.ts';

export interface TransferSource {
  sizeBytes: number;
  kind: MediaKind;
  read(offset: number, length: number): Promise<Uint8Array>;
}

export interface ReceiveSink {
  write(bytes: Uint8Array): Promise<void>;
  commit(digest: string): Promise<void>;
  abort(): Promise<void>;
}

export interface ReceiveRequest {
  kind: MediaKind;
  sizeBytes: number;
  caption: string;
  bundleId: string;
}

export interface TransferOptions {
  verify?: (pair: string) => Promise<boolean>;
  progress?: (done: number, total: number) => void;
  receive?: (file: ReceiveRequest) => Promise<ReceiveSink>;
  completed?: (kind: 'sent' | 'received') => void;
  sources?: TransferSource[];
  caption?: string;
  bundleId?: string;
  groupId?: string;
  context?: [string, string, string];
}
