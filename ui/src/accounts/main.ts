// The accounts module: run by the index module once this module and its style sheet have loaded.
// It makes the page's one instance of each view and service and wires them; the session's own
// services are made at each sign-in (lifecycle.ts).
import './accounts.css';
import { Pictures } from '../services/pictures/pictures.ts';
import { UnreadTracker } from '../services/session/unread.ts';
import { AvatarEditor } from '../views/avatars/editor.ts';
import { ChatsView } from '../views/chats/chats.ts';
import { Composer } from '../views/composer/composer.ts';
import { drawHistory } from '../views/history/history.ts';
import { PanelsView } from '../views/panels/panels.ts';
import { SignInForm } from '../views/sign-in/sign-in-form.ts';
import { StorageManager } from '../views/storage/manager.ts';
import { buildMediaGrid, closeGallery, isGalleryOpen, openGallery, requestVideoPosters } from '../index/api.ts';
import { UpdateView } from '../views/update/update-dialog.ts';
import { DirectConnection as Connection } from '../services/transfer/connection.ts';
import type { TransferOptions } from '../services/transfer/protocol.ts';
import { DeviceTrust } from '../services/transfer/device-trust.ts';
import { SessionLifecycle } from './lifecycle.ts';

// The page's one device store; it opens its database on first use.
const devices = new DeviceTrust();

// A direct connection over the page's device store, as the test scripts make one.
export class DirectConnection extends Connection {
  constructor(
    name: string,
    socket: WebSocket,
    show: (text: string) => void,
    end: () => void,
    options: TransferOptions,
    account: string,
  ) {
    super(name, socket, show, end, options, account, devices);
  }
}
export const deviceRecord: DeviceTrust['deviceRecord'] = (key, ...value) => devices.deviceRecord(key, ...value);
export const deviceCertificate: DeviceTrust['deviceCertificate'] = (account) => devices.deviceCertificate(account);
export const compareAndSetDevice: DeviceTrust['compareAndSetDevice'] = (key, value, signal, expected) =>
  devices.compareAndSetDevice(key, value, signal, expected);
export const verifyDevice: DeviceTrust['verifyDevice'] = (account, other, pair, sending, signal) =>
  devices.verifyDevice(account, other, pair, sending, signal);

// The direct transfer's parts, as the whole-program test scripts drive them.
export { checkSessionDescription, iceConfiguration, signalUrl } from '../services/transfer/connection.ts';
export { normalizeDevicePair } from '../services/transfer/device-trust.ts';
export { openReceiveSink, transferSource } from '../services/transfer/native-io.ts';
export { runFileTransfer, sdpFingerprint, validateManifest } from '../services/transfer/protocol.ts';
export { createSha256 } from '../services/transfer/sha256.ts';

// The page's one instance of each, made by `start`; the whole-program test scripts reach the
// composer and the unread counts here.
export let composer: Composer;
export let unread: UnreadTracker;
let pictures: Pictures;
let chats: ChatsView;

// The pictures' entry points, for the whole-program tests that drive them.
export function paintAvatar(element: HTMLElement, name: string): void {
  pictures.paintAvatar(element, name);
}
export function repaintAvatars(ownName: string): void {
  pictures.repaintAvatars(ownName);
}
export function resetAvatarState(): void {
  pictures.resetAvatarState();
}
export function setAvatarAccount(
  base: string,
  token: string,
  username: string,
  avatars: Readonly<Record<string, unknown>>,
): void {
  pictures.setAvatarAccount(base, token, username, avatars);
}

// The chat list, redrawn, for the whole-program test scripts.
export function renderChatList(): void {
  chats.renderChatList();
}

export async function start(): Promise<void> {
  unread = new UnreadTracker();
  pictures = new Pictures();
  // The views reach the session through the lifecycle, which is wired to them once they exist.
  const lifecycle = new SessionLifecycle();
  const sessions = lifecycle;
  const calls = () => lifecycle.signedIn?.calls;
  chats = new ChatsView({
    sessions,
    unread,
    pictures,
    sharing: (profile, chat, online, sending, available) => {
      composer.update(profile, chat, online, sending);
      composer.presence(available);
    },
  });
  composer = new Composer(
    (chatKey, options) => calls()?.beginSend(chatKey, options) ?? false,
    () => calls()?.cancelSends(),
    (chatKey) => chats.markChatActive(chatKey),
    (chatKey) => calls()?.canBeginSend(chatKey) ?? false,
    (shown, scrollToEnd) =>
      drawHistory(shown, scrollToEnd, {
        paintAvatar: (element, name) => pictures.paintAvatar(element, name),
        buildMediaGrid,
        requestVideoPosters,
      }),
    { buildMediaGrid, requestVideoPosters },
  );
  const storage = new StorageManager(
    () => lifecycle.current?.activeProfile || null,
    () => {
      if (chats.openChat) composer.received(chats.openChat);
    },
    { openGallery, closeGallery, isGalleryOpen },
  );
  const panels = new PanelsView({
    sessions,
    refreshAccount: (session) =>
      lifecycle.signedIn?.session === session ? lifecycle.signedIn.refresh.refreshAccount() : Promise.resolve(),
    showScreen: (sectionId, chatKey) => chats.showScreen(sectionId, chatKey),
    shown: (sectionId) => chats.shown(sectionId),
    openChat: () => chats.openChat,
    chatStatus: (chatKey, text) => composer.status(chatKey, text),
  });
  new AvatarEditor(pictures);
  // Busy: a call runs or the composer holds work.
  const update = new UpdateView(() => (lifecycle.current?.calls.size ?? 0) > 0 || composer.busyForUpdate());
  lifecycle.wire({
    form: new SignInForm(lifecycle.submitted, () => void lifecycle.signOut(true)),
    chats,
    panels,
    composer,
    pictures,
    unread,
    devices,
    resetStorageManager: () => storage.reset(),
    updating: () => update.updating,
  });
  // The sign-in form is ours from here on; its buttons come on when the session restore ends.
  document.documentElement.dataset.accounts = 'ready';
  // The mandatory-update check comes first; only when its first pass ends is the session restored.
  await update.check(true);
  await lifecycle.restoreSession();
}
