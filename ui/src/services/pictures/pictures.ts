// Profile pictures: the account's picture hashes, loading, caching and painting.
import './pictures.css';
import { byId } from '../../base/dom.ts';
import { AvatarCache } from './cache.ts';
import { avatarLetter, avatarScope, PICTURE_BYTES, PICTURE_SIDE, rgbToRgba, sha256Hex } from './picture-format.ts';

export interface AvatarAccount {
  base: string;
  token: string;
  username: string;
  // Aborts every picture request of this account.
  stop: AbortController;
  scope: string;
}

interface HashEntry {
  hash: string;
  // The decoded picture, made on first use; dropped again when it fails.
  pixels?: Promise<ImageData>;
}

// What the editor tells the pictures (it registers itself at set-up).
export interface EditorHooks {
  // The editor is open with no pending edit, so its preview shows the own picture.
  previewIdle(): boolean;
  // Closes the editor if open and resets it.
  closeAndReset(): void;
}

const REQUEST_LIMIT_MS = 15_000;
const RETRY_MS = 2_000;

// A request under `avatar` + suffix; fails with the status number outside 2xx. The account's
// `stop` or 15 s end it, body included.
export async function avatarRequest(
  account: AvatarAccount,
  method: string,
  suffix = '',
  body?: Uint8Array<ArrayBuffer>,
): Promise<Response> {
  // The limit runs on through the body: a download that stalls after its headers ends too.
  const controller = new AbortController();
  const stop = account.stop.signal;
  const limit = setTimeout(() => {
    stop.removeEventListener('abort', abort);
    controller.abort();
  }, REQUEST_LIMIT_MS);
  const abort = () => {
    clearTimeout(limit);
    controller.abort();
  };
  if (stop.aborted) abort();
  else stop.addEventListener('abort', abort, { once: true });
  const headers: Record<string, string> = { Authorization: `Bearer ${account.token}` };
  if (body) headers['Content-Type'] = 'application/octet-stream';
  const init: RequestInit = {
    method,
    headers,
    credentials: 'omit',
    redirect: 'error',
    cache: 'no-store',
    signal: controller.signal,
  };
  if (body) init.body = body;
  const response = await fetch(`${account.base}avatar${suffix}`, init);
  if (response.status < 200 || response.status > 299) {
    response.body?.cancel().catch(() => {});
    throw response.status;
  }
  return response;
}

// Reads at most one picture's worth of a body into a fixed buffer; anything longer is
// cancelled. Answers the bytes that came, or null when there were too many.
async function readPictureBody(response: Response): Promise<Uint8Array | null> {
  const buffer = new Uint8Array(PICTURE_BYTES);
  let length = 0;
  if (!response.body) return buffer.subarray(0, 0);
  const reader = response.body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return buffer.subarray(0, length);
    if (length + value.length > PICTURE_BYTES) {
      reader.cancel().catch(() => {});
      return null;
    }
    buffer.set(value, length);
    length += value.length;
  }
}

function decodePicture(bytes: Uint8Array): ImageData {
  return new ImageData(rgbToRgba(bytes), PICTURE_SIDE, PICTURE_SIDE);
}

function isPicture(bytes: Uint8Array | null | undefined, hash: string): bytes is Uint8Array {
  return !!bytes && bytes.length === PICTURE_BYTES && sha256Hex(bytes) === hash;
}

// Waits, unless the account stops first.
function pause(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal.aborted) return reject(new Error('stopped'));
    const onAbort = () => {
      clearTimeout(timer);
      reject(new Error('stopped'));
    };
    const timer = setTimeout(() => {
      signal.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal.addEventListener('abort', onAbort, { once: true });
  });
}

// The `avatars` map of `members`, with only text values kept.
function hashTable(avatars: Readonly<Record<string, unknown>>): Map<string, string> {
  const table = new Map<string, string>();
  if (!avatars || typeof avatars !== 'object') return table;
  for (const [name, hash] of Object.entries(avatars)) if (typeof hash === 'string') table.set(name, hash);
  return table;
}

function setPictureButtons(enabled: boolean): void {
  byId<HTMLButtonElement>('identity').disabled = !enabled;
  byId<HTMLButtonElement>('self-avatar').disabled = !enabled;
}

// The pictures of the signed-in account and its friends: one per page, bound to an account by
// every account reload and reset at sign-out.
export class Pictures {
  avatarAccount: AvatarAccount | null = null;
  readonly avatarHashes = new Map<string, HashEntry>();
  private editor: EditorHooks = { previewIdle: () => false, closeAndReset: () => {} };

  constructor(private readonly cache: AvatarCache = new AvatarCache()) {}

  // The editor registers itself at set-up.
  attachEditor(hooks: EditorHooks): void {
    this.editor = hooks;
  }

