// "Download to…": copies the selected items into a folder the user picks, verified, and can
// remove the local copies afterwards.
import { byId } from '../../base/dom.ts';
import { formatSize } from '../../base/format.ts';
import { invoke } from '../../base/bridge.ts';
import type { ExportResult, StorageItem } from '../../base/commands.ts';
import { askModal } from './dialogs.ts';
import { fileCountText } from './item-texts.ts';
import type { StorageModel, StorageView } from './model.ts';
import { selectedInOrder } from './selection-state.ts';

export function exportSummaryText(items: readonly StorageItem[]): string {
  const bytes = items.reduce((sum, item) => sum + item.sizeBytes, 0);
  return `${fileCountText(items.length)} · ${formatSize(bytes)}`;
}

export function exportResultText(result: ExportResult, count: number): string {
  let text = `Saved ${result.exported} of ${count}.`;
  if (result.removed !== 0) text += ` Local copies removed: ${result.removed}.`;
  if (result.error) text += ` ${result.error}`;
  return text;
}

// While a batch (or another change of what is stored) runs the manager cannot be closed: Escape
// is swallowed.
export function blocksEscape(manager: StorageModel): boolean {
  return manager.changing;
}

async function downloadSelected(self: StorageView): Promise<void> {
  const manager = self.model;
  const profile = manager.activeProfile();
  if (!profile || manager.busy || manager.selection.size === 0) return;
  const items = selectedInOrder(manager.visibleItems(), manager.selection);
  if (items.length === 0) return;
  const view = manager.view;
  byId('export-summary').textContent = exportSummaryText(items);
  const cleanup = byId<HTMLInputElement>('export-cleanup');
  cleanup.checked = false;
  const answer = await askModal('storage-export');
  if (!manager.isCurrent(view, profile) || answer !== 'choose') return;

  const release = manager.holdOpen();
  self.setBusy(true);
  const status = byId('storage-status');
  status.textContent = 'Choose a folder to save and verify your files…';
  try {
    const result = await invoke('export_received_batch', {
      profile,
      ids: items.map((item) => item.id),
      removeAfter: cleanup.checked,
    });
    if (!manager.isCurrent(view, profile)) return;
    if (result.cancelled) {
      status.textContent = '';
      return;
    }
    const text = exportResultText(result, items.length);
    if (result.removed !== 0) {
      manager.onItemsRemoved();
      void self.load(profile, text);
    } else {
      status.textContent = text;
    }
  } catch {
    if (manager.isCurrent(view, profile))
      status.textContent = 'Download interrupted. Check the destination before trying again.';
  } finally {
    release();
    if (manager.isCurrent(view, profile)) self.setBusy(false);
  }
}

export function setupExport(self: StorageView): void {
  byId('storage-download').addEventListener('click', () => void downloadSelected(self));
}
