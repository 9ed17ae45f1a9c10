// The mandatory-update loop's passes, apart from the page: the commands, the busy rule, the
// dialog and the clock come in, so the rules can be run against fakes.

const CHECK_SPACING_MS = 30 * 60 * 1000;
const FAILED_CHECK_SPACING_MS = 60 * 1000;
const BUSY_RECHECK_MS = 5000;

export interface UpdateDialog {
  readonly open: boolean;
  show(): void;
  close(): void;
  status(text: string): void;
  // Shows "Retry update" and answers when it is pressed; hides it again once pressed.
  retry(): Promise<void>;
  hideRetry(): void;
}

export interface UpdateHost {
  checkUpdate(): Promise<string | null>;
  downloadUpdate(version: string): Promise<unknown>;
  installUpdate(version: string): Promise<unknown>;
  busy(): boolean;
  updating(): boolean;
  startUpdating(): void;
  now(): number;
  dialog: UpdateDialog;
}

export class UpdateLoop {
  private checkRunning = false;
  private nextCheck = 0;
  private foundVersion = '';
  private busyTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly host: UpdateHost) {}

  async check(forced = false): Promise<void> {
    const host = this.host;
    if (this.checkRunning || host.updating()) return;
    if (!forced && !this.foundVersion && host.now() < this.nextCheck) return;
    this.checkRunning = true;
    try {
      if (forced) {
        host.dialog.status('Checking for updates…');
        host.dialog.show();
      }
      if (!this.foundVersion) {
        this.nextCheck = host.now() + CHECK_SPACING_MS;
        try {
          this.foundVersion = (await host.checkUpdate()) ?? '';
        } catch {
          this.nextCheck = host.now() + FAILED_CHECK_SPACING_MS;
          host.dialog.close();
          return;
        }
        if (!this.foundVersion) {
          host.dialog.close();
          return;
        }
      }
      if (host.busy()) {
        // The user's work comes first; ask again shortly.
        clearTimeout(this.busyTimer);
        this.busyTimer = setTimeout(() => void this.check(), BUSY_RECHECK_MS);
        return;
      }
      host.startUpdating();
      host.dialog.show();
      for (;;) {
        const version = this.foundVersion;
        host.dialog.hideRetry();
        host.dialog.status(`Updating Brindlecap to ${version}. The app will restart automatically.`);
        try {
          await host.downloadUpdate(version);
          await host.installUpdate(version);
          // A successful installation ends the program; an answer means it did not start.
        } catch {
          // Worded below.
        }
        host.dialog.status('The required update could not be verified or installed. Check your connection and retry.');
        await host.dialog.retry();
        try {
          const found = await host.checkUpdate();
          if (found) this.foundVersion = found;
        } catch {
          // The version found before is tried again.
        }
      }
    } finally {
      this.checkRunning = false;
    }
  }
}