  // The decoded picture of `name`, from the cache when it holds the listed bytes, else downloaded.
  async loadAvatar(account: AvatarAccount, name: string, hash: string): Promise<ImageData> {
    const wanted = () => account === this.avatarAccount && this.avatarHashes.get(name)?.hash === hash;
    let cached: Uint8Array | undefined;
    try {
      cached = await this.cache.readCachedAvatar(account.scope, name);
    } catch {
      cached = undefined;
    }
    if (!wanted()) throw new Error('picture no longer wanted');
    if (isPicture(cached, hash)) return decodePicture(cached);

    const response = await avatarRequest(account, 'GET', `/${encodeURIComponent(name)}`);
    if (!wanted()) {
      response.body?.cancel().catch(() => {});
      throw new Error('picture no longer wanted');
    }
    const bytes = await readPictureBody(response);
    if (!wanted()) throw new Error('picture no longer wanted');
    if (!isPicture(bytes, hash)) throw new Error('picture does not match its hash');
    this.cache.storeCachedAvatar(account.scope, name, hash, bytes).catch(() => {});
    return decodePicture(bytes);
  }

  private pixelsOf(account: AvatarAccount, name: string, entry: HashEntry): Promise<ImageData> {
    const unchanged = () => account === this.avatarAccount && this.avatarHashes.get(name) === entry;
    const pixels = this.loadAvatar(account, name, entry.hash).catch(async () => {
      await pause(RETRY_MS, account.stop.signal);
      if (!unchanged()) throw new Error('picture no longer wanted');
      return this.loadAvatar(account, name, entry.hash);
    });
    pixels.catch(() => {
      if (entry.pixels === pixels) delete entry.pixels;
    });
    return pixels;
  }

  // The letter now; the picture once it has loaded, if the element still shows that name.
  paintAvatar(element: HTMLElement, name: string): void {
    element.textContent = avatarLetter(name);
    element.dataset.avatar = name;
    const account = this.avatarAccount;
    const entry = this.avatarHashes.get(name);
    if (!account || !entry?.hash) return;
    entry.pixels ??= this.pixelsOf(account, name, entry);
    entry.pixels.then(
      (picture) => {
        if (account !== this.avatarAccount || this.avatarHashes.get(name) !== entry) return;
        if (!element.isConnected || element.dataset.avatar !== name) return;
        if (element.id === 'avatar-preview' && !this.editor.previewIdle()) return;
        const canvas = document.createElement('canvas');
        canvas.className = 'avatar-picture';
        canvas.width = PICTURE_SIDE;
        canvas.height = PICTURE_SIDE;
        canvas.setAttribute('aria-hidden', 'true');
        canvas.getContext('2d')?.putImageData(picture, 0, 0);
        element.replaceChildren(canvas);
      },
      () => {},
    );
  }

  repaintAvatars(ownName: string): void {
    this.paintAvatar(byId('self-avatar'), ownName);
    for (const element of document.querySelectorAll<HTMLElement>('.post-avatar[data-avatar]'))
      this.paintAvatar(element, element.dataset.avatar ?? '');
    if (this.editor.previewIdle()) this.paintAvatar(byId('avatar-preview'), ownName);
  }

  // Binds the signed-in account and its friends' picture hashes (after every account reload).
  setAvatarAccount(base: string, token: string, username: string, avatars: Readonly<Record<string, unknown>>): void {
    const table = hashTable(avatars);
    let changed = false;
    if (
      !this.avatarAccount ||
      this.avatarAccount.token !== token ||
      this.avatarAccount.username !== username ||
      this.avatarAccount.base !== base
    ) {
      this.resetAvatarState();
      this.avatarAccount = { base, token, username, stop: new AbortController(), scope: avatarScope(base, username) };
      changed = true;
    }
    for (const [name, entry] of this.avatarHashes) {
      if (table.get(name) !== entry.hash) {
        this.avatarHashes.delete(name);
        changed = true;
      }
    }
    if (changed) this.cache.pruneAvatarCache(this.avatarAccount.scope, table).catch(() => {});
    for (const [name, hash] of table) if (hash && !this.avatarHashes.has(name)) this.avatarHashes.set(name, { hash });
    setPictureButtons(true);
    this.repaintAvatars(username);
  }

  // Forgets everything of the account (sign-out, account change).
  resetAvatarState(): void {
    this.avatarAccount?.stop.abort();
    this.avatarAccount = null;
    this.avatarHashes.clear();
    setPictureButtons(false);
    this.editor.closeAndReset();
    const self = byId('self-avatar');
    self.replaceChildren();
    delete self.dataset.avatar;
    for (const element of document.querySelectorAll<HTMLElement>('#directory .avatar')) element.replaceChildren();
  }

  // The own picture after an upload: already decoded, and cached for later runs.
  keepOwnPicture(account: AvatarAccount, bytes: Uint8Array): void {
    const hash = sha256Hex(bytes);
    this.avatarHashes.set(account.username, { hash, pixels: Promise.resolve(decodePicture(bytes)) });
    this.cache.storeCachedAvatar(account.scope, account.username, hash, bytes).catch(() => {});
  }

  // The own picture after a removal.
  dropOwnPicture(account: AvatarAccount): void {
    this.avatarHashes.delete(account.username);
    const remaining = new Map<string, string>();
    for (const [name, entry] of this.avatarHashes) remaining.set(name, entry.hash);
    this.cache.pruneAvatarCache(account.scope, remaining).catch(() => {});
  }

  hasPicture(name: string): boolean {
    return !!this.avatarHashes.get(name)?.hash;
  }
}
