// The page's markup and shared styles in the real web view: every element of the page's tables
// with its kind, texts and state at load; the styles the scripts rely on; pictures of the
// sign-in screen and of the app shell.

// [id, tag, what must hold at load]. `text` is the trimmed text; `attrs` are attribute values
// (true: present, false: absent); `label` is the text of the element's <label>.
const PAGE = [
  ['login-screen', 'SECTION', {}],
  ['account-form', 'FORM', {}],
  ['login-title', 'H1', { text: 'Sign in to Brindlecap' }],
  // Empty in the markup; the start's session restore names the service's host in it.
  ['environment-label', null, {
    text: new URL(`https://${(window.__brindlecapSettings || {}).serviceHost}`).hostname, shown: true,
  }],
  ['username', 'INPUT', {
    label: 'Username',
    attrs: { title: '3–24 letters, numbers or underscores', maxlength: '24', required: true },
  }],
  ['password', 'INPUT', {
    label: 'Password',
    attrs: { type: 'password', minlength: '15', maxlength: '128', placeholder: '15–128 characters', required: true },
  }],
  ['remember', 'INPUT', { label: 'Remember me on this PC', checked: true, attrs: { type: 'checkbox' } }],
  ['auth-feedback', 'OUTPUT', { text: '', attrs: { role: 'status' }, shown: false }],
  ['app-shell', 'DIV', { hidden: true }],
  ['open-friends', 'BUTTON', { attrs: { title: 'Add friend' } }],
  ['open-group', 'BUTTON', { attrs: { title: 'New group' } }],
  ['directory', null, { text: '' }],
  ['empty-chats', null, { text: 'No chats yet. Use Add friend to get started.' }],
  ['chats-failure', 'P', { text: '', hidden: true, attrs: { role: 'status' } }],
  ['open-storage', 'BUTTON', { text: 'Local storage' }],
  ['account-bar', 'FOOTER', {}],
  ['self-avatar', 'BUTTON', { disabled: true, attrs: { 'aria-label': 'Change profile picture' } }],
  ['identity', 'BUTTON', { disabled: true, attrs: { title: 'Change profile picture' } }],
  ['presence', 'OUTPUT', { attrs: { role: 'status' } }],
  ['open-admin', 'BUTTON', { hidden: true, attrs: { 'aria-label': 'Admin panel' } }],
  ['account-action', 'BUTTON', { text: 'Sign out' }],
  ['main-panel', null, {}],
  ['welcome', 'SECTION', { text: 'Select a chat Choose a friend or group to start sharing.' }],
  ['friends-screen', 'SECTION', { hidden: true }],
  ['friend-form', 'FORM', {}],
  ['friend-username', 'INPUT', {
    label: 'Friend’s username',
    attrs: { placeholder: 'Username', maxlength: '24', required: true },
  }],
  ['friend-feedback', 'OUTPUT', {}],
  ['friend-requests', null, {}],
  ['group-screen', 'SECTION', { hidden: true }],
  ['group-form', 'FORM', {}],
  ['group-search', 'INPUT', { attrs: { placeholder: 'Search friends', maxlength: '24' } }],
  ['group-members', null, { attrs: { role: 'group', 'aria-label': 'Friends' } }],
  ['group-feedback', 'OUTPUT', {}],
  ['admin-screen', 'SECTION', { hidden: true }],
  ['admin-feedback', 'OUTPUT', {}],
  ['admin-pending', null, { attrs: { 'data-empty': 'No pending requests' } }],
  ['admin-members', null, {}],
  ['admin-banned', null, { attrs: { 'data-empty': 'No banned accounts' } }],
  ['live-chat', 'SECTION', { hidden: true }],
  ['friend-name', null, { text: '' }],
  ['friend-state', null, { text: '' }],
  ['remove-friend', 'BUTTON', { text: 'Remove friend', hidden: true }],
  ['direct-feed', null, {}],
  ['direct-composer', null, { hidden: true }],
  ['direct-draft', null, { shown: false }],
  ['direct-state', null, { attrs: { 'aria-live': 'polite' } }],
  ['cancel-direct', 'BUTTON', { text: 'Cancel', hidden: true }],
  ['video-privacy', null, {
    hidden: true,
    text: 'Original video includes embedded details such as recording date and location, if present.',
  }],
  ['choose-direct', 'BUTTON', { text: '＋', attrs: { 'aria-label': 'Select attachments' } }],
  ['direct-caption', 'TEXTAREA', {
    attrs: { rows: '2', maxlength: '2000', placeholder: 'Add a caption to your files' },
  }],
  ['caption-count', null, { hidden: true }],
  ['direct-compress', 'INPUT', { label: 'Compress', checked: false, attrs: { type: 'checkbox' } }],
  ['send-direct', 'BUTTON', { text: 'Send', disabled: true }],
  ['storage-dialog', 'DIALOG', { dialog: true }],
  ['storage-title', 'H2', { text: 'Local storage' }],
  ['storage-close', 'BUTTON', { text: '×', attrs: { 'aria-label': 'Close storage manager' } }],
  ['storage-owner', null, { text: '' }],
  ['storage-usage', null, {}],
  ['storage-total', null, {}],
  ['storage-meter', 'METER', { hidden: true, attrs: { min: '0' } }],
  ['storage-limit', 'FORM', {}],
  ['storage-quota', 'INPUT', {
    attrs: {
      type: 'number', placeholder: 'No limit', min: '1', step: '1', max: '8388607',
      'aria-label': 'Storage limit in GiB',
    },
  }],
  ['storage-hint', null, { text: 'Files that won’t fit are declined unless auto-delete can make room.' }],
  ['storage-auto', 'INPUT', { label: 'Auto-delete', attrs: { type: 'checkbox' } }],
  ['storage-auto-hint', null, {
    text: 'Auto-delete removes the oldest received photos, GIFs and videos to make room. Manual downloads stay untouched.',
  }],
  ['storage-filter', null, { hidden: true }],
  ['storage-reset', 'BUTTON', { attrs: { 'aria-label': 'Clear sender filter' } }],
  ['storage-filter-count', null, {}],
  ['storage-list', null, {}],
  ['storage-all', 'INPUT', { attrs: { type: 'checkbox', 'aria-label': 'Select all visible copies' } }],
  ['storage-items', 'TBODY', {}],
  ['storage-empty', null, { text: 'No received files on this PC yet.', hidden: true }],
  ['storage-status', 'OUTPUT', { attrs: { role: 'status' } }],
  ['storage-selected', null, { text: '' }],
  ['storage-download', 'BUTTON', { text: 'Download to…', disabled: true }],
  ['storage-remove', 'BUTTON', { text: 'Remove selected', disabled: true }],
  ['storage-export', 'DIALOG', { dialog: true }],
  ['export-summary', null, { text: '' }],
  ['export-cleanup', 'INPUT', { label: 'Delete local copies after download', attrs: { type: 'checkbox' } }],
  ['storage-confirm', 'DIALOG', { dialog: true }],
  ['storage-question', null, { text: '' }],
  ['update-dialog', 'DIALOG', { dialog: true }],
  ['update-title', 'H2', { text: 'Brindlecap updates' }],
  ['update-status', null, { attrs: { role: 'status' } }],
  ['update-retry', 'BUTTON', { text: 'Retry update', hidden: true }],
  ['avatar-dialog', 'DIALOG', { dialog: true }],
  ['avatar-title', 'H2', { text: 'Profile picture' }],
  ['avatar-preview', null, { attrs: { role: 'img', 'aria-label': 'Profile picture preview' } }],
  ['avatar-adjust', null, { hidden: true }],
  ['avatar-zoom', 'INPUT', { label: 'Zoom', attrs: { type: 'range', min: '1', max: '4', step: '0.05', value: '1' } }],
  ['avatar-center', 'BUTTON', { text: 'Reset' }],
  ['avatar-choose', 'BUTTON', { text: 'Choose image' }],
  ['avatar-remove', 'BUTTON', { text: 'Remove' }],
  ['avatar-feedback', 'OUTPUT', {}],
  ['avatar-cancel', 'BUTTON', { text: 'Cancel' }],
  ['avatar-save', 'BUTTON', { text: 'Save changes', disabled: true }],
  ['approval-dialog', 'DIALOG', { dialog: true }],
  ['approval-title', null, { text: '' }],
  ['approval-info', null, { text: '' }],
  ['confirm-action', 'BUTTON', { text: 'Confirm', attrs: { value: 'confirm' } }],
  ['media-viewer', 'DIALOG', { dialog: 'viewer', attrs: { 'aria-label': 'Media gallery' } }],
  ['viewer-counter', null, { attrs: { 'aria-live': 'polite' } }],
  ['viewer-caption', null, {}],
  ['viewer-close', 'BUTTON', { text: '×', attrs: { 'aria-label': 'Close gallery' } }],
  ['viewer-previous', 'BUTTON', { text: '‹', attrs: { 'aria-label': 'Previous item' } }],
  ['viewer-stage', null, {}],
  ['viewer-next', 'BUTTON', { text: '›', attrs: { 'aria-label': 'Next item' } }],
  ['storage-actions', 'FOOTER', { hidden: true }],
  ['storage-current', null, { text: '' }],
  ['storage-pick', 'BUTTON', { text: 'Select', attrs: { 'aria-pressed': 'false' } }],
  ['storage-delete', 'BUTTON', {
    text: 'Delete local copy', attrs: { title: 'Permanently remove this local copy' },
  }],
  ['viewer-thumbnails', null, { attrs: { 'aria-label': 'Gallery items' } }],
];

