// The storage manager in the real page, over items stored through the receive commands. E2E.part
// picks the scenario: "main" (table, filter, selection, limit form, export, removal, gallery),
// "limit" (planted items above a planted limit) or "thumbnails" (200 items, lazy thumbnails).
const GIB = 1073741824;
const CHUNK = 65536;

// Every command the page sends, in order: { name, args, callId, answered }.
const commands = [];
// A command name to a promise: its next call waits for the promise before it reaches the native
// side.
const holds = new Map();
// A command name to a change of its arguments: its next call reaches the native side changed.
const rewrites = new Map();

async function recordCommands() {
  const channel = await window.__brindlecapBridge;
  const forward = channel.invoke;
  channel.replied.connect((callId) => {
    const entry = commands.find((command) => command.callId === callId);
    if (entry) entry.answered = true;
  });
  channel.invoke = function invoke(name, argsJson, callId) {
    const rewrite = rewrites.get(name);
    if (rewrite) {
      rewrites.delete(name);
      argsJson = JSON.stringify(rewrite(JSON.parse(argsJson)));
    }
    commands.push({ name, args: JSON.parse(argsJson), callId, answered: false });
    const hold = holds.get(name);
    if (!hold) return forward.call(channel, name, argsJson, callId);
    holds.delete(name);
    hold.then(() => forward.call(channel, name, argsJson, callId));
  };
}

const sent = (name, since = 0) => commands.slice(since).filter((command) => command.name === name);

function bytesOf(base64) {
  return Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
}

// Stores `bytes` as an item received from `peer`; answers its id.
async function storeItem(page, profile, peer, kind, bytes, caption = '') {
  const id = await page.invoke('receive_begin', { profile, peer, sizeBytes: bytes.length, kind, caption });
  for (let offset = 0; offset < bytes.length; offset += CHUNK)
    await page.invoke('receive_chunk', { profile, id, offset, bytes: bytes.subarray(offset, offset + CHUNK) });
  await page.invoke('receive_finish', { profile, id });
  return id;
}

// Signs in through the form (not remembered); the page binds the profile, named as the user.
async function enter(page) {
  await page.accountsLoaded;
  await recordCommands();
  if (!(await signInWithForm(E2E.username, E2E.password, false)))
    throw new Error(`sign-in failed: ${$('auth-feedback').textContent}`);
  return E2E.username;
}

const ready = () => $('storage-dialog').open && $('storage-status').textContent !== 'Reading local storage…';

async function openManager() {
  $('open-storage').click();
  return waitFor(ready);
}

async function closeManager() {
  $('storage-close').click();
  return waitFor(() => !$('storage-dialog').open);
}

const rows = () => [...$('storage-items').rows];
const rowIds = () => rows().map((row) => row.dataset.id);
const rowOf = (id) => rows().find((row) => row.dataset.id === id);
const box = (id) => $(`copy-${id}`);
const cellText = (row, index) => row.cells[index].textContent;

// Dates as the table shows them: the user's locale, medium date and short time.
const shownDate = (ms) => new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(ms));

// A thumbnail button has loaded once a canvas is its only content.
const thumbLoaded = (row) => {
  const thumb = row.querySelector('.storage-thumb');
  return !!thumb && thumb.childElementCount === 1 && thumb.firstElementChild.tagName === 'CANVAS';
};
// The bounding box of a row's thumbnail meets the list's (edges touching count, as for the
// list's IntersectionObserver).
function inList(row) {
  const thumb = row.querySelector('.storage-thumb');
  const a = thumb.getBoundingClientRect();
  const b = $('storage-list').getBoundingClientRect();
  return a.top <= b.bottom && a.bottom >= b.top && a.left <= b.right && a.right >= b.left;
}

// Every text the status line showed.
const statusHistory = [];
function watchStatus() {
  new MutationObserver(() => statusHistory.push($('storage-status').textContent)).observe($('storage-status'), {
    childList: true,
    characterData: true,
    subtree: true,
  });
}

const status = () => $('storage-status').textContent;
const sortButton = (key) => $('storage-list').querySelector(`[data-sort-key="${key}"]`);
const sortMarks = () =>
  [...$('storage-list').querySelectorAll('th[aria-sort]')]
    .map((th) => `${th.querySelector('.sort-button').dataset.sortKey}:${th.getAttribute('aria-sort')}`)
    .join(' ');
