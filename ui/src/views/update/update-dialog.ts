// The mandatory-update loop on the page: checks before the session is restored, on focus and when
// the network comes back; an update waits while the user is busy, then blocks the page until it
// installs. The loop owns `updating`.
import { invoke } from '../../base/bridge.ts';
import { byId } from '../../base/dom.ts';
import { UpdateLoop } from '../../services/update/update-check.ts';

export class UpdateView {
  // True from the moment an update starts installing; nothing new starts then.
  updating = false;
  private readonly loop: UpdateLoop;
  private readonly listeners = new AbortController();

  // `userBusy`: a call runs or the composer holds work (another open dialog counts as well).
  constructor(userBusy: () => boolean) {
    const dialog = byId<HTMLDialogElement>('update-dialog');
    const retry = byId<HTMLButtonElement>('update-retry');
    const busy = (): boolean => {
      if (userBusy()) return true;
      for (const other of document.querySelectorAll('dialog'))
        if (other.open && other.id !== 'update-dialog') return true;
      return false;
    };
    this.loop = new UpdateLoop({
      checkUpdate: () => invoke('check_update'),
      downloadUpdate: (version) => invoke('download_update', { version }),
      installUpdate: (version) => invoke('install_update', { version }),
      busy,
      updating: () => this.updating,
      startUpdating: () => {
        this.updating = true;
      },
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
    const { signal } = this.listeners;
    // Escape must not dismiss a required update.
    dialog.addEventListener('cancel', (event) => event.preventDefault(), { signal });
    window.addEventListener('focus', () => void this.check(), { signal });
    window.addEventListener('online', () => void this.check(), { signal });
  }

  // Answers when a pass ends; the first, forced pass shows the dialog while it checks.
  check(forced = false): Promise<void> {
    return this.loop.check(forced);
  }
}
