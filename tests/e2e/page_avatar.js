// Profile pictures against the service, signed in through the page's own form: E2E.phase "edit"
// picks, crops, uploads and removes the own picture; "view" shows a friend's picture (E2E.friend)
// in the chat list and caches it; "restart" (the same home again, the session restored) takes it
// from the cache, ignores a wrong cached copy, refuses an oversized body and evicts the oldest of
// 65 cached pictures.
const base = `https://${E2E.serviceHost}/v1/`;
const realFetch = window.fetch.bind(window);
const pictureBytes = 49152;

// The page's picture requests pass through here: downloads are counted, `answerPicture` may
// stand in for the service, and uploads may be refused.
let downloads = 0;
let answerPicture = null;
let refuseUploads = false;
window.fetch = (input, init) => {
  const url = String(input instanceof Request ? input.url : input);
  if (url.startsWith(`${base}avatar/`)) {
    downloads++;
    if (answerPicture) return answerPicture(url, init);
  }
  if (url === `${base}avatar` && refuseUploads)
    return Promise.resolve(new Response('', { status: 503 }));
  return realFetch(input, init);
};

function service(path, token) {
  return realFetch(`${base}${path}`, { headers: { Authorization: `Bearer ${token}` }, cache: 'no-store' });
}

async function avatarsOf(token) {
  return (await (await service('members', token)).json()).avatars || {};
}

// The signed-in page's token, as "Remember me" saved it.
const savedToken = (page) => page.invoke('load_session', {});

