// Signing in, out and in again as another account in the real page against the real service:
// nothing of the first account (chats, history, draft and selections, unread counts, sockets,
// requests) survives the switch. E2E.step "switch" does that; "restore" starts on the second
// account's saved session and has its first activation fail on the native side.

// Every command the page sends and every answer, as the native channel sees them; the first
// activation of the "restore" step reaches the native side with a token it refuses.
const commands = [];
let activationSpoiled = false;
const channelWatched = (async () => {
  const channel = await window.__brindlecapBridge;
  const forward = channel.invoke;
  channel.replied.connect((callId, kind, payload) => {
    const entry = commands.find((command) => command.callId === callId);
    if (entry) Object.assign(entry, { answered: true, kind, payload });
  });
  channel.invoke = function invoke(name, argsJson, callId) {
    if (E2E.step === 'restore' && name === 'activate_profile' && !activationSpoiled) {
      activationSpoiled = true;
      argsJson = JSON.stringify({ token: 'not-a-session-token' });
    }
    commands.push({ name, args: JSON.parse(argsJson), callId, answered: false });
    return forward.call(channel, name, argsJson, callId);
  };
})();
const sent = (name) => commands.filter((command) => command.name === name);

// The signalling sockets the page opens, with the frames it sends on them.
const signalSockets = [];
const RealWebSocket = window.WebSocket;
window.WebSocket = class extends RealWebSocket {
  constructor(url, protocols) {
    super(url, protocols);
    if (String(url).endsWith('/v1/signal')) {
      this.frames = [];
      signalSockets.push(this);
    }
  }

  send(data) {
    if (this.frames) this.frames.push(String(data));
    super.send(data);
  }
};
const socketToken = (socket) => {
  const auth = socket.frames.map((frame) => JSON.parse(frame)).find((frame) => frame.type === 'auth');
  return auth ? auth.token : '';
};

async function openChat(key) {
  const item = await waitFor(() => chatItem(key));
  if (!item) return false;
  const before = sent('received_files').length;
  item.click();
  // The feed is drawn once the chat's received files have been listed.
  return waitFor(() => sent('received_files').slice(before).some((c) => c.answered && c.args.peer === key), 15000);
}

// Stores `text` as a file received from `peer` in `profile`.
async function storeReceived(page, profile, peer, text, caption) {
  const bytes = new TextEncoder().encode(text);
  const id = await page.invoke('receive_begin', {
    profile, peer, sizeBytes: bytes.length, kind: 'file', caption, bundleId: crypto.randomUUID(), groupId: null,
  });
  await page.invoke('receive_chunk', { profile, id, offset: 0, bytes });
  await page.invoke('receive_finish', { profile, id });
}