const saveLimit = () => $('storage-limit').requestSubmit($('storage-limit').querySelector('button[type="submit"]'));
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const ordered = (values, compare) => values.every((v, i) => i === 0 || compare(values[i - 1], v) <= 0);

async function mainScenario(page) {
  const profile = await enter(page);
  watchStatus();
  const files = Object.fromEntries(Object.entries(E2E.files).map(([name, text]) => [name, bytesOf(text)]));
  const quota = $('storage-quota');
  const auto = $('storage-auto');
  const meter = $('storage-meter');

  // A profile without received files.
  if (!check('opens', await openManager(), status())) return;
  check('owner', $('storage-owner').textContent === profile, $('storage-owner').textContent);
  check('empty-text', !$('storage-empty').hidden && $('storage-empty').textContent === 'No received files on this PC yet.',
    $('storage-empty').textContent);
  check('empty-select-all-disabled', $('storage-all').disabled);
  check('empty-usage', $('storage-total').textContent === '0 bytes used · No limit' && meter.hidden,
    $('storage-total').textContent);
  check('empty-actions-disabled', $('storage-download').disabled && $('storage-remove').disabled);

  // The form refuses what is not a whole number of GiB in range, before any command.
  for (const value of ['0', '1.5', '8388608']) {
    const since = commands.length;
    typeInto(quota, value);
    const autoDisabled = auto.disabled;
    saveLimit();
    await sleep(300);
    check(`quota-refuses-${value}`, sent('set_storage_quota', since).length === 0 && !quota.validity.valid && autoDisabled,
      show({ sent: sent('set_storage_quota', since), valid: quota.validity.valid, autoDisabled }));
  }
  typeInto(quota, '5');
  check('auto-delete-enabled-with-limit', !auto.disabled);
  auto.click();
  let since = commands.length;
  // While the limit is being saved the manager cannot be closed, so it never reopens on the
  // limit from before.
  let releaseQuota;
  holds.set('set_storage_quota', new Promise((resolve) => (releaseQuota = resolve)));
  saveLimit();
  await waitFor(() => sent('set_storage_quota', since).length === 1);
  $('storage-close').click();
  const quotaEscape = new Event('cancel', { cancelable: true });
  $('storage-dialog').dispatchEvent(quotaEscape);
  check('quota-save-keeps-the-dialog-open', $('storage-dialog').open && $('storage-close').disabled &&
    quotaEscape.defaultPrevented, `${$('storage-dialog').open} ${$('storage-close').disabled} ${quotaEscape.defaultPrevented}`);
  releaseQuota();
  await waitFor(() => status() === 'Limit saved · Auto-delete on');
  const saved = sent('set_storage_quota', since);
  check('limit-saved', status() === 'Limit saved · Auto-delete on' && saved.length === 1 &&
    same(saved[0].args, { profile, quotaBytes: 5 * GIB, autoDelete: true }), `${status()} ${show(saved)}`);
  check('limit-shown', !$('storage-close').disabled && quota.value === '5' && auto.checked && $('storage-total').textContent === '0 bytes used of 5.0 GB' &&
    !meter.hidden && meter.max === 5 * GIB, `${quota.value} ${auto.checked} ${$('storage-total').textContent}`);
  typeInto(quota, '');
  check('empty-limit-turns-auto-delete-off', !auto.checked && auto.disabled);
  since = commands.length;
  saveLimit();
  await waitFor(() => status() === 'Limit removed.');
  const removedLimit = sent('set_storage_quota', since);
  check('limit-removed', status() === 'Limit removed.' && removedLimit.length === 1 &&
    same(removedLimit[0].args, { profile, quotaBytes: null, autoDelete: false }), `${status()} ${show(removedLimit)}`);
  check('no-limit-shown', $('storage-total').textContent === '0 bytes used · No limit' && meter.hidden && quota.value === '');
  await closeManager();

  // Received items from four senders.
  const ids = {};
  const store = async (name, peer, kind, file, caption = '') => {
    ids[name] = await storeItem(page, profile, peer, kind, files[file], caption);
    await sleep(3);
  };
  await store('alicePicture', 'e2e_alice', 'image', 'png1', 'Harbour at dusk');
  await store('aliceGif', 'e2e_alice', 'gif', 'gif');
  await store('aliceNotes', 'e2e_alice', 'file', 'txt', 'Notes for the trip');
  await store('bobPicture', 'e2e_bob', 'image', 'png2');
  await store('bobMovie', 'e2e_bob', 'video', 'mp4', 'First steps');
  await store('bobPoster', 'e2e_bob', 'image', 'png3');
  await store('carolPicture', 'e2e_carol', 'image', 'png1');
  await store('davePicture', 'e2e_dave', 'image', 'png3');
  await store('erinPicture', 'e2e_erin', 'image', 'png2');
  await store('erinPoster', 'e2e_erin', 'image', 'png1');
  const summary = await page.invoke('storage_summary', { profile });
  const item = Object.fromEntries(summary.items.map((entry) => [entry.id, entry]));
  const sizes = () => rowIds().map((id) => item[id].sizeBytes);

  // The table: largest first, one row per item with its cells.
  if (!check('reopens', await openManager(), status())) return;
  check('rows', rows().length === 10, rows().length);
  check('sorted-by-size', ordered(sizes(), (a, b) => b - a) && sortMarks() === 'sizeBytes:descending',
    `${show(sizes())} ${sortMarks()}`);
  const notes = item[ids.aliceNotes];
  const notesRow = rowOf(ids.aliceNotes);
  check('row-checkbox-name',
    box(ids.aliceNotes).getAttribute('aria-label') === `Select file from e2e_alice · ${shownDate(notes.createdAt)}`,
    box(ids.aliceNotes).getAttribute('aria-label'));
  check('file-row', [...notesRow.cells].map((cell) => cell.textContent).join('|') ===
    `|File|e2e_alice|File|Notes for the trip|${shownDate(notes.createdAt)}|${notes.sizeBytes} bytes` &&
    notesRow.querySelector('.storage-message').title === 'Notes for the trip' &&
    notesRow.querySelector('span.storage-thumb') !== null,
    [...notesRow.cells].map((cell) => cell.textContent).join('|'));
  const movieRow = rowOf(ids.bobMovie);
  const movieThumb = movieRow.querySelector('button.storage-thumb');
  check('video-row', cellText(movieRow, 3) === 'Video' && cellText(movieRow, 4) === 'First steps' &&
    movieThumb.hasAttribute('data-video') && movieThumb.getAttribute('aria-label') === 'View video from e2e_bob' &&
    movieThumb.title === 'View video from e2e_bob' &&
    movieRow.querySelector('.storage-peer').title === 'Show only files from e2e_bob',
    movieRow.textContent);
  const gifRow = rowOf(ids.aliceGif);
  check('gif-row', cellText(gifRow, 3) === 'GIF' && cellText(gifRow, 4) === '—' &&
    !gifRow.querySelector('.storage-message').title && !gifRow.querySelector('.storage-thumb').hasAttribute('data-video'),
    gifRow.textContent);
  check('image-row', cellText(rowOf(ids.bobPicture), 3) === 'Image');

  // Sorting by each column; names in the user's language order.
  const peers = () => rowIds().map((id) => item[id].peer);
  const collate = new Intl.Collator().compare;
  sortButton('peer').click();
  check('sort-sender-ascending', sortMarks() === 'peer:ascending' && ordered(peers(), collate), `${sortMarks()} ${peers()}`);
  sortButton('peer').click();
  check('sort-sender-descending', sortMarks() === 'peer:descending' && ordered(peers(), (a, b) => collate(b, a)),
    `${sortMarks()} ${peers()}`);
  sortButton('createdAt').click();
  const times = rowIds().map((id) => item[id].createdAt);
  check('sort-received-descending', sortMarks() === 'createdAt:descending' && ordered(times, (a, b) => b - a),
    `${sortMarks()} ${times}`);
  sortButton('kind').click();
  const kinds = rowIds().map((id) => item[id].kind);
  check('sort-type-ascending', sortMarks() === 'kind:ascending' && ordered(kinds, collate), `${sortMarks()} ${kinds}`);
  sortButton('sizeBytes').click();
  check('sort-size-again', sortMarks() === 'sizeBytes:descending' && ordered(sizes(), (a, b) => b - a), sortMarks());

  await waitFor(() => rows().filter(inList).every((row) => thumbLoaded(row) || row.querySelector('span.storage-thumb')));
  await screenshot('storage-manager-table');

  // A sender's name filters while nothing is selected.
  rowOf(ids.alicePicture).querySelector('.storage-peer').click();
  check('sender-filters', !$('storage-filter').hidden && $('storage-reset').textContent === 'e2e_alice ×' &&
    $('storage-filter-count').textContent === '3 files' && rows().length === 3 && peers().every((p) => p === 'e2e_alice') &&
    document.activeElement === $('storage-reset'),
    `${$('storage-reset').textContent} ${$('storage-filter-count').textContent} ${rows().length}`);
  $('storage-reset').click();
  check('filter-cleared', $('storage-filter').hidden && rows().length === 10);

  // With a selection the name is part of its row.
  const sizeText = (...names) => page.formatSize(names.reduce((sum, name) => sum + item[ids[name]].sizeBytes, 0));
  box(ids.bobPicture).click();
  check('row-selected', box(ids.bobPicture).checked && $('storage-items').classList.contains('selecting') &&
    rowOf(ids.bobPicture).classList.contains('is-selected') &&
    $('storage-selected').textContent === `1 selected · ${sizeText('bobPicture')}` &&
    !$('storage-download').disabled && !$('storage-remove').disabled && $('storage-all').indeterminate &&
    !$('storage-all').checked, $('storage-selected').textContent);
  rowOf(ids.bobPicture).scrollIntoView({ block: 'nearest' });
  await screenshot('storage-manager-selection');
  rowOf(ids.alicePicture).querySelector('.storage-peer').click();
  check('sender-click-with-selection-toggles-row', $('storage-filter').hidden && rows().length === 10 &&
    box(ids.alicePicture).checked && $('storage-selected').textContent === `2 selected · ${sizeText('bobPicture', 'alicePicture')}`,
    $('storage-selected').textContent);
  rowOf(ids.alicePicture).cells[5].click();
  check('row-click-with-selection-toggles', !box(ids.alicePicture).checked);
  sortButton('peer').click();
  check('selection-survives-sort', box(ids.bobPicture).checked && rowOf(ids.bobPicture).classList.contains('is-selected') &&
    $('storage-selected').textContent.startsWith('1 selected'));
  sortButton('sizeBytes').click();
  box(ids.bobPicture).click();
  check('selection-cleared', $('storage-selected').textContent === '' && !$('storage-items').classList.contains('selecting') &&
    $('storage-download').disabled && $('storage-remove').disabled);
  // Without one, only the box's own cell toggles the row.
  rowOf(ids.davePicture).cells[5].click();
  const afterOutside = box(ids.davePicture).checked;
  rowOf(ids.davePicture).cells[0].click();
  check('row-click-without-selection', !afterOutside && box(ids.davePicture).checked);
  rowOf(ids.davePicture).cells[0].click();
  $('storage-all').click();
  check('select-all', rowIds().every((id) => box(id).checked) && $('storage-all').checked && !$('storage-all').indeterminate &&
    $('storage-selected').textContent.startsWith('10 selected · '), $('storage-selected').textContent);
  $('storage-all').closest('th').click();
  check('select-all-from-its-cell', rowIds().every((id) => !box(id).checked) && !$('storage-all').checked &&
    $('storage-selected').textContent === '');

  // A reload that fails leaves nothing of the earlier read on screen: no rows, no selection, no
  // usage, no limit.
  box(ids.bobPicture).click();
  typeInto(quota, '7');
  since = commands.length;
  rewrites.set('storage_summary', (args) => ({ ...args, profile: 'e2e_nobody' }));
  saveLimit();
  await waitFor(() => status() === 'Could not read local storage. Close and reopen to try again.');
  check('failed-reload-shows-nothing-old', sent('set_storage_quota', since).length === 1 && rows().length === 0 &&
    $('storage-selected').textContent === '' && !$('storage-items').classList.contains('selecting') &&
    $('storage-total').textContent === '' && meter.hidden && quota.value === '' && !auto.checked &&
    $('storage-empty').hidden && $('storage-all').disabled && !$('storage-all').checked && !$('storage-all').indeterminate &&
    $('storage-download').disabled && $('storage-remove').disabled && !$('storage-close').disabled,
  show({ rows: rows().length, selected: $('storage-selected').textContent, total: $('storage-total').textContent,
    quota: quota.value, meter: meter.hidden }));
  await closeManager();
  await openManager();
  check('reopen-after-failed-reload', rows().length === 10 && $('storage-selected').textContent === '' &&
    $('storage-total').textContent.endsWith(' of 7.0 GB') && quota.value === '7', `${rows().length} ${$('storage-total').textContent}`);
  typeInto(quota, '');
  saveLimit();
  await waitFor(() => status() === 'Limit removed.');

  // An answer to a summary of an earlier opening changes nothing.
  await closeManager();
  let release;
  holds.set('storage_summary', new Promise((resolve) => (release = resolve)));
  since = commands.length;
  $('open-storage').click();
  await sleep(200);
  check('summary-pending', status() === 'Reading local storage…' && $('storage-quota').disabled, status());
  await closeManager();
  check('reopens-while-pending', (await openManager()) && rows().length === 10, rows().length);
  await page.invoke('remove_received', { profile, id: ids.carolPicture });
  const held = sent('storage_summary', since)[0];
  release();
  await waitFor(() => held.answered);
  await sleep(300);
  check('old-summary-ignored', held.answered && rows().length === 10 && !!rowOf(ids.carolPicture) && status() === '',
    `${rows().length} ${status()}`);
  await closeManager();
  await openManager();
  check('reload-shows-current', rows().length === 9 && !rowOf(ids.carolPicture), rows().length);

  // Removing the last file of the filtered sender drops the filter.
  rowOf(ids.davePicture).querySelector('.storage-peer').click();
  check('filter-one-file', $('storage-filter-count').textContent === '1 file' && rows().length === 1);
  box(ids.davePicture).click();
  since = commands.length;
  $('storage-remove').click();
  await waitFor(() => $('storage-confirm').open);
  check('confirm-one', $('storage-question').textContent === 'Delete this local copy?' &&
    document.activeElement === $('storage-confirm').querySelector('button[value="cancel"]'), $('storage-question').textContent);
  // While copies are being removed the manager cannot be closed.
  let releaseRemoval;
  holds.set('remove_received', new Promise((resolve) => (releaseRemoval = resolve)));
  $('storage-confirm').querySelector('button[value="remove"]').click();
  await waitFor(() => sent('remove_received', since).length === 1);
  $('storage-close').click();
  const removalEscape = new Event('cancel', { cancelable: true });
  $('storage-dialog').dispatchEvent(removalEscape);
  check('removal-keeps-the-dialog-open', $('storage-dialog').open && $('storage-close').disabled &&
    removalEscape.defaultPrevented, `${$('storage-dialog').open} ${$('storage-close').disabled}`);
  releaseRemoval();
  await waitFor(() => status() === 'Selected local copies removed.');
  check('removal-drops-filter', status() === 'Selected local copies removed.' && $('storage-filter').hidden &&
    rows().length === 8 && !rowOf(ids.davePicture) &&
    same(sent('remove_received', since).map((c) => c.args), [{ profile, id: ids.davePicture }]),
    `${status()} ${rows().length} ${show(sent('remove_received', since))}`);
  check('removal-status-steps', statusHistory.includes('Deleting local copies…') && !$('storage-close').disabled);

  // Removal stops at the first copy that cannot be deleted (here one gone behind its back).
  const erin = rowIds().filter((id) => item[id].peer === 'e2e_erin');
  await page.invoke('remove_received', { profile, id: erin[1] });
  box(erin[0]).click();
  box(erin[1]).click();
  since = commands.length;
  $('storage-remove').click();
  await waitFor(() => $('storage-confirm').open);
  check('confirm-two', $('storage-question').textContent === 'Delete 2 local copies?', $('storage-question').textContent);
  $('storage-confirm').querySelector('button[value="remove"]').click();
  await waitFor(() => status().startsWith('Removed '));
  check('removal-stops-at-error', status() === 'Removed 1 of 2 copies. Cleanup stopped after a storage error.' &&
    same(sent('remove_received', since).map((c) => c.args.id), erin) && rows().length === 6 &&
    !rowOf(erin[0]) && !rowOf(erin[1]) && $('storage-selected').textContent === '',
    `${status()} ${rows().length} ${show(sent('remove_received', since))}`);

  // A confirmation answered with Cancel removes nothing.
  box(ids.alicePicture).click();
  box(ids.bobPoster).click();
  since = commands.length;
  $('storage-remove').click();
  await waitFor(() => $('storage-confirm').open);
  $('storage-confirm').querySelector('button[value="cancel"]').click();
  await waitFor(() => !$('storage-confirm').open);
  await sleep(200);
  check('confirm-cancel-keeps', rows().length === 6 && box(ids.alicePicture).checked && box(ids.bobPoster).checked &&
    sent('remove_received', since).length === 0);
  box(ids.alicePicture).click();
  box(ids.bobPoster).click();

  // An export cancelled in the folder picker keeps the selection and says nothing; while the
  // batch runs the manager cannot be closed, not even with Escape.
  box(ids.aliceNotes).click();
  box(ids.bobPicture).click();
  const exportIds = rowIds().filter((id) => id === ids.aliceNotes || id === ids.bobPicture);
  $('storage-download').click();
  await waitFor(() => $('storage-export').open);
  check('export-summary', $('export-summary').textContent === `2 files · ${sizeText('aliceNotes', 'bobPicture')}` &&
    !$('export-cleanup').checked, $('export-summary').textContent);
  let releaseExport;
  holds.set('export_received_batch', new Promise((resolve) => (releaseExport = resolve)));
  since = commands.length;
  $('storage-export').querySelector('button[value="choose"]').click();
  await waitFor(() => sent('export_received_batch', since).length === 1);
  const escape = new Event('cancel', { cancelable: true });
  $('storage-dialog').dispatchEvent(escape);
  check('export-locks-the-dialog', status() === 'Choose a folder to save and verify your files…' &&
    $('storage-close').disabled && escape.defaultPrevented && $('storage-download').disabled && $('storage-dialog').open,
    `${status()} ${$('storage-close').disabled} ${escape.defaultPrevented}`);
  releaseExport();
  await waitFor(() => sent('export_received_batch', since)[0].answered);
  await waitFor(() => !$('storage-remove').disabled);
  const laterEscape = new Event('cancel', { cancelable: true });
  $('storage-dialog').dispatchEvent(laterEscape);
  check('export-cancelled', status() === '' && box(ids.aliceNotes).checked && box(ids.bobPicture).checked &&
    $('storage-selected').textContent.startsWith('2 selected') && rows().length === 6 && !$('storage-close').disabled &&
    !laterEscape.defaultPrevented, `${status()} ${$('storage-selected').textContent}`);

  // A folder inside the storage: the native sentence follows the count.
  $('storage-download').click();
  await waitFor(() => $('storage-export').open);
  $('storage-export').querySelector('button[value="choose"]').click();
  await waitFor(() => status().startsWith('Saved '));
  check('export-error-shown', status() === 'Saved 0 of 2. Choose a folder outside Brindlecap storage.' &&
    rows().length === 6 && box(ids.aliceNotes).checked && box(ids.bobPicture).checked, status());

  // An export that deletes the local copies after verifying them.
  $('storage-download').click();
  await waitFor(() => $('storage-export').open);
  check('export-cleanup-unchecked-again', !$('export-cleanup').checked);
  $('export-cleanup').click();
  since = commands.length;
  $('storage-export').querySelector('button[value="choose"]').click();
  await waitFor(() => status() === 'Saved 2 of 2. Local copies removed: 2.', 20000);
  const exported = sent('export_received_batch', since);
  check('export-removes', status() === 'Saved 2 of 2. Local copies removed: 2.' && exported.length === 1 &&
    same(exported[0].args, { profile, ids: exportIds, removeAfter: true }) && rows().length === 4 &&
    !rowOf(ids.aliceNotes) && !rowOf(ids.bobPicture) && $('storage-selected').textContent === '',
    `${status()} ${show(exported)} ${rows().length}`);

  // The gallery over the four media left, in table order.
  const media = rowIds();
  const stageId = () => {
    const element = $('viewer-stage').querySelector('img, video');
    const source = element ? `${element.getAttribute('src') || ''} ${element.dataset.previewSrc || ''}` : '';
    return media.find((id) => source.includes(id)) || '';
  };
  const counter = () => $('viewer-counter').textContent;
  rowOf(media[0]).querySelector('button.storage-thumb').click();
  await waitFor(() => $('media-viewer').open && stageId() === media[0]);
  const first = item[media[0]];
  check('gallery-opens', !$('storage-actions').hidden &&
    $('storage-current').textContent === `${first.peer} · ${shownDate(first.createdAt)}` &&
    $('storage-pick').textContent === 'Select' && $('storage-pick').getAttribute('aria-pressed') === 'false' &&
    counter() === '1 / 4', `${$('storage-current').textContent} ${counter()}`);
  await sleep(500);
  const caption = $('viewer-caption');
  const header = caption.parentElement.getBoundingClientRect();
  check('gallery-header-one-line', caption.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(caption).fontSize) &&
    header.right - $('viewer-close').getBoundingClientRect().right < 24,
  `${caption.getBoundingClientRect().height} ${header.right} ${$('viewer-close').getBoundingClientRect().right}`);
  await screenshot('storage-manager-gallery');
  $('storage-pick').click();
  check('gallery-selects', $('storage-pick').textContent === '✓ Selected' &&
    $('storage-pick').getAttribute('aria-pressed') === 'true' && box(media[0]).checked);
  $('storage-pick').click();
  check('gallery-unselects', $('storage-pick').textContent === 'Select' && !box(media[0]).checked);

  $('viewer-next').click();
  await waitFor(() => stageId() === media[1]);
  since = commands.length;
  $('storage-delete').dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 2 }));
  await sleep(200);
  check('gallery-ignores-second-click', sent('remove_received', since).length === 0);
  let releaseDelete;
  holds.set('remove_received', new Promise((resolve) => (releaseDelete = resolve)));
  $('storage-delete').click();
  await waitFor(() => sent('remove_received', since).length === 1);
  check('gallery-delete-locks-the-manager', $('storage-close').disabled, '');
  releaseDelete();
  await waitFor(() => !rowOf(media[1]) && !$('storage-delete').disabled);
  check('gallery-delete-shows-next-in-place', stageId() === media[2] && counter() === '2 / 3' &&
    status() === 'Local copy deleted.' && rows().length === 3 &&
    same(sent('remove_received', since).map((c) => c.args.id), [media[1]]), `${stageId()} ${counter()} ${status()}`);
  $('viewer-next').click();
  await waitFor(() => stageId() === media[3]);
  $('storage-delete').click();
  await waitFor(() => !rowOf(media[3]) && !$('storage-delete').disabled);
  check('gallery-delete-last-shows-previous', stageId() === media[2] && counter() === '2 / 2' && rows().length === 2,
    `${stageId()} ${counter()}`);
  $('storage-delete').click();
  await waitFor(() => !rowOf(media[2]) && !$('storage-delete').disabled);
  check('gallery-one-left', stageId() === media[0] && counter() === '1 / 1', `${stageId()} ${counter()}`);
  $('storage-delete').click();
  await waitFor(() => !$('media-viewer').open);
  check('gallery-closes-on-the-only-one', !$('media-viewer').open && rows().length === 0 && !$('storage-empty').hidden &&
    $('storage-total').textContent === '0 bytes used · No limit', `${rows().length} ${$('storage-total').textContent}`);
  await closeManager();
}

