// Runs in every window that scripts/run-local.sh opens in a whole-system run, after
// `const E2E = {...}` and page_common.js. E2E.mode says what the windows do:
// - "demo": each window finds its account in the signed-in page; demo_owner opens demo_friend's
//   chat, attaches the picked file with "＋" and presses "Send", as a person would, until
//   "Sent · SHA-256 verified"; demo_friend waits for the item in its chat, then for the sender
//   to leave. Every check carries the account's name.
// - "window": the sign-in form shows; then the page waits for the test, or quits through the tray
//   menu when E2E.quit.

const stateText = () => $('direct-state').textContent;
const feedPosts = () => [...$('direct-feed').querySelectorAll(':scope > .local-post')];
const draftTiles = () => $('direct-draft').querySelectorAll('.media-tile').length;

// Every text the status line shows, in order.
const seenStates = [];
function watchStates() {
  const line = $('direct-state');
  new MutationObserver(() => {
    const text = line.textContent;
    if (text && seenStates[seenStates.length - 1] !== text) seenStates.push(text);
  }).observe(line, { childList: true, characterData: true, subtree: true });
}

async function openChat(who, name) {
  const item = await waitFor(() => document.querySelector(`#directory .chat-item[title="${name}"]`), 30000);
  if (!check(`${who}-chat-listed`, !!item, $('directory').textContent)) return false;
  item.click();
  return check(`${who}-chat-open`, await waitFor(() => !$('live-chat').hidden && !$('direct-composer').hidden, 15000),
    $('friend-state').textContent);
}

async function send(who, friend) {
  if (!(await openChat(who, friend))) return;
  watchStates();
  check(`${who}-friend-online`, await waitFor(() => $('send-direct').textContent === 'Send', 60000),
    $('send-direct').textContent);
  $('choose-direct').click();
  if (!check(`${who}-attached`, await waitFor(() => draftTiles() === 1, 30000), stateText())) return;
  $('send-direct').click();
  check(`${who}-sent`, await waitFor(() => stateText() === 'Sent · SHA-256 verified', 120000), seenStates.join(' | '));
  await screenshot('run-local-demo-sent');
}

async function receive(page, who, friend) {
  if (!(await openChat(who, friend))) return;
  const post = await waitFor(() => {
    const posts = feedPosts();
    return posts.length === 1 && posts[0].querySelector('.media-tile') && posts[0];
  }, 180000);
  if (!check(`${who}-item-in-chat`, !!post, $('direct-feed').textContent)) return;
  check(`${who}-item-from-friend`, post.querySelector('header strong')?.textContent === friend, post.textContent);
  const items = await page.invoke('received_files', { profile: who, peer: friend });
  check(`${who}-item-stored`, Array.isArray(items) && items.length === 1 && items[0].sizeBytes === E2E.size, show(items));
  await screenshot('run-local-demo-received');
  // The sender leaves once it has shown its end.
  check(`${who}-friend-left`, await waitFor(() => $('friend-state').textContent === 'Offline', 120000),
    $('friend-state').textContent);
}

async function demo(page) {
  const shown = await waitFor(() => !$('app-shell').hidden, 60000);
  const who = $('identity').textContent;
  if (!check(`${who || 'nobody'}-signed-in`, shown && (who === 'demo_owner' || who === 'demo_friend'), who)) return;
  console.log('brindlecap-test-geometry main');
  if (who === 'demo_owner') await send(who, 'demo_friend');
  else await receive(page, who, 'demo_owner');
}

runScenario(async (page) => {
  await page.accountsLoaded;
  if (E2E.mode === 'demo') {
    await demo(page);
    return;
  }
  check('sign-in-form', await waitFor(() => !$('login-screen').hidden && $('app-shell').hidden, 30000),
    $('auth-feedback').textContent);
  console.log('e2e done');
  if (E2E.quit) console.log('brindlecap-test-tray quit');
}, E2E.mode === 'demo');
