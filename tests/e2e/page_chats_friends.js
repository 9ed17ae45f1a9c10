// Friends, a group and a ban, as the signed-in user sees them; the other users act through the
// service's API from here.
// Holds the page's next request to `path` until the answered function runs.
function holdNextRequest(path) {
  let release = () => {};
  const released = new Promise((resolve) => (release = resolve));
  const inner = window.fetch;
  window.fetch = function (input, init = {}) {
    const url = typeof input === 'string' ? input : input.url;
    if (init.redirect !== 'error' || url !== `https://${E2E.serviceHost}/v1/${path}`) return inner.call(this, input, init);
    window.fetch = inner;
    return released.then(() => inner.call(this, input, init));
  };
  return release;
}

runScenario(async (page) => {
  watchPageRequests();
  await page.accountsLoaded;
  // The first account load fails: the chat list says so, not that there are no chats, and the
  // page tries again by itself.
  pageRequests.fail.set('members', 400);
  const failureLine = () => $('chats-failure') || { hidden: true, textContent: '' };
  const entered = await signInWithForm(E2E.username, E2E.password, false);
  check('signed-in', entered, $('auth-feedback').textContent);
  const saved = await settle(page.invoke('load_session', {}));
  check('not-remembered', saved.ok && saved.value === null, show(saved));
  const failedLoad = await waitFor(() => answeredCount('members') === 1 && !failureLine().hidden);
  check('first-load-failure-shown', failedLoad && failureLine().textContent === 'Could not reach the Brindlecap server.' &&
    $('empty-chats').hidden, `${failureLine().textContent} / ${$('empty-chats').hidden}`);
  await screenshot('chats-first-load-failed');
  check('first-load-retried', await waitFor(() => answeredCount('members') === 2 && failureLine().hidden &&
    !$('identity').disabled), `${answeredCount('members')} ${failureLine().textContent}`);
  check('no-chats-yet', await waitFor(() => !$('empty-chats').hidden && $('directory').children.length === 0));
  const bob = await signIn(E2E.bob, E2E.password);
  const carl = await signIn(E2E.carl, E2E.password);

  // A friend request from this page.
  $('open-friends').click();
  check('friends-screen', !$('friends-screen').hidden && $('app-shell').dataset.screen === 'friends-screen');
  typeInto($('friend-username'), E2E.bob.toUpperCase());
  $('friend-form').requestSubmit();
  check('request-sent', await waitFor(() => $('friend-feedback').textContent === 'Friend request sent.'),
    $('friend-feedback').textContent);
  check('field-keeps-text', $('friend-username').value === E2E.bob.toUpperCase());
  const sent = await waitFor(() => memberRow('friend-requests', E2E.bob));
  check('sent-row', sent && sent.querySelector('strong').textContent === `${E2E.bob} · Sent` &&
    [...sent.querySelectorAll('button')].map((b) => b.textContent).join() === 'Cancel', sent && sent.textContent);
  $('friend-form').requestSubmit();
  check('request-again-refused',
    await waitFor(() => $('friend-feedback').textContent === 'Already requested or already added.'),
    $('friend-feedback').textContent);

  // A refresh that fails says so in the panel; reopening it tries again, and once that worked
  // the failure is no longer shown.
  const refreshFailed = 'Could not refresh friends. Reopen this panel to retry.';
  pageRequests.fail.set('members', 400);
  $('open-friends').click();
  check('refresh-failure-shown', await waitFor(() => $('friend-feedback').textContent === refreshFailed),
    $('friend-feedback').textContent);
  const membersBefore = answeredCount('members');
  $('open-friends').click();
  await waitFor(() => answeredCount('members') > membersBefore && !!memberRow('friend-requests', E2E.bob));
  await sleep(100);
  check('reopen-clears-refresh-failure', $('friend-feedback').textContent === '', $('friend-feedback').textContent);

  // A request to this user arrives.
  const asked = await serviceCall('POST', 'friends', carl, { username: E2E.username, action: 'request' });
  check('carl-asks', asked.status >= 200 && asked.status < 300, show(asked));
  const incoming = await waitFor(() => memberRow('friend-requests', E2E.carl));
  check('incoming-row', incoming && incoming.querySelector('strong').textContent === `${E2E.carl} · Incoming` &&
    [...incoming.querySelectorAll('button')].map((b) => b.textContent).join() === 'Accept,Decline',
  incoming && incoming.textContent);
  check('requests-badge', $('open-friends').classList.contains('has-requests') &&
    $('open-friends').title === 'Friend requests (1)', $('open-friends').title);
  await screenshot('friends');

  // The friend accepts while online: the chat appears with its presence.
  const bobSocket = await goOnline(bob);
  const accepted = await serviceCall('POST', 'friends', bob, { username: E2E.username, action: 'accept' });
  check('bob-accepts', accepted.status >= 200 && accepted.status < 300, show(accepted));
  const bobChat = await waitFor(() => chatItem(E2E.bob));
  check('chat-appears', !!bobChat && $('empty-chats').hidden);
  check('chat-online', await waitFor(() => chatItem(E2E.bob).dataset.live === 'true'),
    chatItem(E2E.bob) && chatItem(E2E.bob).dataset.live);

  rowButton(memberRow('friend-requests', E2E.carl), 'Accept').click();
  check('request-updated', await waitFor(() => $('friend-feedback').textContent === 'Request updated.'),
    $('friend-feedback').textContent);
  check('second-chat', await waitFor(() => chatItem(E2E.carl) && chatItem(E2E.carl).dataset.live === 'false'));
  check('requests-badge-off', !$('open-friends').classList.contains('has-requests') &&
    $('open-friends').title === 'Add friend');

  chatItem(E2E.bob).click();
  check('chat-open', !$('live-chat').hidden && $('friends-screen').hidden &&
    $('app-shell').dataset.screen === 'live-chat');
  check('chat-header', $('friend-name').textContent === E2E.bob && $('friend-state').textContent === 'Online',
    `${$('friend-name').textContent} / ${$('friend-state').textContent}`);
  check('chat-current', chatItem(E2E.bob).getAttribute('aria-current') === 'true' &&
    chatItem(E2E.carl).getAttribute('aria-current') === 'false');
  // 150 unread posts: the badge reads "99+" and is named with the real count, as an element
  // whose name is read out.
  const accounts = await accountsModule();
  for (let i = 0; i < 150; i++) accounts.unread.received(E2E.carl, E2E.carl, false);
  accounts.renderChatList();
  const pill = chatItem(E2E.carl).querySelector('.unread-count');
  check('unread-badge-named', pill && pill.textContent === '99+' && pill.getAttribute('aria-label') === '150 unread posts' &&
    pill.getAttribute('role') === 'img' && chatItem(E2E.carl).title === `${E2E.carl} · 150 unread · Latest from ${E2E.carl}`,
  pill && pill.outerHTML);
  await screenshot('chat-list-unread');
  accounts.unread.read(E2E.carl);
  accounts.renderChatList();
  check('chat-letter', chatItem(E2E.bob).querySelector('.avatar').textContent === E2E.bob[0].toUpperCase());
  check('remove-shown', !$('remove-friend').hidden);
  check('composer-shown', !$('direct-composer').hidden);
  await screenshot('chat-list');

  // A group of the two friends.
  $('open-group').click();
  check('group-screen', !$('group-screen').hidden && $('app-shell').dataset.screen === 'group-screen');
  const create = $('group-form').querySelector('button[type="submit"]');
  check('group-friends-listed', $('group-members').querySelectorAll('label').length === 2);
  check('create-disabled', create.getAttribute('aria-disabled') === 'true' && create.textContent === 'Create group',
    create.textContent);
  // With one friend checked the button says it cannot go yet, and pressing it says why.
  const firstBox = $('group-members').querySelector('input');
  firstBox.click();
  const groupsBefore = pageRequests.sent.filter((r) => r.path === 'groups').length;
  create.click();
  check('one-friend-says-why', $('group-feedback').textContent === 'Select at least two friends.' &&
    create.getAttribute('aria-disabled') === 'true' && create.textContent === 'Create group (1)' &&
    pageRequests.sent.filter((r) => r.path === 'groups').length === groupsBefore, $('group-feedback').textContent);
  await screenshot('group-needs-two');
  firstBox.click();
  typeInto($('group-search'), 'zz');
  check('no-match', $('group-feedback').textContent === 'No matching friends.', $('group-feedback').textContent);
  typeInto($('group-search'), E2E.carl.slice(0, 3).toUpperCase());
  check('search-filters', $('group-feedback').textContent === '' &&
    [...$('group-members').querySelectorAll('label')].filter((label) => !label.hidden).length === 1);
  typeInto($('group-search'), '');
  for (const box of $('group-members').querySelectorAll('input')) {
    box.click();
  }
  check('create-enabled', create.getAttribute('aria-disabled') === 'false' && create.textContent === 'Create group (2)',
    create.textContent);
  await screenshot('group');
  $('group-form').requestSubmit(create);
  const opened = await waitFor(() => !$('live-chat').hidden && $('friend-name').textContent.includes(','), 15000);
  const groupName = $('friend-name').textContent;
  check('group-chat-opens', opened && [E2E.bob, E2E.carl].every((name) => groupName.includes(name)), groupName);
  check('group-state', $('friend-state').textContent === '1 of 2 others online', $('friend-state').textContent);
  check('group-remove-hidden', $('remove-friend').hidden);
  const groupItem = [...$('directory').querySelectorAll('.chat-item')].find((item) => item.dataset.chat.startsWith('group:'));
  check('group-avatar-letters', groupItem && groupItem.querySelector('.avatar').textContent.length === 2,
    groupItem && groupItem.querySelector('.avatar').textContent);
  await screenshot('group-chat');

  // A send to the friend who is offline waits.
  chatItem(E2E.carl).click();
  $('choose-direct').click();
  const attached = await waitFor(() => draftTiles() === 1 && accounts.composer.drafts.get(E2E.carl), 20000);
  const draftSelection = attached ? attached.files[0].selectionId : '';
  $('send-direct').click();
  check('send-waits', attached && stateText() === 'Pending · Sends when online while this app stays open', stateText());

  // Removing a friend asks first; cancelling keeps the friend.
  $('remove-friend').click();
  check('remove-title', await waitFor(() => $('approval-title').textContent === `Remove ${E2E.carl}?`),
    $('approval-title').textContent);
  check('remove-info', $('approval-info').textContent === 'Direct sharing will stop.');
  await answerApproval('cancel');
  await sleep(500);
  check('remove-cancelled', !!chatItem(E2E.carl) && !$('live-chat').hidden);

  // A refused removal is told in the removed friend's chat, not in the one opened meanwhile.
  const releaseRemoval = holdNextRequest('friends');
  pageRequests.fail.set('friends', 409);
  $('remove-friend').click();
  await answerApproval('confirm');
  chatItem(E2E.bob).click();
  const bobState = stateText();
  releaseRemoval();
  await waitFor(() => pageRequests.fail.size === 0 && answeredCount('friends') > 0);
  await sleep(300);
  check('remove-result-not-in-open-chat', $('friend-name').textContent === E2E.bob && stateText() === bobState,
    stateText());
  chatItem(E2E.carl).click();
  check('remove-result-in-its-chat', stateText() === 'Already requested or already added.', stateText());
  await screenshot('remove-refused');

  $('remove-friend').click();
  await answerApproval('confirm');
  check('friend-removed', await waitFor(() => !chatItem(E2E.carl) && !$('welcome').hidden));
  // The removed friend's waiting send and draft are gone, their selection too.
  const gone = await settle(page.invoke('prepare_media_preview', { selectionId: draftSelection, mode: 'image' }));
  check('removed-chat-draft-released', !gone.ok && gone.value === 'That file is no longer selected.' &&
    !accounts.composer.drafts.has(E2E.carl) && accounts.composer.pending.size === 0 &&
    !accounts.composer.busyForUpdate(), show(gone));

  // A ban ends the session here.
  const owner = await signIn(E2E.owner, E2E.password);
  const banned = await serviceCall('POST', 'admin', owner, { username: E2E.username, action: 'ban' });
  check('banned', banned.status >= 200 && banned.status < 300, show(banned));
  const expired = await waitFor(() => $('auth-feedback').textContent === 'Session expired', 20000);
  check('session-expired', expired, $('auth-feedback').textContent);
  check('signed-out-layout', !$('login-screen').hidden && $('app-shell').hidden &&
    $('directory').children.length === 0 && $('identity').textContent === '');
  bobSocket.close();
});
