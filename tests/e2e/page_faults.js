// Sends that meet a fault, driven as a person would: sign in with the form (or come back signed
// in after a restart), open the friend's chat, attach files with "＋", press "Send", and read the
// status line, the presence line, the draft and the feed. The test makes the faults and restarts
// instances; `E2E.role` says what this instance does:
//   sender: a first bundle of two files (E2E.first), then a large file (E2E.caption) that meets
//     the fault, then (E2E.retry "online": once the friend is back; "input": once the test says
//     "recovered") the same draft again;
//   receiver: receives both and reports its storage before and after the fault (E2E.restore:
//     started again after the fault; E2E.resend: the draft comes again);
//   sender-history: started again after the fault, shows the posts sent before it;
//   through-restart: stays signed in while the test stops and starts the service, then
//     (E2E.sends) sends or receives one small file.

// The texts a person reads when a send ends without success.
const END_TEXTS = [
  'Peer offline. Try again later.',
  'Peer unavailable. Try again.',
  'Disconnected. Draft kept.',
  'No direct connection on these networks.',
  'Direct connection timed out.',
  'Transfer interrupted.',
  'Transfer timed out.',
  'Transfer failed. Check file access and integrity.',
];

// Every text the status line and the presence line show, as it changes, printed for the test
// (which shows them when it fails); the status texts are kept for the checks.
function watchTexts() {
  const follow = (id, tag, seen) => {
    const line = $(id);
    let last = '';
    const note = () => {
      const text = line.textContent;
      if (!text || text === last) return;
      last = text;
      if (seen) seen.push(text);
      console.log(`${tag} ${text}`);
    };
    new MutationObserver(note).observe(line, { childList: true, characterData: true, subtree: true });
    note();
  };
  follow('direct-state', 'e2e-text', seenStates);
  follow('presence', 'e2e-presence');
}

const waitState = (predicate, ms) => waitFor(() => predicate(stateText()), ms);
// The first end text shown since `from` texts had been seen.
const endSince = (from, ms) => waitFor(() => seenStates.slice(from).find((t) => END_TEXTS.includes(t)), ms);

async function enterAsUser(page) {
  await page.accountsLoaded;
  if (E2E.restore) {
    // Started again with the same folders: the saved session comes back without the form.
    check('session-restored', await waitFor(() => !$('app-shell').hidden, 60000), $('auth-feedback').textContent);
    return;
  }
  const form = $('account-form');
  await waitFor(() => document.documentElement.dataset.accounts === 'ready' && !form.querySelector('button').disabled, 30000);
  typeInto($('username'), E2E.username);
  typeInto($('password'), E2E.password);
  $('remember').checked = true;
  form.requestSubmit(form.querySelector('button[value="login"]'));
  check('signed-in', await waitFor(() => !$('app-shell').hidden, 30000), $('auth-feedback').textContent);
}

async function openChat() {
  const item = await waitFor(() => document.querySelector(`#directory .chat-item[title="${E2E.friend}"]`), 30000);
  if (!item) throw new Error(`no chat ${E2E.friend}: ${$('directory').textContent} · ${$('presence').textContent}`);
  item.click();
  await waitFor(() => !$('live-chat').hidden && !$('direct-composer').hidden, 15000);
  watchTexts();
}

// "＋", answered by the scripted dialog's next line.
async function attach(count) {
  const before = draftTiles();
  $('choose-direct').click();
  return waitFor(() => draftTiles() === before + count && !$('choose-direct').disabled, 30000);
}

const friendOnline = () => $('friend-state').textContent === 'Online' && chatItemLive() === 'true';
const chatItemLive = () => document.querySelector(`#directory .chat-item[title="${E2E.friend}"]`)?.dataset.live;

// The image tile of the first post has loaded its stored item.
const firstImageLoads = () =>
  waitFor(() => {
    const image = feedPosts()[0]?.querySelector('img');
    return image && image.complete && image.naturalWidth > 0;
  }, 30000);

// What storage holds: the usage, and the items of this chat.
async function reportStorage(page) {
  const profile = E2E.username;
  const summary = await page.invoke('storage_summary', { profile });
  const items = await page.invoke('received_files', { profile, peer: E2E.friend });
  console.log(`e2e-storage ${summary.usedBytes} ${items.map((item) => item.id).sort().join(',') || '-'}`);
}

