// The accounts module: run by the index module once this module and its style sheet have loaded.
import './accounts.css';
import { setupPanels } from './panels.ts';
import { setupAvatarEditor } from './avatars/editor.ts';
import { beginSend, canBeginSend, cancelSends, markChatActive } from './calls.ts';
import { setupChats } from './chats.ts';
import { Composer } from './composer.ts';
import { restoreSession, setupSignInForm } from './session.ts';
import { activeProfile, composer, openChat, setComposer, setUnread } from './state.ts';
import { setupStorageManager } from './storage/manager.ts';
import { UnreadTracker } from './unread.ts';
import { setupUpdateLoop } from './update-loop.ts';

// The pictures' entry points, for the whole-program tests that drive them.
export { paintAvatar, repaintAvatars, resetAvatarState, setAvatarAccount } from './avatars/pictures.ts';
// The direct transfer's parts, as the whole-program test scripts drive them.
export { DirectConnection, checkSessionDescription, iceConfiguration, signalUrl } from './transfer/connection.ts';
export { compareAndSetDevice, deviceCertificate, deviceRecord, normalizeDevicePair, verifyDevice } from './transfer/device-trust.ts';
export { openReceiveSink, transferSource } from './transfer/native-io.ts';
export { runFileTransfer, sdpFingerprint, validateManifest } from './transfer/protocol.ts';
export { createSha256 } from './transfer/sha256.ts';
// Test scripts set the shared state through the module instance the page runs.
export { setActiveProfile } from './state.ts';
// The page's one composer and unread counts, and the chat list, for the whole-program test scripts.
export { composer, unread } from './state.ts';
export { renderChatList } from './chats.ts';

export async function start(): Promise<void> {
  setUnread(new UnreadTracker());
  setComposer(new Composer(beginSend, cancelSends, markChatActive, canBeginSend));
  setupStorageManager(
    () => activeProfile || null,
    () => {
      if (openChat) composer.received(openChat);
    },
  );
  setupSignInForm();
  setupChats();
  setupPanels();
  setupAvatarEditor();
  // The sign-in form is ours from here on; its buttons come on when the session restore ends.
  document.documentElement.dataset.accounts = 'ready';
  // The mandatory-update check comes first; only when its first pass ends is the session restored.
  await setupUpdateLoop();
  await restoreSession();
}