// Texts that stand in the page without an id of their own: [container id, text].
const TEXTS = [
  ['account-form', 'Sign in'],
  ['account-form', 'New here? Choose a username and password, then request access from an admin.'],
  ['account-form', 'Request access'],
  ['friends-screen', 'Add friend'],
  ['friend-form', 'Send friend request'],
  ['group-screen', 'New group'],
  ['group-form', 'Select at least two friends to start a group chat.'],
  ['group-form', 'Create group'],
  ['admin-screen', 'Admin panel'],
  ['admin-screen', 'Pending requests'],
  ['admin-screen', 'Active members'],
  ['admin-screen', 'Banned accounts'],
  ['storage-dialog', 'Received files on this PC for'],
  ['storage-limit', 'Limit'],
  ['storage-limit', 'GiB'],
  ['storage-limit', 'Save limit'],
  ['storage-list', 'Preview'],
  ['storage-list', 'Sender'],
  ['storage-list', 'Type'],
  ['storage-list', 'Message'],
  ['storage-list', 'Received'],
  ['storage-list', 'Size'],
  ['storage-export', 'Download selected files'],
  ['storage-export', 'Brindlecap will only remove its copies after all files have been saved and verified.'],
  ['storage-export', 'Choose folder…'],
  ['storage-confirm', 'Only the selected copies in Brindlecap on this PC will be deleted. Copies saved to Downloads, original files and other people’s copies will stay untouched. This can’t be undone.'],
  ['storage-confirm', 'Delete local copies'],
  ['avatar-adjust', 'Drag the picture or use the arrow keys to reposition it.'],
  ['avatar-dialog', 'Your picture is stored on the server and visible to friends and group members.'],
  ['approval-dialog', 'Cancel'],
];

