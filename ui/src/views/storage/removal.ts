// "Remove selected": deletes the selected local copies one at a time, after a confirmation.
import { byId } from '../../base/dom.ts';
import { invoke } from '../../base/bridge.ts';
import { askModal } from './dialogs.ts';
import type { StorageView } from './model.ts';
import { selectedInOrder } from './selection-state.ts';

export function removalQuestion(count: number): string {
  return count === 1 ? 'Delete this local copy?' : `Delete ${count} local copies?`;
}

export function removalEndText(removed: number, count: number): string {
  return removed === count
    ? 'Selected local copies removed.'
    : `Removed ${removed} of ${count} copies. Cleanup stopped after a storage error.`;
}

async function removeSelected(self: StorageView): Promise<void> {
  const manager = self.model;
  const profile = manager.activeProfile();
  if (!profile || manager.busy || manager.selection.size === 0) return;
  const ids = selectedInOrder(manager.visibleItems(), manager.selection).map((item) => item.id);
  if (ids.length === 0) return;
  const view = manager.view;
  byId('storage-question').textContent = removalQuestion(ids.length);
  const answer = await askModal('storage-confirm');
  if (!manager.isCurrent(view, profile) || answer !== 'remove') return;

  self.setBusy(true);
  const release = manager.holdOpen();
  let removed = 0;
  for (const id of ids) {
    if (!manager.isCurrent(view, profile)) break;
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
  if (manager.isCurrent(view, profile)) await self.load(profile, removalEndText(removed, ids.length));
}

export function setupRemoval(self: StorageView): void {
  byId('storage-remove').addEventListener('click', () => void removeSelected(self));
}
