// Releasing selections whose previews are no longer shown.
import type { SelectionRecord } from './commands.ts';

export function releaseSelections(_records: SelectionRecord[]): Promise<void> {
  return Promise.resolve();
}
