// The limit form: a whole number of GiB, or empty for no limit, with the auto-delete switch.
import { invoke } from '../../base/bridge.ts';
import { byId } from '../../base/dom.ts';
import type { StorageView } from './model.ts';
import { GIB, quotaSavedText } from './usage-text.ts';

// Auto-delete needs a valid limit; removing the limit also turns it off.
export function updateAutoDeleteSwitch(self: StorageView): void {
  const manager = self.model;
  const field = byId<HTMLInputElement>('storage-quota');
  const toggle = byId<HTMLInputElement>('storage-auto');
  const empty = field.value === '' && !field.validity.badInput;
  toggle.disabled = manager.busy || empty || !field.validity.valid;
  if (empty) toggle.checked = false;
}

// The form's own validation has passed when this runs.
async function saveLimit(self: StorageView, event: SubmitEvent): Promise<void> {
  const manager = self.model;
  event.preventDefault();
  const profile = manager.activeProfile();
  if (!profile || manager.busy) return;
  const view = manager.view;
  const field = byId<HTMLInputElement>('storage-quota');
  const quotaBytes = field.value === '' ? null : field.valueAsNumber * GIB;
  const autoDelete = quotaBytes !== null && byId<HTMLInputElement>('storage-auto').checked;
  self.setBusy(true);
  const release = manager.holdOpen();
  try {
    await invoke('set_storage_quota', { profile, quotaBytes, autoDelete });
  } catch {
    release();
    if (!manager.isCurrent(view, profile)) return;
    byId('storage-status').textContent = 'Could not save this limit. Check current usage and active transfers.';
    self.setBusy(false);
    return;
  }
  release();
  if (!manager.isCurrent(view, profile)) return;
  await self.load(profile, quotaSavedText(quotaBytes, autoDelete));
}

export function setupQuotaForm(self: StorageView): void {
  byId<HTMLFormElement>('storage-limit').addEventListener('submit', (event) => void saveLimit(self, event));
  byId('storage-quota').addEventListener('input', () => self.updateAutoDeleteSwitch());
}