// Items planted above a planted limit of 2 GiB with auto-delete.
async function limitScenario(page) {
  const profile = await enter(page);
  const quota = $('storage-quota');
  const auto = $('storage-auto');
  const meter = $('storage-meter');
  if (!check('opens', await openManager(), status())) return;
  check('above-limit-usage', $('storage-total').textContent === '3.0 GB used of 2.0 GB', $('storage-total').textContent);
  check('meter-full', !meter.hidden && meter.max === 2 * GIB && Number(meter.getAttribute('value')) === 3 * GIB &&
    meter.value === meter.max, `${meter.hidden} ${meter.max} ${meter.getAttribute('value')}`);
  check('above-limit-status', status() ===
    'Above the limit. The next eligible media transfer will try to free space. You can also remove copies now.', status());
  check('limit-field', quota.value === '2' && auto.checked && !auto.disabled, `${quota.value} ${auto.checked}`);
  // The help mark's tooltip shows while the mark has the keyboard focus.
  const help = $('storage-auto-hint').previousElementSibling;
  help.focus();
  check('tooltip-on-focus', getComputedStyle($('storage-auto-hint')).display !== 'none' &&
    getComputedStyle($('storage-hint')).display === 'none');
  await screenshot('storage-manager-above-limit');
  help.blur();

  // Without auto-delete the stored files do not fit under the limit.
  auto.click();
  let since = commands.length;
  saveLimit();
  await waitFor(() => status() === 'Could not save this limit. Check current usage and active transfers.');
  const refused = sent('set_storage_quota', since);
  check('limit-refused', status() === 'Could not save this limit. Check current usage and active transfers.' &&
    refused.length === 1 && same(refused[0].args, { profile, quotaBytes: 2 * GIB, autoDelete: false }) && !quota.disabled,
    `${status()} ${show(refused)}`);

  typeInto(quota, '');
  check('empty-limit-turns-auto-delete-off', !auto.checked && auto.disabled);
  since = commands.length;
  saveLimit();
  await waitFor(() => status() === 'Limit removed.');
  const removed = sent('set_storage_quota', since);
  check('limit-removed', status() === 'Limit removed.' && removed.length === 1 &&
    same(removed[0].args, { profile, quotaBytes: null, autoDelete: false }), `${status()} ${show(removed)}`);
  check('no-limit-usage', $('storage-total').textContent === '3.0 GB used · No limit' && meter.hidden,
    $('storage-total').textContent);
  await closeManager();
}

