// The summary of the shown profile: reading it, the usage line and meter, and the busy state.
import { byId, invoke } from '../../index/api.ts';
import { isCurrent, manager, nextView } from './model.ts';
import { updateAutoDeleteSwitch } from './quota.ts';
import { updateSelectionSummary } from './selection.ts';
import { renderStorageTable } from './table.ts';
import { stopThumbnails } from './thumbnails.ts';
import { loadedStatus, quotaFieldText, usageText } from './usage-text.ts';

export async function loadStorageSummary(profile: string, status = ''): Promise<void> {
  const view = nextView();
  setStorageBusy(true);
  const line = byId('storage-status');
  line.textContent = 'Reading local storage…';
  let summary;
  try {
    summary = await invoke('storage_summary', { profile });
  } catch {
    if (!isCurrent(view, profile)) return;
    // The dialog stays busy: only closing and reopening reads again. Nothing of an earlier read
    // (items, selection, usage, limit) stays on screen as if it were current.
    stopThumbnails();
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
    updateSelectionSummary();
    line.textContent = 'Could not read local storage. Close and reopen to try again.';
    return;
  }
  if (!isCurrent(view, profile)) return;
  manager.shownProfile = profile;
  byId<HTMLInputElement>('storage-auto').checked = summary.autoDelete;
  manager.items = summary.items;
  manager.selection.clear();
  byId<HTMLInputElement>('storage-quota').value = quotaFieldText(summary.quotaBytes);
  manager.quotaBytes = summary.quotaBytes;
  manager.usedBytes = summary.usedBytes;
  updateUsage();
  renderStorageTable();
  line.textContent = loadedStatus(manager.usedBytes, manager.quotaBytes, status);
  setStorageBusy(false);
}

export function updateUsage(): void {
  const meter = byId<HTMLMeterElement>('storage-meter');
  const quota = manager.quotaBytes;
  meter.hidden = quota === null;
  meter.max = quota ?? 1;
  meter.value = manager.usedBytes;
  byId('storage-total').textContent = usageText(manager.usedBytes, quota);
}

// While busy every control of the dialog but its close button is off.
export function setStorageBusy(busy: boolean): void {
  manager.busy = busy;
  const dialog = byId('storage-dialog');
  for (const control of dialog.querySelectorAll<HTMLInputElement | HTMLButtonElement>('input, button')) {
    if (control.id !== 'storage-close') control.disabled = busy;
  }
  updateAutoDeleteSwitch();
  updateSelectionSummary();
}
