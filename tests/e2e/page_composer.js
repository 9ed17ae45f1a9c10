// Sending and receiving through the conversation, driven as a person would: sign in with the
// form, open a chat from the list, attach files with "＋" (answered by the scripted dialogs), type a
// caption, press "Send" or "Cancel", and read the status line and the feed. `E2E.role` says what
// this instance does; the test runs the other side in another instance.

async function enterAsUser(page) {
  await page.accountsLoaded;

  // After a restart the remembered session comes back by itself.
  if (E2E.restore) await waitFor(() => !$('app-shell').hidden, 30000);
  if ($('app-shell').hidden) {
    const form = $('account-form');
    await waitFor(() => !form.querySelector('button').disabled, 20000);
    typeInto($('username'), E2E.username);
    typeInto($('password'), E2E.password);
    $('remember').checked = true;
    form.requestSubmit(form.querySelector('button[value="login"]') ?? undefined);
  }
  check('signed-in', await waitFor(() => !$('app-shell').hidden, 30000), $('auth-feedback').textContent);
}

async function openChat(title) {
  const item = await waitFor(() => document.querySelector(`#directory .chat-item[title="${title}"]`), 30000);
  if (!item) throw new Error(`no chat ${title} in the list: ${$('directory').innerHTML} · ${$('presence').textContent}`);
  item.click();
  check(`opened-${E2E.instance}`, await waitFor(() => !$('live-chat').hidden && !$('direct-composer').hidden, 15000),
    $('friend-state').textContent);
}

// "＋", then the scripted dialog's next answer.
async function attach(count) {
  const before = draftTiles();
  $('choose-direct').click();
  return waitFor(() => draftTiles() === before + count && !$('choose-direct').disabled, 30000);
}

async function waitState(predicate, ms) {
  return waitFor(() => predicate(stateText()), ms);
}

const END_TEXTS = [
  'No direct connection on these networks.',
  'Transfer interrupted.',
  'Transfer timed out.',
  'Transfer cancelled.',
  'Disconnected. Draft kept.',
  'Direct connection timed out.',
  // The sender's page ends its run right after the cancel; when it is gone before its channel's
  // close reaches this side, the presence frame ends the call.
  'Peer offline. Try again later.',
];