const clean = (text) => (text || '').replace(/\s+/g, ' ').trim();
const labelOf = (element) => clean([...(element.labels || [])].map((l) => l.textContent).join(' '));
const displayed = (element) => getComputedStyle(element).display !== 'none';

function checkElement([id, tag, want]) {
  const element = $(id);
  if (!element) return `missing`;
  const faults = [];
  if (tag && element.tagName !== tag) faults.push(`tag ${element.tagName}`);
  if ('text' in want && clean(element.textContent) !== want.text) faults.push(`text ${show(clean(element.textContent))}`);
  if ('hidden' in want && element.hidden !== want.hidden) faults.push(`hidden ${element.hidden}`);
  if ('shown' in want && displayed(element) !== want.shown) faults.push(`displayed ${displayed(element)}`);
  if ('disabled' in want && element.disabled !== want.disabled) faults.push(`disabled ${element.disabled}`);
  if ('checked' in want && element.checked !== want.checked) faults.push(`checked ${element.checked}`);
  if ('label' in want && labelOf(element) !== want.label) faults.push(`label ${show(labelOf(element))}`);
  for (const [name, value] of Object.entries(want.attrs || {})) {
    const actual = element.getAttribute(name);
    const ok = value === true ? actual !== null : value === false ? actual === null : actual === value;
    if (!ok) faults.push(`${name}=${show(actual)}`);
  }
  if (want.dialog) {
    const network = element.classList.contains('network-dialog');
    if (network !== (want.dialog !== 'viewer')) faults.push(`network-dialog ${network}`);
    if (element.open) faults.push('open at load');
  }
  return faults.join(', ');
}

