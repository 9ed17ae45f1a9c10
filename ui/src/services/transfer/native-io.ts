// The native side's end of a transfer: a prepared selection read in chunks, and a received file
// written into storage chunk by chunk.
import { invoke } from '../../base/bridge.ts';
import type { MediaKind } from '../../base/commands.ts';
import type { ReceiveRequest, ReceiveSink, TransferSource } from './protocol.ts';

// One outbound file: `sizeBytes` is the answer of `prepare_outbound` for the selection.
export function transferSource(selectionId: string, sizeBytes: number, kind: MediaKind): TransferSource {
  return {
    sizeBytes,
    kind,
    read: async (offset, length) =>
      new Uint8Array(await invoke('read_selection_chunk', { selectionId, offset, length })),
  };
}

// Opens a stored item for one announced file of `peer` (a group send carries its group id).
export async function openReceiveSink(
  profile: string,
  request: ReceiveRequest,
  peer: string,
  groupId: string | null,
): Promise<ReceiveSink> {
  const id = await invoke('receive_begin', {
    profile,
    kind: request.kind,
    sizeBytes: request.sizeBytes,
    caption: request.caption,
    bundleId: request.bundleId,
    peer,
    groupId,
  });
  let offset = 0;
  return {
    // The bytes travel in the bridge's binary form. A write is made at once, without waiting for
    // the previous one: the native side stores the writes of a receive in the order they are
    // made, so each takes its offset now. After a failed write the item is gone and the run ends.
    write: (bytes) => {
      const at = offset;
      offset += bytes.length;
      return invoke('receive_chunk', { profile, id, offset: at, bytes }).then(() => {});
    },
    // Storage checks the digest against the bytes it wrote before it keeps the item.
    commit: async (digest) => {
      await invoke('receive_finish', { profile, id, digest });
    },
    abort: async () => {
      await invoke('receive_abort', { profile, id });
    },
  };
}
