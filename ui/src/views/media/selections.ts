// Releasing selections whose previews are no longer shown.
import { invoke } from '../../base/bridge.ts';
import type { SelectionRecord } from '../../base/commands.ts';

// Clears every record's selection at once; fails once all have settled if any release failed.
export async function releaseSelections(records: SelectionRecord[]): Promise<void> {
  const results = await Promise.allSettled(
    records.map((record) => invoke('clear_source_selection', { selectionId: record.selectionId })),
  );
  if (results.some((result) => result.status === 'rejected'))
    throw new Error('Some selected file previews could not be revoked.');
}