async function sha256Hex(buffer) {
  const digest = await crypto.subtle.digest('SHA-256', buffer);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// The bytes a prepared selection sends, read back in chunks, as SHA-256.
async function preparedDigest(page, selectionId) {
  const size = await page.invoke('prepare_outbound', { selectionId, compact: false });
  const bytes = new Uint8Array(size);
  for (let offset = 0; offset < size; offset += 65536) {
    const length = Math.min(65536, size - offset);
    bytes.set(new Uint8Array(await page.invoke('read_selection_chunk', { selectionId, offset, length })), offset);
  }
  await page.invoke('release_outbound', { selectionId });
  return sha256Hex(bytes.buffer);
}

// Saves every tile of a post with its "Save to Downloads" button; answers the saved names.
async function saveTiles(post) {
  const names = [];
  for (const button of post.querySelectorAll('.save-attachment')) {
    const from = seenStates.length;
    button.click();
    const saved = await waitFor(() => seenStates.slice(from).find((t) => /^Saved .+ to Downloads\.$/.test(t)), 20000);
    if (!saved) {
      check('saved-to-downloads', false, seenStates.slice(from).join(' | '));
      return names;
    }
    names.push(saved.slice('Saved '.length, -' to Downloads.'.length));
  }
  return names;
}

// Stores picked files as a bundle received from `peer`, as the receive commands would after a
// transfer: prepared, written in chunks, finished.
async function storeBundle(page, records, peer, caption) {
  const bundleId = crypto.randomUUID();
  for (const record of records) {
    const selectionId = record.selectionId;
    const sizeBytes = await page.invoke('prepare_outbound', { selectionId, compact: false });
    const id = await page.invoke('receive_begin', {
      profile: E2E.username, peer, sizeBytes, kind: record.kind, caption, bundleId, groupId: null,
    });
    for (let offset = 0; offset < sizeBytes; offset += 32768) {
      const length = Math.min(32768, sizeBytes - offset);
      const bytes = new Uint8Array(await page.invoke('read_selection_chunk', { selectionId, offset, length }));
      await page.invoke('receive_chunk', { profile: E2E.username, id, offset, bytes });
    }
    await page.invoke('receive_finish', { profile: E2E.username, id });
    await page.invoke('release_outbound', { selectionId });
  }
}

const roles = {
  // The feed of received bundles, without a transfer: two bundles stored from the friend.
  async 'received-history'(page) {
    await enterAsUser(page);
    const picked = await page.invoke('pick_source_files');
    check('fixtures-picked', Array.isArray(picked) && picked.length === 3, show(picked));
    await storeBundle(page, picked.slice(0, 2), E2E.friend, E2E.caption);
    await storeBundle(page, picked.slice(2), E2E.friend, '');
    await openChat(E2E.friend);
    watchStates();
    const posts = await waitFor(() => feedPosts().length === 2 && feedPosts(), 20000);
    check('two-posts', !!posts, $('direct-feed').innerHTML);
    if (!posts) return;
    const [first, second] = posts;
    check('bundle-tiles', first.querySelectorAll('.media-tile').length === 2 && second.querySelectorAll('.media-tile').length === 1,
      first.innerHTML);
    check('post-caption', first.querySelector('.post-body > p')?.textContent === E2E.caption, first.textContent);
    check('post-without-caption', !second.querySelector('.post-body > p'), second.innerHTML);
    const time = first.querySelector('header time');
    check('post-time', !!time && /^\d{1,2}:\d\d [AP]M$/.test(time.textContent) && !Number.isNaN(Date.parse(time.dateTime)),
      time ? time.outerHTML : first.innerHTML);
    check('post-sender', first.querySelector('header strong')?.textContent === E2E.friend, first.innerHTML);
    check('post-avatar', first.querySelector('.avatar.post-avatar')?.getAttribute('aria-hidden') === 'true', first.innerHTML);
    check('file-placeholder', !!first.querySelector('.gallery-file-placeholder'), first.innerHTML);
    first.scrollIntoView({ block: 'start' });
    await screenshot('composer-received-bundles');
    // A post of one text file: a small tile with its file mark and kind and size, not a
    // window-wide empty box.
    const fileTile = second.querySelector('.media-tile');
    const fileBox = fileTile.getBoundingClientRect();
    check('file-tile-compact', fileTile.classList.contains('file-tile') && fileBox.width <= 160 &&
      Math.round(fileBox.width) === Math.round(fileBox.height) && !!fileTile.querySelector('.file-mark svg') &&
      getComputedStyle(fileTile.querySelector('.play-mark')).display === 'none' &&
      /^File · \d+ bytes$/.test(fileTile.querySelector('.gallery-file-placeholder').textContent),
    `${fileBox.width}x${fileBox.height} ${fileTile.textContent}`);
    second.scrollIntoView({ block: 'end' });
    await screenshot('composer-received-text-file');
    for (const name of await saveTiles(first)) console.log(`e2e-saved ${name}`);
  },


  // Sends an image, a video and a text with a caption to a friend who is offline at first.
  async 'send-three'(page) {
    await enterAsUser(page);
    await openChat(E2E.friend);
    watchStates();
    check('send-when-online', await waitFor(() => $('send-direct').textContent === 'Send when online'), $('send-direct').textContent);
    check('attached-three', await attach(3), `${draftTiles()} tiles, ${stateText()}`);
    check('attached-status', stateText() === '3 selected · Originals stay on this PC', stateText());
    typeInto($('direct-caption'), E2E.caption);
    await screenshot('composer-chat-with-draft');
    $('send-direct').click();
    check('pending', await waitState((t) => t === 'Pending · Sends when online while this app stays open', 5000), stateText());
    check('pending-cancel-shown', !$('cancel-direct').hidden && $('choose-direct').disabled, '');
    mark('pending');
    // The friend signs in now; the send starts by itself.
    const sending = await waitState((t) => t.startsWith('Sending · '), 120000);
    check('sending-by-itself', sending, seenStates.join(' | '));
    if (sending) await screenshot('composer-send-in-progress');
    check('sent', await waitState((t) => t === 'Sent · SHA-256 verified', 180000), seenStates.join(' | '));
    check('prepared-in-order', ['image 1', 'video 2', 'file 3'].every((part) =>
      seenStates.includes(`Preparing ${part} of 3 · Sending hasn’t started yet`)), seenStates.join(' | '));
    check('draft-dropped', await waitFor(() => draftTiles() === 0 && $('direct-caption').value === ''), '');
    const posted = await waitFor(() => feedPosts().length === 1 && feedPosts()[0].querySelectorAll('.media-tile').length === 3);
    check('own-post', posted && feedPosts()[0].textContent.includes(E2E.caption), $('direct-feed').textContent);
    // The image travels re-encoded: its digest is that of the prepared bytes.
    const image = feedPosts()[0]?.querySelector('img[data-selection-id]');
    if (check('own-image-tile', !!image, '')) console.log(`e2e-digest image ${await preparedDigest(page, image.dataset.selectionId)}`);
  },

  async 'receive-three'(page) {
    await enterAsUser(page);
    await openChat(E2E.friend);
    watchStates();
    const post = await waitFor(() => {
      const posts = feedPosts();
      return posts.length === 1 && posts[0].querySelectorAll('.media-tile').length === 3 && posts[0];
    }, 240000);
    check('received-post', !!post, $('direct-feed').textContent);
    if (!post) return;
    check('received-caption', post.querySelector('.post-body p')?.textContent === E2E.caption, post.textContent);
    check('received-sender', post.querySelector('header strong')?.textContent === E2E.friend, post.textContent);
    check('received-time', /^\d{1,2}:\d\d [AP]M$/.test(post.querySelector('header time')?.textContent ?? ''), post.textContent);
    check('received-status', await waitState((t) => t === 'Received · SHA-256 verified', 10000), stateText());
    await screenshot('composer-received-post');
    for (const name of await saveTiles(post)) console.log(`e2e-saved ${name}`);
  },

  // The sender after a restart: the post comes back from the sent history.
  async 'sent-history'(page) {
    await enterAsUser(page);
    await openChat(E2E.friend);
    const post = await waitFor(() => feedPosts().find((p) => p.textContent.includes(E2E.caption)), 30000);
    check('sent-post-restored', !!post && post.querySelector('header strong')?.textContent === E2E.username,
      $('direct-feed').textContent);
    check('sent-post-tiles', !!post && post.querySelectorAll('.media-tile').length === 3, post ? post.innerHTML : '');
  },

  // A compressed video, then a large file during which another offer from the receiver arrives
  // and the service goes away.
  async 'send-compressed'(page) {
    await enterAsUser(page);
    await openChat(E2E.friend);
    watchStates();
    await waitFor(() => $('send-direct').textContent === 'Send', 60000);
    check('attached-video', await attach(1), stateText());
    check('privacy-note-shown', !$('video-privacy').hidden, '');
    $('direct-compress').click();
    check('privacy-note-hidden', $('video-privacy').hidden && $('direct-compress').checked, '');
    $('send-direct').click();
    check('sent-compressed', await waitState((t) => t === 'Sent · SHA-256 verified', 240000), seenStates.join(' | '));
    check('compaction-progress', seenStates.some((t) =>
      /^Preparing video 1 of 1 · \d{1,2}% · \d+:\d\d of \d+:\d\d · Sending starts after preparation$/.test(t)),
      seenStates.join(' | '));
    mark('compressed-sent');

    check('attached-large', await attach(1), stateText());
    $('send-direct').click();
    check('sending-large', await waitState((t) => t.startsWith('Sending · '), 120000), seenStates.join(' | '));
    // The friend's account offers a transfer while this page sends to it: declined at once.
    const token = await signIn(E2E.friend, E2E.password);
    const socket = new WebSocket(`wss://${E2E.serviceHost}/v1/signal`);
    const frames = [];
    socket.onmessage = (event) => frames.push(JSON.parse(event.data));
    await new Promise((resolve) => (socket.onopen = resolve));
    socket.send(JSON.stringify({ type: 'auth', token }));
    await waitFor(() => frames.some((f) => f.type === 'presence'), 10000);
    socket.send(JSON.stringify({ type: 'offer', to: E2E.username, sdp: 'v=0\r\n' }));
    const declined = await waitFor(() => frames.some((f) => f.type === 'decline' && f.from === E2E.username), 5000);
    check('busy-offer-declined', declined, show(frames));
    socket.close();
    check('send-goes-on', stateText().startsWith('Sending · '), stateText());
    mark('stop-service');
    check('disconnected', await waitState((t) => t === 'Disconnected. Draft kept.', 60000), seenStates.join(' | '));
    check('draft-stays', draftTiles() === 1, `${draftTiles()} tiles`);
  },

  async 'receive-compressed'(page) {
    await enterAsUser(page);
    await openChat(E2E.friend);
    watchStates();
    const post = await waitFor(() => feedPosts().find((p) => p.querySelector('video')), 240000);
    check('received-video', !!post, $('direct-feed').textContent);
    if (post) for (const name of await saveTiles(post)) check('arrives-as-mp4', /^Brindlecap-[0-9a-f]{32}\.mp4$/.test(name), name);
    // The large send ends when the service goes away.
    check('receiver-stopped', await waitState((t) => END_TEXTS.includes(t), 240000), stateText());
  },

  // A group of three other members: first with one online, then a cancelled send to two.
  async 'group-send'(page) {
    await enterAsUser(page);
    await openChat(E2E.group);
    watchStates();
    check('one-of-three-online', await waitFor(() => $('friend-state').textContent.startsWith('1 of 3 others online'), 60000),
      $('friend-state').textContent);
    check('attached-small', await attach(1), stateText());
    $('send-direct').click();
    const summary = `Delivered to ${E2E.members[0]}. No delivery to ${E2E.members[1]}, ${E2E.members[2]}.`;
    check('group-summary', await waitState((t) => t === summary, 180000), seenStates.join(' | '));
    check('group-draft-dropped', draftTiles() === 0, '');
    mark('group-summary');
    check('two-of-three-online', await waitFor(() => $('friend-state').textContent.startsWith('2 of 3 others online'), 90000),
      $('friend-state').textContent);
    check('attached-large', await attach(1), stateText());
    $('send-direct').click();
    // Both connections carry the transfer before the user cancels.
    const both = E2E.members.slice(0, 2).map((name) => `${name} · Checking the direct connection…`);
    check('group-both-connected', await waitFor(() => both.every((t) => seenStates.includes(t)), 120000),
      seenStates.join(' | '));
    check('group-sending', await waitState((t) => t.startsWith('Sending · '), 120000), seenStates.join(' | '));
    $('cancel-direct').click();
    check('group-cancelled', await waitState((t) => t === 'Cancelled · Draft kept', 30000), seenStates.join(' | '));
    check('group-draft-kept', draftTiles() === 1 && !$('send-direct').disabled, `${draftTiles()}`);
  },

  async 'group-receive'(page) {
    await enterAsUser(page);
    await openChat(E2E.group);
    watchStates();
    if (E2E.first) {
      check('group-post', await waitFor(() => feedPosts().length === 1, 180000), $('direct-feed').textContent);
    }
    // The cancelled send: whatever it reached here ends without a stored file. Its end text may
    // already have given way to the next one when this looks, so every text shown counts.
    const from = seenStates.length;
    check('group-stopped', await waitFor(() => seenStates.slice(from).some((t) => END_TEXTS.includes(t)), 100000),
      `${stateText()} after ${seenStates.join(' | ')}`);
  },
};

runScenario(async (page) => {
  const role = roles[E2E.role];
  if (!role) throw new Error(`unknown role ${E2E.role}`);
  await role(page);
});