runScenario(async (page) => {
  watchPageRequests();
  await channelWatched;
  const accounts = await accountsModule();
  const feedback = $('auth-feedback');

  if (E2E.step === 'restore') {
    await page.accountsLoaded;
    // The saved token is good and the service answers, but the native side could not bind the
    // profile: the page tries again later, as when the service cannot be reached.
    check('activation-failed-once', activationSpoiled && sent('activate_profile').length === 1 &&
      sent('activate_profile')[0].kind === 2, show(sent('activate_profile')));
    check('activation-failure-retried', feedback.textContent === 'Reconnecting to your saved account…' &&
      !$('account-form').querySelector('button').disabled, feedback.textContent);
    const restored = await waitFor(() => !$('app-shell').hidden, 30000);
    check('restored-after-failed-activation', restored && $('identity').textContent === E2E.second &&
      sent('activate_profile').length === 2, `${feedback.textContent} ${$('identity').textContent}`);
    return;
  }

  // The first account: its chats, a received file in its history, a draft with a selection, an
  // unread count.
  check('first-signed-in', await signInWithForm(E2E.first, E2E.password, false), feedback.textContent);
  check('first-chats', !!(await waitFor(() => chatItem(E2E.shared) && chatItem(E2E.own))), $('directory').textContent);
  await storeReceived(page, E2E.first, E2E.shared, 'for the first account only\n', 'Only for the first');
  check('first-history', (await openChat(E2E.shared)) &&
    !!(await waitFor(() => feedPosts().length === 1 && feedPosts()[0].textContent.includes('Only for the first'))),
  $('direct-feed').textContent);
  const picks = sent('pick_source_files').length;
  $('choose-direct').click();
  const picked = await waitFor(() => draftTiles() === 1 && sent('pick_source_files').slice(picks).find((c) => c.answered), 20000);
  const selections = picked ? JSON.parse(picked.payload).map((record) => record.selectionId) : [];
  typeInto($('direct-caption'), 'A draft of the first account');
  check('first-draft', selections.length === 1 && draftTiles() === 1, show(picked));
  // On the chat key both accounts have, from a member of both.
  accounts.unread.received(E2E.shared, E2E.shared, false);
  accounts.renderChatList();
  check('first-unread', !!chatItem(E2E.shared).querySelector('.unread-count'));
  const firstToken = (pageRequests.sent.find((r) => r.path === 'me' && r.token) || {}).token || '';
  await waitFor(() => signalSockets.length === 1 && socketToken(signalSockets[0]) !== '');
  const firstSockets = [...signalSockets];
  check('first-online', firstSockets.length === 1 && socketToken(firstSockets[0]) === firstToken && firstToken !== '',
    show(firstSockets.map(socketToken)));

  $('account-action').click();
  check('signed-out', await waitFor(() => feedback.textContent === 'Signed out'), feedback.textContent);
  const signedOutAt = Date.now();
  check('first-socket-closed', firstSockets.every((socket) => socket.readyState >= RealWebSocket.CLOSING));
  const gone = await settle(page.invoke('prepare_media_preview', { selectionId: selections[0], mode: 'image' }));
  check('first-selection-gone', !gone.ok && gone.value === 'That file is no longer selected.', show(gone));
  check('signed-out-empty', $('directory').children.length === 0 && feedPosts().length === 0 && draftTiles() === 0 &&
    accounts.unread.entries.size === 0, `${$('directory').children.length} ${feedPosts().length} ${draftTiles()}`);

  // The second account, which shares one friend (so one chat key) with the first.
  check('second-signed-in', await signInWithForm(E2E.second, E2E.password, true), feedback.textContent);
  check('second-identity', $('identity').textContent === E2E.second && document.title === `Brindlecap · ${E2E.second}`);
  check('second-chats-only', !!(await waitFor(() => chatItem(E2E.shared))) && !chatItem(E2E.own) &&
    $('directory').children.length === 1, $('directory').textContent);
  check('first-unread-gone', accounts.unread.entries.size === 0 && !$('directory').querySelector('.unread-count'));
  check('second-history-empty', (await openChat(E2E.shared)) && feedPosts().length === 0, $('direct-feed').textContent);
  check('second-draft-empty', draftTiles() === 0 && $('direct-caption').value === '',
    `${draftTiles()} ${$('direct-caption').value}`);
  $('open-storage').click();
  await waitFor(() => $('storage-dialog').open && $('storage-status').textContent !== 'Reading local storage…');
  check('second-storage-empty', $('storage-owner').textContent === E2E.second && $('storage-items').rows.length === 0 &&
    !$('storage-empty').hidden, $('storage-owner').textContent);
  $('storage-close').click();
  await waitFor(() => !$('storage-dialog').open);
  check('first-selection-still-gone', !(await settle(page.invoke('prepare_media_preview',
    { selectionId: selections[0], mode: 'image' }))).ok);

  // Everything that makes the page act by itself (focus, coming online, the feed's scroll, a
  // dialog closing, a panel opening) now acts for the second account only.
  window.dispatchEvent(new Event('focus'));
  window.dispatchEvent(new Event('online'));
  document.dispatchEvent(new Event('visibilitychange'));
  $('direct-feed').dispatchEvent(new Event('scroll'));
  const members = answeredCount('members');
  $('open-friends').click();
  await waitFor(() => answeredCount('members') > members, 15000);
  await sleep(500);
  const secondToken = (pageRequests.sent.filter((r) => r.path === 'me' && r.token).pop() || {}).token || '';
  const asFirst = pageRequests.sent.filter((r) => r.at >= signedOutAt && r.token === firstToken);
  check('no-request-as-first', secondToken !== '' && secondToken !== firstToken && asFirst.length === 0, show(asFirst));
  const open = signalSockets.filter((socket) => socket.readyState <= RealWebSocket.OPEN);
  check('one-socket-as-second', open.length === 1 && socketToken(open[0]) === secondToken &&
    firstSockets.every((socket) => socket.readyState === RealWebSocket.CLOSED), show(open.map(socketToken)));
  const stale = await serviceCall('GET', 'me', firstToken);
  check('first-session-ended', stale.status === 401, show(stale));
  await screenshot('session-switched');
});