// The user-name rule: 3 to 24 letters, digits and "_".
function checkNamePattern(id) {
  const field = $(id);
  const saved = field.value;
  const verdicts = ['ab', 'abc', 'Ab_9', 'a'.repeat(24), 'ab-c', 'ab c', 'äbc'].map((value) => {
    field.value = value;
    return field.validity.patternMismatch ? 'x' : 'ok';
  });
  field.value = saved;
  return verdicts.join(' ');
}

// Chat rows as the chat list builds them, for the picture of the shell.
function sampleChats() {
  const row = (name, live, current, unread) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'chat-item';
    button.dataset.live = live ? 'true' : 'false';
    button.setAttribute('aria-current', current ? 'true' : 'false');
    const avatar = document.createElement('span');
    avatar.className = 'avatar';
    avatar.textContent = name.slice(0, 2).toUpperCase();
    const label = document.createElement('span');
    label.className = 'chat-label';
    const strong = document.createElement('strong');
    strong.textContent = name;
    label.append(strong);
    button.append(avatar);
    if (unread) {
      const count = document.createElement('span');
      count.className = 'unread-count';
      count.textContent = String(unread);
      button.append(count);
    }
    button.append(label);
    return button;
  };
  $('directory').append(row('mira', true, false, 3), row('jonas', false, false, 0), row('mira, jonas', true, false, 0));
  $('empty-chats').hidden = true;
}

