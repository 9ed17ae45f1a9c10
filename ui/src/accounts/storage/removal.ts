// "Remove selected": deletes the selected local copies one at a time, after a confirmation.
import { byId, invoke } from '../../index/api.ts';
import { askModal } from './dialogs.ts';
import { holdOpen, isCurrent, manager, visibleItems } from './model.ts';
import { selectedInOrder } from './selection-state.ts';
import { loadStorageSummary, setStorageBusy } from './summary.ts';

export function removalQuestion(count: number): string {
  return count === 1 ? 'Delete this local copy?' : `Delete ${count} local copies?`;
}

export function removalEndText(removed: number, count: number): string {
  return removed === count
    ? 'Selected local copies removed.'
    : `Removed ${removed} of ${count} copies. Cleanup stopped after a storage error.`;
}

async function removeSelected(): Promise<void> {
  const profile = manager.activeProfile();
  if (!profile || manager.busy || manager.selection.size === 0) return;
  const ids = selectedInOrder(visibleItems(), manager.selection).map((item) => item.id);
  if (ids.length === 0) return;
  const view = manager.view;
  byId('storage-question').textContent = removalQuestion(ids.length);
  const answer = await askModal('storage-confirm');
  if (!isCurrent(view, profile) || answer !== 'remove') return;

  setStorageBusy(true);
  const release = holdOpen();
  let removed = 0;
  for (const id of ids) {
    if (!isCurrent(view, profile)) break;
    byId('storage-status').textContent = 'Deleting local copies…';
    try {
      await invoke('remove_received', { profile, id });
    } catch {
      break;
    }
    removed++;
  }
  release();
  if (removed > 0 && manager.activeProfile() === profile) manager.onItemsRemoved();
  if (isCurrent(view, profile)) await loadStorageSummary(profile, removalEndText(removed, ids.length));
}

export function setupRemoval(): void {
  byId('storage-remove').addEventListener('click', () => void removeSelected());
}
