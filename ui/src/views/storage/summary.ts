// The summary of the shown profile: reading it, the usage line and meter, and the busy state.
import { byId } from '../../base/dom.ts';
import { invoke } from '../../base/bridge.ts';
import type { StorageView } from './model.ts';
import { loadedStatus, quotaFieldText, usageText } from './usage-text.ts';

export async function loadStorageSummary(self: StorageView, profile: string, status = ''): Promise<void> {
  const manager = self.model;
  const view = manager.nextView();
  self.setBusy(true);
  const line = byId('storage-status');
  line.textContent = 'Reading local storage…';
  let summary;
  try {
    summary = await invoke('storage_summary', { profile });
  } catch {
    if (!manager.isCurrent(view, profile)) return;
    // The dialog stays busy: only closing and reopening reads again. Nothing of an earlier read
    // (items, selection, usage, limit) stays on screen as if it were current.
    self.stopThumbnails();
    manager.shownProfile = '';
    manager.items = [];
    manager.selection.clear();
    manager.senderFilter = '';
    byId('storage-items').replaceChildren();
    byId('storage-filter').hidden = true;
    byId('storage-empty').hidden = true;
    byId('storage-meter').hidden = true;
    byId('storage-total').textContent = '';
    byId<HTMLInputElement>('storage-quota').value = '';
    byId<HTMLInputElement>('storage-auto').checked = false;
    self.updateSelection();
    line.textContent = 'Could not read local storage. Close and reopen to try again.';
    return;
  }
  if (!manager.isCurrent(view, profile)) return;
  manager.shownProfile = profile;
  byId<HTMLInputElement>('storage-auto').checked = summary.autoDelete;
  manager.items = summary.items;
  manager.selection.clear();
  byId<HTMLInputElement>('storage-quota').value = quotaFieldText(summary.quotaBytes);
  manager.quotaBytes = summary.quotaBytes;
  manager.usedBytes = summary.usedBytes;
  self.updateUsage();
  self.renderTable();
  line.textContent = loadedStatus(manager.usedBytes, manager.quotaBytes, status);
  self.setBusy(false);
}

export function updateUsage(self: StorageView): void {
  const manager = self.model;
  const meter = byId<HTMLMeterElement>('storage-meter');
  const quota = manager.quotaBytes;
  meter.hidden = quota === null;
  meter.max = quota ?? 1;
  meter.value = manager.usedBytes;
  byId('storage-total').textContent = usageText(manager.usedBytes, quota);
}

// While busy every control of the dialog but its close button is off.
export function setStorageBusy(self: StorageView, busy: boolean): void {
  const manager = self.model;
  manager.busy = busy;
  const dialog = byId('storage-dialog');
  for (const control of dialog.querySelectorAll<HTMLInputElement | HTMLButtonElement>('input, button')) {
    if (control.id !== 'storage-close') control.disabled = busy;
  }
  self.updateAutoDeleteSwitch();
  self.updateSelection();
}