runScenario(async (page) => {
  const loaded = await within(20000, settle(page.accountsLoaded));
  check('accounts-loaded', loaded !== 'timeout' && loaded.ok, show(loaded));

  for (const row of PAGE) {
    const faults = checkElement(row);
    check(`element-${row[0]}`, faults === '', faults);
  }
  for (const [container, text] of TEXTS) {
    check(`text-${container}-${text.slice(0, 24).toLowerCase().replace(/[^a-z0-9]+/g, '-')}`,
      clean($(container).textContent).includes(text), clean($(container).textContent).slice(0, 200));
  }
  const submits = [...$('account-form').querySelectorAll('button[type="submit"]')].map((b) => `${b.value}:${clean(b.textContent)}`);
  check('sign-in-submits', show(submits) === show(['login:Sign in', 'register:Request access']), show(submits));
  const confirmButtons = [...$('storage-confirm').querySelectorAll('button')].map((b) => `${b.value}:${b.autofocus}`);
  check('confirm-cancel-first', show(confirmButtons) === show(['cancel:true', 'remove:false']), show(confirmButtons));
  const exportButtons = [...$('storage-export').querySelectorAll('button')].map((b) => b.value);
  check('export-buttons', show(exportButtons) === show(['cancel', 'choose']), show(exportButtons));
  const methods = ['storage-export', 'storage-confirm', 'approval-dialog'].map((id) => $(id).querySelector('form').method);
  check('dialog-forms', methods.every((m) => m === 'dialog'), show(methods));
  const sortKeys = [...$('storage-list').querySelectorAll('[data-sort-key]')].map((b) => `${b.dataset.sortKey}:${clean(b.textContent)}`);
  check('sort-buttons', show(sortKeys) === show(['peer:Sender', 'kind:Type', 'createdAt:Received', 'sizeBytes:Size']), show(sortKeys));
  for (const id of ['username', 'friend-username'])
    check(`name-pattern-${id}`, checkNamePattern(id) === 'x ok ok ok x x x', checkNamePattern(id));
  const icons = [...document.querySelectorAll('[data-icon]')].map((s) => `${s.dataset.icon}:${s.querySelector('svg') ? 'svg' : '-'}`);
  check('icons-painted', icons.length === 5 && icons.every((i) => i.endsWith(':svg')), show(icons));

  // Styles the scripts rely on.
  const probe = document.createElement('div');
  document.body.append(probe);
  probe.className = 'hidden';
  probe.style.display = 'block';
  const classHides = !displayed(probe);
  probe.className = 'primary-button';
  probe.hidden = true;
  check('hidden-wins', classHides && !displayed(probe), `${classHides} ${displayed(probe)}`);
  const pendingText = getComputedStyle($('admin-pending'), '::before').content;
  check('empty-list-text', pendingText === '"No pending requests"', pendingText);
  probe.hidden = false;
  probe.style.display = '';
  probe.className = '';
  probe.innerHTML = '<table><tr><th aria-sort="ascending"><button>Size</button></th><th aria-sort="descending"><button>Type</button></th></tr></table>';
  const arrows = [...probe.querySelectorAll('button')].map((b) => getComputedStyle(b, '::after').content);
  check('sort-arrows', show(arrows) === show(['" ↑"', '" ↓"']), show(arrows));
  probe.remove();
  const body = getComputedStyle(document.body);
  check('theme', body.backgroundColor === 'rgb(17, 21, 29)' && body.color === 'rgb(238, 241, 247)' &&
    body.fontSize === '14px' && body.fontFamily.startsWith('"DM Sans", "Segoe UI", sans-serif'),
    `${body.backgroundColor} ${body.color} ${body.fontSize} ${body.fontFamily}`);
  await document.fonts.ready;
  check('font-bundled', document.fonts.check('14px "DM Sans"') &&
    [...document.fonts].some((f) => f.family.replace(/"/g, '') === 'DM Sans' && f.status === 'loaded'),
    [...document.fonts].map((f) => `${f.family} ${f.weight} ${f.status}`).join('; '));

  // The sign-in screen once the start-up check is over.
  await waitFor(() => !$('update-dialog').open, 20000);
  await screenshot('sign-in');

  // The app shell without a session, with a few chat rows and the friends panel open.
  $('login-screen').hidden = true;
  $('app-shell').hidden = false;
  const columns = getComputedStyle($('app-shell')).gridTemplateColumns.split(' ');
  const sidebarWidth = parseFloat(columns[0]);
  const expected = Math.min(306, Math.max(228, window.innerWidth * 0.24));
  check('shell-columns', columns.length === 2 && Math.abs(sidebarWidth - expected) < 1 &&
    Math.abs(sidebarWidth + parseFloat(columns[1]) - window.innerWidth) < 1, `${columns} at ${window.innerWidth}`);
  $('identity').textContent = 'e2e_owner';
  // The letter a signed-in page paints into the own avatar.
  $('self-avatar').textContent = 'E';
  $('presence').textContent = 'Online';
  $('presence').dataset.live = 'true';
  $('open-admin').hidden = false;
  $('open-friends').classList.add('has-requests');
  sampleChats();
  const live = getComputedStyle($('presence')).color;
  check('presence-live-colour', live !== getComputedStyle($('identity')).color, live);
  await screenshot('app-shell');

  $('welcome').hidden = true;
  $('friends-screen').hidden = false;
  $('app-shell').dataset.screen = 'friends-screen';
  // Past the buttons' colour transition.
  await sleep(400);
  const active = getComputedStyle($('open-friends')).backgroundColor;
  const idle = getComputedStyle($('open-group')).backgroundColor;
  check('active-sidebar-button', active !== idle, `${active} ${idle}`);
  for (const [name, state] of [['mira', 'Incoming'], ['jonas', 'Sent']]) {
    const rowElement = document.createElement('div');
    rowElement.className = 'member-row';
    const strong = document.createElement('strong');
    strong.textContent = `${name} · ${state}`;
    rowElement.append(strong);
    for (const action of state === 'Incoming' ? ['Accept', 'Decline'] : ['Cancel']) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'text-button';
      button.textContent = action;
      rowElement.append(button);
    }
    $('friend-requests').append(rowElement);
  }
  $('friend-feedback').textContent = 'Friend request sent.';
  await screenshot('app-shell-friends');

  // A confirmation over the shell.
  $('approval-title').textContent = 'Remove mira?';
  $('approval-info').textContent = 'Direct sharing will stop.';
  $('approval-dialog').showModal();
  check('dialog-opens', $('approval-dialog').open, '');
  await screenshot('dialog');
  $('approval-dialog').close();
});
