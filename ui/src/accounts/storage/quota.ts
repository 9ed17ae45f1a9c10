// The limit form: a whole number of GiB, or empty for no limit, with the auto-delete switch.
import { byId, invoke } from '../../index/api.ts';
import { holdOpen, isCurrent, manager } from './model.ts';
import { loadStorageSummary, setStorageBusy } from './summary.ts';
import { GIB, quotaSavedText } from './usage-text.ts';

// Auto-delete needs a valid limit; removing the limit also turns it off.
export function updateAutoDeleteSwitch(): void {
  const field = byId<HTMLInputElement>('storage-quota');
  const toggle = byId<HTMLInputElement>('storage-auto');
  const empty = field.value === '' && !field.validity.badInput;
  toggle.disabled = manager.busy || empty || !field.validity.valid;
  if (empty) toggle.checked = false;
}

// The form's own validation has passed when this runs.
async function saveLimit(event: SubmitEvent): Promise<void> {
  event.preventDefault();
  const profile = manager.activeProfile();
  if (!profile || manager.busy) return;
  const view = manager.view;
  const field = byId<HTMLInputElement>('storage-quota');
  const quotaBytes = field.value === '' ? null : field.valueAsNumber * GIB;
  const autoDelete = quotaBytes !== null && byId<HTMLInputElement>('storage-auto').checked;
  setStorageBusy(true);
  const release = holdOpen();
  try {
    await invoke('set_storage_quota', { profile, quotaBytes, autoDelete });
  } catch {
    release();
    if (!isCurrent(view, profile)) return;
    byId('storage-status').textContent = 'Could not save this limit. Check current usage and active transfers.';
    setStorageBusy(false);
    return;
  }
  release();
  if (!isCurrent(view, profile)) return;
  await loadStorageSummary(profile, quotaSavedText(quotaBytes, autoDelete));
}

export function setupQuotaForm(): void {
  byId<HTMLFormElement>('storage-limit').addEventListener('submit', (event) => void saveLimit(event));
  byId('storage-quota').addEventListener('input', updateAutoDeleteSwitch);
}
