// Shared part of the whole-system page scripts, after page_common.js. The test puts
// `const E2E = {...}` (its settings) in front and a scenario after it; the scenario reports, then
// "e2e done", then asks the program to exit.

// Signs in with the service as the page does: a JSON POST from the page's origin.
async function signIn(username, password) {
  const response = await fetch(`https://${E2E.serviceHost}/v1/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password }),
    cache: 'no-store',
  });
  const body = await response.json();
  if (response.status !== 200 || typeof body.token !== 'string')
    throw new Error(`sign-in answered ${response.status} ${JSON.stringify(body)}`);
  return body.token;
}

// The service's REST interface as another user would call it: answers {status, body}.
async function serviceCall(method, path, token, body) {
  const headers = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const response = await fetch(`https://${E2E.serviceHost}/v1/${path}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
    cache: 'no-store',
  });
  const text = await response.text();
  let parsed = null;
  try {
    parsed = text ? JSON.parse(text) : null;
  } catch (e) {
    parsed = text;
  }
  return { status: response.status, body: parsed };
}

// Keeps another user online: a signalling socket authenticated with that user's token.
function goOnline(token) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(`wss://${E2E.serviceHost}/v1/signal`);
    socket.addEventListener('open', () => {
      socket.send(JSON.stringify({ type: 'auth', token }));
      resolve(socket);
    });
    socket.addEventListener('error', () => reject(new Error('signalling socket failed')));
  });
}

// Signs in through the sign-in form as a person would; answers whether the signed-in layout
// came up.
async function signInWithForm(username, password, remember = true) {
  const form = $('account-form');
  // The accounts module owns the form once it has set up; before that a submit would navigate.
  await waitFor(() => document.documentElement.dataset.accounts === 'ready' &&
    !form.querySelector('button').disabled, 20000);
  typeInto($('username'), username);
  typeInto($('password'), password);
  $('remember').checked = remember;
  form.requestSubmit(form.querySelector('button[value="login"]'));
  return waitFor(() => !$('app-shell').hidden, 20000);
}

// The member row of a list whose label starts with `name`, and its button labelled `word`.
function memberRow(listId, name) {
  return [...$(listId).querySelectorAll('.member-row')].find((row) =>
    row.querySelector('strong').textContent.startsWith(name));
}
function rowButton(row, word) {
  return row && [...row.querySelectorAll('button')].find((button) => button.textContent === word);
}

// The conversation's status line, feed and draft, and a mark the harness waits for.
const stateText = () => $('direct-state').textContent;
const feedPosts = () => [...$('direct-feed').querySelectorAll(':scope > .local-post')];
const draftTiles = () => $('direct-draft').querySelectorAll('.media-tile').length;
const mark = (name) => console.log(`e2e-mark ${name}`);

// Every text the status line shows, in order (a send may pass through some of them quickly).
const seenStates = [];
function watchStates() {
  const line = $('direct-state');
  new MutationObserver(() => {
    const text = line.textContent;
    if (text && seenStates[seenStates.length - 1] !== text) seenStates.push(text);
  }).observe(line, { childList: true, characterData: true, subtree: true });
}

// The chat list's button of a chat.
function chatItem(key) {
  return [...$('directory').querySelectorAll('.chat-item')].find((item) => item.dataset.chat === key);
}

// Answers the approval dialog with "confirm" or "cancel" once it is open.
async function answerApproval(value) {
  const dialog = $('approval-dialog');
  if (!(await waitFor(() => dialog.open))) return false;
  dialog.querySelector(`button[value="${value}"]`).click();
  return waitFor(() => !dialog.open);
}

// The "Device changed" dialogs that the page shows from now on, in order.
function watchDeviceDialogs() {
  const seen = [];
  new MutationObserver((records) => {
    for (const record of records)
      for (const node of record.addedNodes)
        if (node instanceof HTMLDialogElement && node.classList.contains('device-check')) seen.push(node);
  }).observe(document.body, { childList: true });
  return seen;
}

// The `count`-th of those dialogs once it is open.
async function waitForDialog(seen, count, ms = 10000) {
  return waitFor(() => seen.length >= count && seen[count - 1].open && seen[count - 1], ms);
}

// Lines the test sent to this instance (SystemRun::send_line; the instance started with
// `input`), in order, from the first call of listenForTestInput(page) on.
const testInput = [];
function listenForTestInput(page) {
  page.listen('brindlecap-test-input', ({ payload }) => testInput.push(payload.line));
}

// The page's own requests to the service (it asks with redirects as errors, the test's helpers
// do not), once `watchPageRequests()` ran: `sent` lists each with its path, token and time,
// `answered` counts them by path once answered, and a path put in `fail` with a status is
// answered once with that status without reaching the service.
const pageRequests = { sent: [], answered: new Map(), fail: new Map() };
function watchPageRequests() {
  if (pageRequests.watching) return;
  pageRequests.watching = true;
  const base = `https://${E2E.serviceHost}/v1/`;
  const realFetch = window.fetch;
  window.fetch = function (input, init = {}) {
    const url = typeof input === 'string' ? input : input.url;
    if (init.redirect !== 'error' || !url.startsWith(base)) return realFetch.call(this, input, init);
    const path = url.slice(base.length);
    const authorization = (init.headers && init.headers.Authorization) || '';
    pageRequests.sent.push({ path, token: authorization.replace(/^Bearer /, ''), at: Date.now() });
    const status = pageRequests.fail.get(path);
    pageRequests.fail.delete(path);
    const answer = status === undefined ? realFetch.call(this, input, init) : Promise.resolve(new Response('{}', { status }));
    const count = () => pageRequests.answered.set(path, (pageRequests.answered.get(path) || 0) + 1);
    answer.then(count, count);
    return answer;
  };
}
const answeredCount = (path) => pageRequests.answered.get(path) || 0;