const roles = {
  async sender(page) {
    const t = await accountsModule();
    await enterAsUser(page);
    await openChat();
    check('friend-online', await waitFor(() => $('send-direct').textContent === 'Send', 120000), $('friend-state').textContent);
    check('attached-first', await attach(2), stateText());
    typeInto($('direct-caption'), E2E.first);
    $('send-direct').click();
    check('first-sent', await waitState((text) => text === 'Sent · SHA-256 verified', 120000), seenStates.join(' | '));
    mark('first-sent');

    check('attached-large', await attach(1), stateText());
    typeInto($('direct-caption'), E2E.caption);
    let from = seenStates.length;
    $('send-direct').click();
    check('sending', await waitState((text) => text.startsWith('Sending · '), 120000), seenStates.join(' | '));
    mark('sending');
    if (E2E.retry === 'none') {
      // The test ends this instance in the middle of the send.
      await sleep(600000);
      return;
    }
    const ended = await endSince(from, 180000);
    check('ended', !!ended, seenStates.slice(from).join(' | '));
    mark('ended');
    // The draft stays whole for another try; its prepared copy is let go.
    const draft = t.composer.drafts.get(E2E.friend);
    check('draft-kept', draftTiles() === 1 && $('direct-caption').value === E2E.caption && draft?.files.length === 1,
      `${draftTiles()} tiles, caption ${show($('direct-caption').value)}`);
    if (draft?.files.length) {
      const read = await settle(page.invoke('read_selection_chunk', { selectionId: draft.files[0].selectionId, offset: 0, length: 1 }));
      check('prepared-copy-released', !read.ok && read.value === 'Prepare the selection first.', show(read));
    }
    check('no-post-for-the-failed-send', feedPosts().length === 1, `${feedPosts().length} posts`);

    if (E2E.retry === 'online') {
      check('friend-gone', await waitFor(() => $('send-direct').textContent === 'Send when online', 30000), $('send-direct').textContent);
      check('friend-back', await waitFor(() => $('send-direct').textContent === 'Send' && !$('send-direct').disabled, 180000),
        $('friend-state').textContent);
    } else {
      mark('waiting');
      check('recovered', await waitFor(() => testInput.includes('recovered'), 180000), show(testInput));
    }
    from = seenStates.length;
    $('send-direct').click();
    check('sent-again', await waitFor(() => seenStates.slice(from).includes('Sent · SHA-256 verified'), 300000),
      seenStates.slice(from).join(' | '));
    check('draft-dropped', await waitFor(() => draftTiles() === 0 && !t.composer.drafts.has(E2E.friend), 10000), `${draftTiles()} tiles`);
    check('two-posts', await waitFor(() => feedPosts().length === 2, 20000), `${feedPosts().length} posts`);
  },

  async receiver(page) {
    await enterAsUser(page);
    await openChat();
    if (E2E.restore) {
      await reportStorage(page);
      check('first-post-only', await waitFor(() => feedPosts().length === 1, 20000) && (await firstImageLoads()),
        `${feedPosts().length} posts: ${$('direct-feed').textContent}`);
      mark('restored');
    } else {
      check('first-received', await waitFor(() => feedPosts().length === 1 && feedPosts()[0].querySelectorAll('.media-tile').length === 2, 120000) &&
        (await waitState((text) => text === 'Received · SHA-256 verified', 30000)), seenStates.join(' | '));
      await reportStorage(page);
      mark('first-received');
      const from = seenStates.length;
      check('receiving', await waitFor(() => seenStates.slice(from).some((text) => text.startsWith('Receiving · ')), 120000),
        seenStates.slice(from).join(' | '));
      mark('receiving');
      if (!E2E.survives) {
        // The test ends this instance in the middle of the receive.
        await sleep(600000);
        return;
      }
      check('ended', !!(await endSince(from, 180000)), seenStates.slice(from).join(' | '));
      // Nothing of the unfinished file is listed, counted or shown; what came before still opens.
      await reportStorage(page);
      check('first-post-only', feedPosts().length === 1 && (await firstImageLoads()), `${feedPosts().length} posts`);
      mark('ended');
    }
    if (E2E.resend) {
      const from = seenStates.length;
      check('received-again', await waitFor(() => seenStates.slice(from).includes('Received · SHA-256 verified'), 300000),
        seenStates.slice(from).join(' | '));
      check('two-posts', await waitFor(() => feedPosts().length === 2, 20000), `${feedPosts().length} posts`);
      await reportStorage(page);
    }
  },

  async 'sender-history'(page) {
    await enterAsUser(page);
    await openChat();
    const post = await waitFor(() => feedPosts().length >= 1 && feedPosts()[0], 30000);
    check('history-as-it-stood', !!post && feedPosts().length === 1 && post.textContent.includes(E2E.first) &&
      post.querySelectorAll('.media-tile').length === 2 && post.querySelector('header strong')?.textContent === E2E.username,
      $('direct-feed').textContent);
    check('no-draft', draftTiles() === 0, `${draftTiles()} tiles`);
  },

  async 'through-restart'(page) {
    await enterAsUser(page);
    await openChat();
    const presence = $('presence');
    check('online', await waitFor(() => presence.textContent === 'Online' && friendOnline(), 120000),
      `${presence.textContent} · ${$('friend-state').textContent}`);
    mark('online');
    check('reconnecting', await waitFor(() => presence.textContent === 'Reconnecting…' && presence.dataset.live === 'false', 60000),
      presence.textContent);
    check('friend-offline-meanwhile', await waitFor(() => $('friend-state').textContent === 'Offline' && chatItemLive() === 'false', 5000),
      $('friend-state').textContent);
    mark('reconnecting');
    check('back-online', await waitFor(() => presence.textContent === 'Online' && presence.dataset.live === 'true', 120000),
      presence.textContent);
    check('friend-online-again', await waitFor(friendOnline, 30000), `${$('friend-state').textContent} ${chatItemLive()}`);
    mark('back-online');
    if (E2E.sends) {
      check('attached', await attach(1), stateText());
      $('send-direct').click();
      check('sent', await waitState((text) => text === 'Sent · SHA-256 verified', 120000), seenStates.join(' | '));
    } else {
      check('received', await waitFor(() => feedPosts().length === 1, 120000) &&
        (await waitState((text) => text === 'Received · SHA-256 verified', 30000)), seenStates.join(' | '));
    }
  },
};

runScenario(async (page) => {
  const role = roles[E2E.role];
  if (!role) throw new Error(`unknown role ${E2E.role}`);
  listenForTestInput(page);
  await role(page);
});
