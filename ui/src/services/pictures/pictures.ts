// Profile pictures: the account's picture hashes, loading, caching and painting.
import './pictures.css';
import { byId } from '../../base/dom.ts';
import { pruneAvatarCache, readCachedAvatar, storeCachedAvatar } from './cache.ts';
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

export let avatarAccount: AvatarAccount | null = null;
export const avatarHashes = new Map<string, HashEntry>();
let editor: EditorHooks = { previewIdle: () => false, closeAndReset: () => {} };

export function attachEditor(hooks: EditorHooks): void {
  editor = hooks;
}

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

// The decoded picture of `name`, from the cache when it holds the listed bytes, else downloaded.
export async function loadAvatar(account: AvatarAccount, name: string, hash: string): Promise<ImageData> {
  const wanted = () => account === avatarAccount && avatarHashes.get(name)?.hash === hash;
  let cached: Uint8Array | undefined;
  try {
    cached = await readCachedAvatar(account.scope, name);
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
  storeCachedAvatar(account.scope, name, hash, bytes).catch(() => {});
  return decodePicture(bytes);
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

function pixelsOf(account: AvatarAccount, name: string, entry: HashEntry): Promise<ImageData> {
  const unchanged = () => account === avatarAccount && avatarHashes.get(name) === entry;
  const pixels = loadAvatar(account, name, entry.hash).catch(async () => {
    await pause(RETRY_MS, account.stop.signal);
    if (!unchanged()) throw new Error('picture no longer wanted');
    return loadAvatar(account, name, entry.hash);
  });
  pixels.catch(() => {
    if (entry.pixels === pixels) delete entry.pixels;
  });
  return pixels;
}

// The letter now; the picture once it has loaded, if the element still shows that name.
export function paintAvatar(element: HTMLElement, name: string): void {
  element.textContent = avatarLetter(name);
  element.dataset.avatar = name;
  const account = avatarAccount;
  const entry = avatarHashes.get(name);
  if (!account || !entry?.hash) return;
  entry.pixels ??= pixelsOf(account, name, entry);
  entry.pixels.then(
    (picture) => {
      if (account !== avatarAccount || avatarHashes.get(name) !== entry) return;
      if (!element.isConnected || element.dataset.avatar !== name) return;
      if (element.id === 'avatar-preview' && !editor.previewIdle()) return;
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

export function repaintAvatars(ownName: string): void {
  paintAvatar(byId('self-avatar'), ownName);
  for (const element of document.querySelectorAll<HTMLElement>('.post-avatar[data-avatar]'))
    paintAvatar(element, element.dataset.avatar ?? '');
  if (editor.previewIdle()) paintAvatar(byId('avatar-preview'), ownName);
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

// Binds the signed-in account and its friends' picture hashes (after every account reload).
export function setAvatarAccount(
  base: string,
  token: string,
  username: string,
  avatars: Readonly<Record<string, unknown>>,
): void {
  const table = hashTable(avatars);
  let changed = false;
  if (
    !avatarAccount ||
    avatarAccount.token !== token ||
    avatarAccount.username !== username ||
    avatarAccount.base !== base
  ) {
    resetAvatarState();
    avatarAccount = { base, token, username, stop: new AbortController(), scope: avatarScope(base, username) };
    changed = true;
  }
  for (const [name, entry] of avatarHashes) {
    if (table.get(name) !== entry.hash) {
      avatarHashes.delete(name);
      changed = true;
    }
  }
  if (changed) pruneAvatarCache(avatarAccount.scope, table).catch(() => {});
  for (const [name, hash] of table) if (hash && !avatarHashes.has(name)) avatarHashes.set(name, { hash });
  setPictureButtons(true);
  repaintAvatars(username);
}

// Forgets everything of the account (sign-out, account change).
export function resetAvatarState(): void {
  avatarAccount?.stop.abort();
  avatarAccount = null;
  avatarHashes.clear();
  setPictureButtons(false);
  editor.closeAndReset();
  const self = byId('self-avatar');
  self.replaceChildren();
  delete self.dataset.avatar;
  for (const element of document.querySelectorAll<HTMLElement>('#directory .avatar')) element.replaceChildren();
}

// The own picture after an upload: already decoded, and cached for later runs.
export function keepOwnPicture(account: AvatarAccount, bytes: Uint8Array): void {
  const hash = sha256Hex(bytes);
  avatarHashes.set(account.username, { hash, pixels: Promise.resolve(decodePicture(bytes)) });
  storeCachedAvatar(account.scope, account.username, hash, bytes).catch(() => {});
}

// The own picture after a removal.
export function dropOwnPicture(account: AvatarAccount): void {
  avatarHashes.delete(account.username);
  const remaining = new Map<string, string>();
  for (const [name, entry] of avatarHashes) remaining.set(name, entry.hash);
  pruneAvatarCache(account.scope, remaining).catch(() => {});
}

export function hasPicture(name: string): boolean {
  return !!avatarHashes.get(name)?.hash;
}
