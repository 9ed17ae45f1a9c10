// The accounts module: run by the index module once this module and its style sheet have loaded.
import './accounts.css';
import { setupPanels } from '../views/panels/panels.ts';
import { setupAvatarEditor } from '../views/avatars/editor.ts';
import { beginSend, canBeginSend, cancelSends, markChatActive } from '../services/signalling/calls.ts';
import { setupChats } from '../views/chats/chats.ts';
import { Composer } from '../views/composer/composer.ts';
import { restoreSession, setupSignInForm } from './lifecycle.ts';
import { activeProfile, composer, openChat, setComposer, setUnread } from '../services/session/session.ts';
import { setupStorageManager } from '../views/storage/manager.ts';
import { UnreadTracker } from '../services/session/unread.ts';
import { setupUpdateLoop } from '../views/update/update-loop.ts';

// The pictures' entry points, for the whole-program tests that drive them.
export { paintAvatar, repaintAvatars, resetAvatarState, setAvatarAccount } from '../services/pictures/pictures.ts';
// The direct transfer's parts, as the whole-program test scripts drive them.
export { DirectConnection, checkSessionDescription, iceConfiguration, signalUrl } from '../services/transfer/connection.ts';
export { compareAndSetDevice, deviceCertificate, deviceRecord, normalizeDevicePair, verifyDevice } from '../services/transfer/device-trust.ts';
export { openReceiveSink, transferSource } from '../services/transfer/native-io.ts';
export { runFileTransfer, sdpFingerprint, validateManifest } from '../services/transfer/protocol.ts';
export { createSha256 } from '../services/transfer/sha256.ts';
// Test scripts set the shared state through the module instance the page runs.
export { setActiveProfile } from '../services/session/session.ts';
// The page's one composer, for the whole-program test scripts.
export { composer } from '../services/session/session.ts';

export async function start(): Promise<void> {
  document.documentElement.dataset.accounts = 'ready';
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
  // The mandatory-update check comes first; only when its first pass ends is the session restored.
  await setupUpdateLoop();
  await restoreSession();
}
