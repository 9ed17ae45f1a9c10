// The mandatory-update loop: checks before the session is restored, on focus and when the network
// comes back; an update waits while the user is busy, then blocks the page until it installs.
import { byId } from '../../base/dom.ts';
import { invoke } from '../../base/bridge.ts';
import { calls, composer, setUpdating, updating } from '../../services/session/session.ts';
import { UpdateLoop } from '../../services/update/update-check.ts';

let loop: UpdateLoop | undefined;

// Busy: a call runs, the composer holds work, or another dialog is open.
function pageBusy(): boolean {
  if (calls.size > 0 || composer.busyForUpdate()) return true;
  for (const dialog of document.querySelectorAll('dialog')) if (dialog.open && dialog.id !== 'update-dialog') return true;
  return false;
}

function makeLoop(): UpdateLoop {
  const dialog = byId<HTMLDialogElement>('update-dialog');
  const retry = byId<HTMLButtonElement>('update-retry');
  return new UpdateLoop({
    checkUpdate: () => invoke('check_update'),
    downloadUpdate: (version) => invoke('download_update', { version }),
    installUpdate: (version) => invoke('install_update', { version }),
    busy: pageBusy,
    updating: () => updating,
    startUpdating: setUpdating,
    now: () => Date.now(),
    dialog: {
      get open() {
        return dialog.open;
      },
      show: () => {
        if (!dialog.open) dialog.showModal();
      },
      close: () => {
        if (dialog.open) dialog.close();
      },
      status: (text) => {
        byId('update-status').textContent = text;
      },
      retry: () =>
        new Promise<void>((resolve) => {
          retry.hidden = false;
          retry.addEventListener('click', () => resolve(), { once: true });
        }),
      hideRetry: () => {
        retry.hidden = true;
      },
    },
  });
}

// Sets the loop up and answers when its forced first pass ends.
export async function setupUpdateLoop(): Promise<void> {
  if (loop) return;
  loop = makeLoop();
  // Escape must not dismiss a required update.
  byId('update-dialog').addEventListener('cancel', (event) => event.preventDefault());
  window.addEventListener('focus', () => void checkForUpdate());
  window.addEventListener('online', () => void checkForUpdate());
  await checkForUpdate(true);
}

export async function checkForUpdate(forced = false): Promise<void> {
  await loop?.check(forced);
}