async function hex(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return [...digest].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// The RGB bytes of a canvas.
function canvasRgb(canvas) {
  const rgba = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  const rgb = new Uint8Array((rgba.length / 4) * 3);
  for (let i = 0, o = 0; i < rgba.length; i += 4, o += 3) rgb.set([rgba[i], rgba[i + 1], rgba[i + 2]], o);
  return rgb;
}

const pixel = (rgb, x, y) => [...rgb.subarray((y * 128 + x) * 3, (y * 128 + x) * 3 + 3)];
const isYellow = ([r, g, b]) => r > 200 && g > 150 && b < 80;
const isBlue = ([r, g, b]) => r < 100 && b > 150;
const isWhite = ([r, g, b]) => r > 240 && g > 240 && b > 240;
const isBlack = ([r, g, b]) => r === 0 && g === 0 && b === 0;

// A sender's picture beside a post, as the conversation draws it.
function postAvatar(name, accounts) {
  const span = document.createElement('span');
  span.className = 'avatar post-avatar';
  span.setAttribute('aria-hidden', 'true');
  $('direct-feed').append(span);
  accounts.paintAvatar(span, name);
  return span;
}

const pictureOf = (element) => element.querySelector('canvas.avatar-picture');

// The cache as the page keeps it, opened beside the page's own connection.
function openCache() {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open('brindlecap-avatars', 1);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function inStore(db, mode, work) {
  return new Promise((resolve, reject) => {
    const transaction = db.transaction('pictures', mode);
    const request = work(transaction.objectStore('pictures'));
    transaction.oncomplete = () => resolve(request ? request.result : undefined);
    transaction.onerror = () => reject(transaction.error);
  });
}

async function cacheKey(owner, name) {
  const encode = (text) => new TextEncoder().encode(text);
  const scope = await hex(encode(JSON.stringify([base, owner])));
  return [scope, await hex(encode(`${scope}:${name}`))];
}

// waitFor for a predicate that answers a promise.
async function eventually(predicate, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    let value;
    try {
      value = await predicate();
    } catch (e) {
      value = false;
    }
    if (value) return value;
    if (Date.now() > end) return false;
    await sleep(50);
  }
}

const click = (id) => $(id).click();
const pickAnswered = () => waitFor(() => !$('avatar-choose').disabled, 20000);

async function editPhase(page) {
  const letter = E2E.username[0].toUpperCase();
  check('signed-in', await signInWithForm(E2E.username, E2E.password));
  const token = await savedToken(page);
  // The first account reload binds the pictures.
  check('picture-buttons-enabled', await waitFor(() => !$('identity').disabled && !$('self-avatar').disabled));
  check('own-letter', $('self-avatar').textContent === letter, $('self-avatar').textContent);

  click('self-avatar');
  check('editor-opens', $('avatar-dialog').open);
  check('preview-letter', $('avatar-preview').textContent === letter);
  check('remove-disabled-without-picture', $('avatar-remove').disabled && $('avatar-save').disabled);

  // 1: the picker is cancelled.
  click('avatar-choose');
  check('choose-busy', $('avatar-choose').disabled && $('avatar-cancel').disabled);
  await pickAnswered();
  check('cancel-changes-nothing',
    $('avatar-adjust').hidden && $('avatar-feedback').textContent === '' && $('avatar-save').disabled);

  // 2: a file the native side refuses.
  click('avatar-choose');
  await pickAnswered();
  check('bad-pick-text',
    $('avatar-feedback').textContent === 'Choose a PNG or JPEG up to 16 MiB and 16 megapixels.',
    $('avatar-feedback').textContent);

  // 3: the PNG.
  click('avatar-choose');
  await pickAnswered();
  const crop = $('avatar-preview').querySelector('canvas');
  check('picked-shows-crop',
    !!crop && !$('avatar-adjust').hidden && !$('avatar-zoom').disabled && !$('avatar-save').disabled &&
      $('avatar-feedback').textContent === '',
    $('avatar-feedback').textContent);
  if (!crop) return;
  check('crop-canvas-reachable',
    crop.tabIndex === 0 && crop.getAttribute('aria-label') === 'Reposition picture with arrow keys or drag');
  // The content of an image is hidden from assistive technology: while it holds the canvas the
  // preview is a group.
  check('crop-canvas-not-inside-an-image', crop.parentElement.closest('[role="img"]') === null &&
    $('avatar-preview').getAttribute('role') === 'group' &&
    $('avatar-preview').getAttribute('aria-label') === 'Profile picture preview',
  $('avatar-preview').getAttribute('role'));
  // Zoom 1 on 480 × 320: the crop spans x 80..400, so its left edge shows the yellow stripe
  // (x < 140) and its centre the white box.
  let rgb = canvasRgb(crop);
  check('crop-at-zoom-1', isYellow(pixel(rgb, 10, 64)) && isWhite(pixel(rgb, 64, 64)),
    show([pixel(rgb, 10, 64), pixel(rgb, 64, 64)]));
  typeInto($('avatar-zoom'), '2');
  rgb = canvasRgb(crop);
  check('zoom-redraws', isBlue(pixel(rgb, 10, 64)) && isWhite(pixel(rgb, 64, 64)), show(pixel(rgb, 10, 64)));
  // Four Shift+ArrowRight at side 160 move the picture right by 80 source pixels: the stripe's
  // edge comes back in.
  crop.focus();
  for (let i = 0; i < 4; i++)
    crop.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', shiftKey: true, bubbles: true }));
  rgb = canvasRgb(crop);
  check('arrow-keys-move', isYellow(pixel(rgb, 2, 64)), show(pixel(rgb, 2, 64)));
  // A drag to the left across the canvas's displayed width moves by one crop side: the crop
  // then spans x 240..400, its left edge on the white box.
  const box = crop.getBoundingClientRect();
  const at = (type, x, buttons) => new PointerEvent(type, {
    pointerId: 1, pointerType: 'mouse', isPrimary: true, button: type === 'pointermove' ? -1 : 0,
    buttons, clientX: x, clientY: box.top + box.height / 2, bubbles: true,
  });
  crop.dispatchEvent(at('pointerdown', box.right - 1, 1));
  crop.dispatchEvent(at('pointermove', box.left - 1, 1));
  crop.dispatchEvent(at('pointerup', box.left - 1, 0));
  rgb = canvasRgb(crop);
  check('drag-moves', isWhite(pixel(rgb, 2, 64)) && isBlue(pixel(rgb, 120, 64)),
    show([pixel(rgb, 2, 64), pixel(rgb, 120, 64)]));

  click('avatar-center');
  rgb = canvasRgb(crop);
  check('reset-centres',
    $('avatar-zoom').value === '1' && isYellow(pixel(rgb, 10, 64)) && isWhite(pixel(rgb, 64, 64)));
  typeInto($('avatar-zoom'), '1.25');
  crop.focus();
  await screenshot('avatar-editor');
  click('avatar-center');

  click('avatar-save');
  check('saving-text', $('avatar-feedback').textContent === 'Saving…' && $('avatar-save').disabled);
  await waitFor(() => !$('avatar-dialog').open);
  check('preview-an-image-again', $('avatar-preview').getAttribute('role') === 'img' &&
    !$('avatar-preview').querySelector('canvas.avatar-crop'), $('avatar-preview').getAttribute('role'));
  const own = await waitFor(() => pictureOf($('self-avatar')));
  check('saved-and-shown', !!own);

  const stored = await service(`avatar/${E2E.username}`, token);
  const bytes = new Uint8Array(await stored.arrayBuffer());
  const listed = await avatarsOf(token);
  check('uploaded-picture', stored.status === 200 && bytes.length === pictureBytes &&
    listed[E2E.username] === (await hex(bytes)), show([stored.status, bytes.length]));
  check('uploaded-corners-black',
    [[0, 0], [127, 0], [0, 127], [127, 127]].every(([x, y]) => isBlack(pixel(bytes, x, y))));
  check('uploaded-centre-kept', isWhite(pixel(bytes, 64, 64)) && isYellow(pixel(bytes, 10, 64)),
    show(pixel(bytes, 64, 64)));
  check('own-picture-shown', !!own && (await hex(canvasRgb(own))) === listed[E2E.username]);
  const db = await openCache();
  const ownKey = await cacheKey(E2E.username, E2E.username);
  const ownCached = await eventually(async () => (await inStore(db, 'readonly', (s) => s.get(ownKey)))?.hash);
  check('own-picture-cached', ownCached === listed[E2E.username], show(ownCached));

  // Remove, then save: DELETE.
  click('identity');
  await waitFor(() => pictureOf($('avatar-preview')));
  check('preview-shows-own-picture', !!pictureOf($('avatar-preview')) && !$('avatar-remove').disabled);
  click('avatar-remove');
  check('remove-pending',
    $('avatar-feedback').textContent === 'Save to remove your picture.' &&
      $('avatar-preview').textContent === letter && $('avatar-remove').disabled &&
      !$('avatar-save').disabled && $('avatar-adjust').hidden,
    $('avatar-feedback').textContent);
  click('avatar-save');
  await waitFor(() => !$('avatar-dialog').open);
  const gone = await service(`avatar/${E2E.username}`, token);
  const afterRemoval = await avatarsOf(token);
  check('removed', gone.status === 404 && !afterRemoval[E2E.username] && !pictureOf($('self-avatar')) &&
    $('self-avatar').textContent === letter, show(gone.status));
  const pruned = await eventually(async () => !(await inStore(db, 'readonly', (s) => s.get(ownKey))));
  check('own-cache-pruned', pruned);
  db.close();

  // 4: upload again; the first save is refused and says so, the second goes through.
  click('identity');
  check('remove-disabled-after-removal', $('avatar-remove').disabled);
  click('avatar-choose');
  await pickAnswered();
  refuseUploads = true;
  click('avatar-save');
  await waitFor(() => $('avatar-feedback').textContent !== 'Saving…');
  check('save-failure-text',
    $('avatar-feedback').textContent === 'Could not save your picture. Please try again.' &&
      !$('avatar-save').disabled && $('avatar-dialog').open,
    $('avatar-feedback').textContent);
  refuseUploads = false;
  click('avatar-save');
  await waitFor(() => !$('avatar-dialog').open);
  const final = await avatarsOf(token);
  check('uploaded-again', typeof final[E2E.username] === 'string' && final[E2E.username].length === 64);
}

// The friend's avatar in the chat list.
const chatAvatar = () => chatItem(E2E.friend)?.querySelector('.avatar');

async function viewPhase(page, accounts) {
  check('signed-in', await signInWithForm(E2E.username, E2E.password));
  const avatars = await avatarsOf(await savedToken(page));
  const hash = avatars[E2E.friend];
  check('friend-has-picture', typeof hash === 'string', show(avatars));
  const listed = await waitFor(() => chatAvatar() && pictureOf(chatAvatar()), 20000);
  check('friend-picture-in-chat-list', !!listed && (await hex(canvasRgb(listed))) === hash);
  // A post of the friend uses the same picture.
  const post = postAvatar(E2E.friend, accounts);
  check('letter-first', post.textContent === E2E.friend[0].toUpperCase());
  check('post-picture-shown', !!(await waitFor(() => pictureOf(post))));
  check('downloaded-once', downloads === 1, downloads);
  await screenshot('avatar-chat-list');

  const db = await openCache();
  const key = await cacheKey(E2E.username, E2E.friend);
  await eventually(async () => !!(await inStore(db, 'readonly', (s) => s.get(key))));
  const entry = await inStore(db, 'readonly', (s) => s.get(key));
  check('cached', !!entry && entry.hash === hash && (await hex(entry.bytes)) === hash, show(entry && entry.hash));
  db.close();
}

async function restartPhase(page, accounts) {
  // The saved session comes back without the form.
  check('session-restored', !!(await waitFor(() => !$('app-shell').hidden, 30000)));
  const token = await savedToken(page);
  const avatars = await avatarsOf(token);
  const hash = avatars[E2E.friend];
  const letter = E2E.friend[0].toUpperCase();
  const db = await openCache();
  const key = await cacheKey(E2E.username, E2E.friend);

  // After the restart the picture comes from the cache.
  const listed = await waitFor(() => chatAvatar() && pictureOf(chatAvatar()), 20000);
  check('restart-from-cache', !!listed && (await hex(canvasRgb(listed))) === hash && downloads === 0, downloads);

  // Each case below starts the account's pictures over, as an account change does, and
  // watches a post's avatar.
  let avatar = postAvatar(E2E.friend, accounts);

  // A cached copy whose bytes do not hash to the listed picture is ignored.
  const plantWrong = () => inStore(db, 'readwrite',
    (s) => s.put({ hash, bytes: new Uint8Array(pictureBytes).fill(7), stored: Date.now() }, key));
  const rebind = async () => {
    accounts.resetAvatarState();
    avatar.remove();
    accounts.setAvatarAccount(base, token, E2E.username, await avatarsOf(token));
    avatar = postAvatar(E2E.friend, accounts);
  };
  await plantWrong();
  await rebind();
  await waitFor(() => pictureOf(avatar));
  check('wrong-cache-ignored', !!pictureOf(avatar) && (await hex(canvasRgb(pictureOf(avatar)))) === hash &&
    downloads === 1, downloads);
  const mended = await eventually(async () => {
    const entry = await inStore(db, 'readonly', (s) => s.get(key));
    return !!entry && (await hex(entry.bytes)) === hash;
  });
  check('cache-mended', !!mended);

  // A body one byte longer than a picture is cancelled; the letter stays, also after the retry.
  let cancelled = 0;
  answerPicture = () => {
    let sent = 0;
    const body = new ReadableStream({
      pull(controller) {
        const n = Math.min(16384, pictureBytes + 1 - sent);
        // A server still sending: the end comes later, so the reader's cancel reaches us.
        if (n === 0) return sleep(2000).then(() => controller.close());
        sent += n;
        controller.enqueue(new Uint8Array(n).fill(9));
      },
      cancel() {
        cancelled++;
      },
    });
    return Promise.resolve(new Response(body, { status: 200 }));
  };
  await plantWrong();
  const before = downloads;
  await rebind();
  await waitFor(() => downloads - before === 2 && cancelled === 2, 8000);
  await sleep(300);
  check('oversized-leaves-letter', !pictureOf(avatar) && avatar.textContent === letter &&
    downloads - before === 2 && cancelled === 2, show({ downloads: downloads - before, cancelled }));
  accounts.paintAvatar(avatar, E2E.friend);
  await waitFor(() => downloads - before === 3);
  check('next-paint-tries-again', downloads - before === 3, downloads - before);
  answerPicture = null;

  // The 65th cached picture evicts the one stored first.
  const foreign = 'f'.repeat(64);
  const planted = (i) => [foreign, `${i}`.padStart(64, '0')];
  await inStore(db, 'readwrite', (s) => {
    s.clear();
    for (let i = 0; i < 64; i++) s.put({ hash: 'x', bytes: new Uint8Array(pictureBytes), stored: 1000 + i }, planted(i));
  });
  await rebind();
  await waitFor(() => pictureOf(avatar));
  await eventually(async () => !!(await inStore(db, 'readonly', (s) => s.get(key))));
  const count = await inStore(db, 'readonly', (s) => s.count());
  const oldest = await inStore(db, 'readonly', (s) => s.get(planted(0)));
  const next = await inStore(db, 'readonly', (s) => s.get(planted(1)));
  check('cache-evicts-oldest', count === 64 && !oldest && !!next, show({ count, oldest: !!oldest, next: !!next }));
  db.close();
}

runScenario(async (page) => {
  await page.accountsLoaded;
  const accounts = await accountsModule();
  if (E2E.phase === 'edit') await editPhase(page);
  else if (E2E.phase === 'view') await viewPhase(page, accounts);
  else await restartPhase(page, accounts);
});