// 200 pictures (and one whose content is not its kind): only rows in view load their
// thumbnails.
async function thumbnailsScenario(page) {
  const profile = await enter(page);
  performance.setResourceTimingBufferSize(2000);
  performance.clearResourceTimings();
  const picture = bytesOf(E2E.files.png1);
  // The largest item, so it comes first: a PNG claimed as a GIF, which the receipt host refuses.
  const broken = await storeItem(page, profile, 'e2e_bob', 'gif', bytesOf(E2E.files.png2));
  for (let i = 0; i < 200; i++) await storeItem(page, profile, 'e2e_alice', 'image', picture, `picture ${i}`);
  if (!check('opens', await openManager(), status())) return;
  check('rows', rows().length === 201, rows().length);

  const receipt = window.__brindlecapHosts.receipt;
  const requested = () =>
    new Set(performance.getEntriesByType('resource').filter((e) => e.name.startsWith(receipt)).map((e) => e.name.split('/').pop()));
  const settled = (row) => thumbLoaded(row) || row.querySelector('.storage-thumb').textContent === 'View';
  await waitFor(() => rows().filter(inList).every(settled), 20000);
  await sleep(1000);
  const inView = rows().filter(inList).map((row) => row.dataset.id);
  const loaded = rows().filter(thumbLoaded).map((row) => row.dataset.id);
  const asked = [...requested()];
  check('failed-thumbnail-reads-view', rowIds()[0] === broken && rows()[0].querySelector('.storage-thumb').textContent === 'View',
    rows()[0].querySelector('.storage-thumb').textContent);
  check('only-rows-in-view-load', inView.length > 1 && inView.length < 30 && loaded.length === inView.length - 1 &&
    loaded.every((id) => inView.includes(id) && asked.includes(id)) && asked.every((id) => inView.includes(id)),
    show({ inView: inView.length, loaded: loaded.length, asked: asked.length }));

  const list = $('storage-list');
  list.scrollTop = list.scrollHeight;
  const last = rows()[200];
  await waitFor(() => thumbLoaded(last), 20000);
  await sleep(500);
  const nowAsked = requested();
  check('scrolled-rows-load', thumbLoaded(last) && !thumbLoaded(rows()[100]) && !nowAsked.has(rows()[100].dataset.id) &&
    nowAsked.size < 60, show({ asked: nowAsked.size }));
  await closeManager();
}

runScenario({ main: mainScenario, limit: limitScenario, thumbnails: thumbnailsScenario }[E2E.part]);
