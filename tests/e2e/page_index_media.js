// The index module over real media in the real web view: grids, the gallery viewer, preview
// fallbacks, GIF pausing and the release of selections. Records are real selections picked
// through the scripted dialog (the test made the files with FFmpeg).

const nextFrames = (n = 2) =>
  new Promise((resolve) => {
    const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
    step(n);
  });
const text = (element) => (element ? element.textContent.replace(/\s+/g, ' ').trim() : null);
const key = (target, name) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
const labels = { image: 'Image', gif: 'GIF', video: 'Video', file: 'File' };

// Every command the page sends, as the native channel sees it.
const commands = [];
async function watchCommands() {
  const channel = await window.__brindlecapBridge;
  const original = channel.invoke;
  channel.invoke = function (name, argsJson, callId) {
    commands.push({ name, args: JSON.parse(argsJson) });
    return original.apply(this, arguments);
  };
}
const previewCalls = (mode, selectionId) =>
  commands.filter((c) => c.name === 'prepare_media_preview' && c.args.mode === mode &&
    (selectionId === undefined || c.args.selectionId === selectionId)).length;

// What the page writes to the console besides the test's own lines.
const warnings = [];
const otherOutput = [];
const realWarn = console.warn;
console.warn = (first, ...rest) => {
  warnings.push(first);
  realWarn.call(console, first, show(rest));
};
for (const name of ['error', 'info', 'debug']) {
  const real = console[name];
  console[name] = (...args) => {
    otherOutput.push(`${name}: ${args.map(String).join(' ')}`);
    real.apply(console, args);
  };
}

function setActive(active) {
  document.hasFocus = () => active;
  window.dispatchEvent(new Event(active ? 'focus' : 'blur'));
}

// A post as the conversation draws it.
function post(sender, caption, ...grids) {
  const article = document.createElement('article');
  article.className = 'local-post';
  const avatar = document.createElement('span');
  avatar.className = 'avatar post-avatar';
  avatar.setAttribute('aria-hidden', 'true');
  avatar.textContent = sender[0].toUpperCase();
  const body = document.createElement('div');
  body.className = 'post-body';
  const header = document.createElement('header');
  const name = document.createElement('strong');
  name.textContent = sender;
  const time = document.createElement('time');
  time.textContent = '9:41 AM';
  header.append(name, time);
  const paragraph = document.createElement('p');
  paragraph.textContent = caption;
  body.append(header, paragraph, ...grids);
  article.append(avatar, body);
  $('direct-feed').append(article);
  return article;
}

function showConversation() {
  $('login-screen').hidden = true;
  $('app-shell').hidden = false;
  $('welcome').hidden = true;
  $('live-chat').hidden = false;
  $('direct-composer').hidden = false;
  $('friend-name').textContent = 'mira';
  $('friend-state').textContent = 'Online';
  $('identity').textContent = E2E.username;
  $('self-avatar').textContent = E2E.username[0].toUpperCase();
  $('direct-state').textContent = '4 selected · Originals stay on this PC';
}

const viewer = () => $('media-viewer');
const stage = () => $('viewer-stage');
const thumbs = () => [...$('viewer-thumbnails').querySelectorAll('.gallery-thumbnail')];
const counter = () => $('viewer-counter').textContent;
const loaded = (image) => image && image.complete && image.naturalWidth > 0;

runScenario(async (page) => {
  const started = await within(20000, settle(page.accountsLoaded));
  check('accounts-loaded', started !== 'timeout' && started.ok, show(started));
  await waitFor(() => !$('update-dialog').open, 20000);
  await watchCommands();
  setActive(true);

  const token = await signIn(E2E.username, E2E.password);
  const profile = await page.invoke('activate_profile', { token });
  const records = await page.invoke('pick_source_files', {});
  if (!check('picked-ten', Array.isArray(records) && records.length === 10, show(records))) return;
  const kinds = records.map((r) => r.kind).join(' ');
  check('picked-kinds', kinds === E2E.kinds, kinds);
  showConversation();

  // A grid of ten: ten tiles, each opening the gallery at its place.
  const grid = page.buildMediaGrid(records, 'post-media-grid');
  post(E2E.username, 'Ten from the weekend\nwith a second line', grid);
  const tiles = [...grid.children];
  check('grid-classes', grid.className === 'post-media-grid media-grid count-10', grid.className);
  const tileFaults = tiles.map((tile, i) =>
    tile.className === 'media-tile' && tile.getAttribute('role') === 'button' && tile.tabIndex === 0 &&
    tile.getAttribute('aria-label') === `Open media gallery at item ${i + 1} of 10` ? '' : `${i}:${tile.outerHTML.slice(0, 120)}`,
  ).filter(Boolean);
  check('grid-tiles', tiles.length === 10 && tileFaults.length === 0, show(tileFaults));
  await nextFrames();
  const images = tiles.map((t) => t.querySelector('img')).filter(Boolean);
  const videos = tiles.map((t) => t.querySelector('video')).filter(Boolean);
  check('tile-images-get-sources', images.length === 8 &&
    images.every((img) => img.getAttribute('src') === img.dataset.previewSrc && img.loading === 'eager'),
    show(images.map((img) => [img.getAttribute('src'), img.loading])));
  check('local-tile-videos-poster-only', videos.length === 2 &&
    videos.every((v) => v.preload === 'none' && !v.getAttribute('src') && v.muted && !v.controls),
    show(videos.map((v) => [v.preload, v.getAttribute('src'), v.muted, v.controls])));
  const gifSurfaces = [...grid.querySelectorAll('.gif-surface')];
  check('gif-surfaces', gifSurfaces.length === 2 &&
    gifSurfaces.every((s) => text(s.querySelector('.gif-paused-indicator')) === 'GIF paused' &&
      s.querySelector('img').dataset.animatedGif === 'true'), show(gifSurfaces.map((s) => s.outerHTML.slice(0, 160))));

  page.requestVideoPosters(records);
  page.requestVideoPosters(records);
  const videoRecords = records.filter((r) => r.kind === 'video');
  const postered = await waitFor(() => videos.every((v) => v.poster) && videoRecords.every((r) => r.posterUrl), 30000);
  check('video-posters', postered && videos.every((v, i) => v.poster === videoRecords[i].posterUrl),
    show(videos.map((v) => v.poster)));
  check('one-poster-request-each', videoRecords.every((r) => previewCalls('videoThumbnail', r.selectionId) === 1),
    show(commands.filter((c) => c.name === 'prepare_media_preview')));
  page.requestVideoPosters(records);
  await sleep(100);
  check('posters-asked-once', previewCalls('videoThumbnail') === 2, String(previewCalls('videoThumbnail')));
  await waitFor(() => images.every(loaded), 15000);
  await screenshot('feed');

  // The gallery it opens holds the same ten.
  tiles[3].click();
  check('tile-opens-gallery', viewer().open && counter() === '4 / 10', `${viewer().open} ${counter()}`);
  const shownIds = thumbs().map((b) => b.firstElementChild && (b.firstElementChild.dataset.selectionId ||
    (b.querySelector('img') || {}).dataset?.selectionId));
  check('gallery-holds-the-ten', show(shownIds) === show(records.map((r) => r.selectionId)), show(shownIds));
  const thumbFaults = thumbs().map((b, i) =>
    b.dataset.galleryIndex === String(i) && b.getAttribute('aria-label') === `Show ${labels[records[i].kind]} ${i + 1}` &&
    b.getAttribute('aria-current') === (i === 3 ? 'true' : 'false') ? '' : `${i}:${b.getAttribute('aria-label')} ${b.getAttribute('aria-current')}`,
  ).filter(Boolean);
  check('gallery-thumbnails', thumbFaults.length === 0, show(thumbFaults));
  const r3 = records[3];
  check('gallery-caption', text($('viewer-caption')) === `${labels[r3.kind]} · ${page.formatSize(r3.sizeBytes)}`,
    text($('viewer-caption')));
  check('gallery-steps-shown', !$('viewer-previous').hidden && !$('viewer-next').disabled, '');
  await nextFrames();
  const thumbImage = thumbs()[0].querySelector('img');
  check('thumbnails-lazy', thumbImage && thumbImage.loading === 'lazy', thumbImage && thumbImage.loading);

  key(document.body, 'ArrowRight');
  check('arrow-right-steps', counter() === '5 / 10', counter());
  for (let i = 0; i < 6; i++) key(document.body, 'ArrowRight');
  check('steps-wrap-forward', counter() === '1 / 10', counter());
  key(document.body, 'ArrowLeft');
  check('steps-wrap-back', counter() === '10 / 10', counter());
  $('viewer-previous').click();
  check('previous-button', counter() === '9 / 10', counter());
  $('viewer-next').click();
  check('next-button', counter() === '10 / 10', counter());

  const videoIndex = records.findIndex((r) => r.kind === 'video');
  thumbs()[videoIndex].click();
  await nextFrames();
  const stageVideo = stage().querySelector('video');
  check('viewer-local-video', stageVideo && stageVideo.controls && !stageVideo.muted && stageVideo.preload === 'metadata' &&
    stageVideo.getAttribute('src') === records[videoIndex].previewUrl && stageVideo.poster === records[videoIndex].posterUrl &&
    stageVideo.getAttribute('aria-label') === 'Video preview',
    stageVideo && show([stageVideo.controls, stageVideo.muted, stageVideo.preload, stageVideo.getAttribute('src')]));
  key(stageVideo, 'ArrowRight');
  check('arrows-from-a-video-do-not-step', counter() === `${videoIndex + 1} / 10`, counter());

  thumbs()[0].click();
  check('thumbnail-shows-its-item', counter() === '1 / 10' && thumbs()[0].getAttribute('aria-current') === 'true', counter());
  await waitFor(() => loaded(stage().querySelector('img')), 10000);
  const captionBox = $('viewer-caption').getBoundingClientRect();
  const headerBox = $('viewer-caption').parentElement.getBoundingClientRect();
  check('gallery-header-one-line', captionBox.height < 2 * parseFloat(getComputedStyle($('viewer-caption')).fontSize) &&
    headerBox.right - $('viewer-close').getBoundingClientRect().right < 24,
  `${captionBox.height} ${headerBox.right} ${$('viewer-close').getBoundingClientRect().right}`);
  await screenshot('gallery');
  thumbs()[videoIndex].click();
  await waitFor(() => { const v = stage().querySelector('video'); return v && v.readyState >= 2; }, 10000);
  await screenshot('gallery-video');

  $('viewer-close').click();
  check('close-empties-viewer', !viewer().open && stage().childElementCount === 0 &&
    $('viewer-thumbnails').childElementCount === 0, `${viewer().open} ${stage().childElementCount}`);
  key(tiles[1], 'Enter');
  check('enter-on-tile-opens', viewer().open && counter() === '2 / 10', `${viewer().open} ${counter()}`);
  stage().querySelector('img, video').click();
  check('click-on-media-keeps-open', viewer().open, '');
  viewer().click();
  check('outside-click-closes', !viewer().open && stage().childElementCount === 0, String(viewer().open));
  key(tiles[2], ' ');
  check('space-on-tile-opens', viewer().open && counter() === '3 / 10', `${viewer().open} ${counter()}`);
  page.closeGallery();
  check('close-from-code', !viewer().open && !page.isGalleryOpen(), String(viewer().open));

  // With a callback: the storage actions instead of the strip, the callback told each index.
  const seen = [];
  page.openGallery(records.slice(0, 3), 7, (i) => seen.push(i));
  check('callback-gallery', viewer().open && counter() === '3 / 3' && !$('storage-actions').hidden &&
    $('viewer-thumbnails').hidden && $('viewer-thumbnails').childElementCount === 0 && show(seen) === '[2]',
    `${counter()} ${show(seen)}`);
  $('viewer-next').click();
  check('callback-follows-steps', counter() === '1 / 3' && show(seen) === '[2,0]', show(seen));
  page.openGallery(records.slice(0, 3), 1, (i) => seen.push(i));
  check('open-while-open-replaces', viewer().open && counter() === '2 / 3' && show(seen) === '[2,0,1]', show(seen));
  page.closeGallery();
  page.openGallery(records.slice(0, 2), 0);
  check('close-drops-callback', show(seen) === '[2,0,1]' && $('storage-actions').hidden && !$('viewer-thumbnails').hidden,
    show(seen));
  page.closeGallery();

  // A gallery of one: no stepping at all.
  page.openGallery([records[0]], 0);
  const only = stage().firstElementChild;
  key(document.body, 'ArrowRight');
  key(document.body, 'ArrowLeft');
  check('gallery-of-one', counter() === '1 / 1' && stage().firstElementChild === only &&
    $('viewer-previous').hidden && $('viewer-previous').disabled && $('viewer-next').hidden && $('viewer-next').disabled,
    `${counter()} ${$('viewer-previous').hidden} ${$('viewer-next').disabled}`);
  page.closeGallery();

  // The draft strip: small tiles with their delete buttons.
  const deleted = [];
  const draft = page.buildMediaGrid(records.slice(0, 4), 'draft-media-grid', (i) => deleted.push(i));
  $('direct-draft').append(draft);
  $('direct-draft').classList.remove('hidden');
  const removers = [...draft.querySelectorAll('button')];
  check('draft-delete-buttons', removers.length === 4 && removers.every((b, i) =>
    b.className === 'attachment-delete-button draft-attachment-delete' && b.querySelector('svg') &&
    b.getAttribute('aria-label') === `Delete ${labels[records[i].kind]} ${i + 1}` && getComputedStyle(b).opacity === '1'),
    show(removers.map((b) => [b.className, b.getAttribute('aria-label'), getComputedStyle(b).opacity])));
  const box = draft.firstElementChild.getBoundingClientRect();
  check('draft-tiles-86', Math.round(box.width) === 86 && Math.round(box.height) === 86, `${box.width}x${box.height}`);
  removers[2].click();
  check('delete-calls-back', show(deleted) === '[2]' && !viewer().open, show(deleted));
  await waitFor(() => [...draft.querySelectorAll('img')].every(loaded), 10000);
  await screenshot('composer-draft');

  // Blurring freezes the GIFs and pauses the videos; focusing resumes the GIFs.
  await waitFor(() => gifSurfaces.every((s) => loaded(s.querySelector('img'))), 10000);
  tiles[videoIndex].click();
  await nextFrames();
  const playing = stage().querySelector('video');
  playing.muted = true;
  const played = await within(10000, settle(playing.play()));
  check('video-plays', played !== 'timeout' && played.ok && !playing.paused, show(played));
  setActive(false);
  const frozen = gifSurfaces.map((s) => {
    const still = s.querySelector(':scope > canvas.gif-still-frame');
    const image = s.querySelector('img');
    const badge = s.querySelector('.gif-paused-indicator');
    return s.classList.contains('is-paused') && still && still.width <= 256 && still.height <= 256 &&
      still.width > 0 && !image.hasAttribute('src') && getComputedStyle(badge).display !== 'none' &&
      getComputedStyle(image).display === 'none';
  });
  check('blur-freezes-gifs', frozen.every(Boolean), show(frozen));
  check('blur-pauses-videos', playing.paused, String(playing.paused));
  page.closeGallery();
  await screenshot('feed-inactive');
  setActive(true);
  const resumed = gifSurfaces.map((s) => {
    const image = s.querySelector('img');
    return !s.classList.contains('is-paused') && !s.querySelector('canvas.gif-still-frame') &&
      image.getAttribute('src') === image.dataset.previewSrc;
  });
  check('focus-resumes-gifs', resumed.every(Boolean), show(resumed));
  check('gifs-play-again', await waitFor(() => gifSurfaces.every((s) => loaded(s.querySelector('img'))), 10000), '');

  // Images that fail: one converted preview each; a conversion that fails too shows the
  // placeholder.
  const second = await page.invoke('pick_source_files', {});
  if (!check('picked-failing', Array.isArray(second) && second.length === 3, show(second))) return;
  const [disguised, broken, clip] = second;
  const warningsBefore = warnings.length;
  const failing = page.buildMediaGrid([disguised, broken], 'post-media-grid');
  post(E2E.username, 'These do not load directly', failing);
  const converted = await waitFor(() => {
    const image = failing.children[0].querySelector('img');
    return image && image.naturalWidth === E2E.convertedWidth && image;
  }, 30000);
  check('failed-image-converted', converted && disguised.normalizedPreviewUrl &&
    converted.getAttribute('src') === disguised.normalizedPreviewUrl && converted.dataset.previewFallback === 'running',
    show([disguised.normalizedPreviewUrl, converted && converted.naturalWidth]));
  const unavailable = await waitFor(() => text(failing.children[1]) === 'Image preview unavailable', 30000);
  check('failed-conversion-placeholder', unavailable, text(failing.children[1]));
  await sleep(300);
  check('one-image-request-each', previewCalls('image', disguised.selectionId) === 1 &&
    previewCalls('image', broken.selectionId) === 1, show(commands.filter((c) => c.args.mode === 'image')));
  check('image-warnings', warnings.slice(warningsBefore).filter((w) => w === 'Brindlecap image preview failed').length === 2,
    show(warnings.slice(warningsBefore)));

  const videoTexts = ['Video format is not supported', 'Video encoding could not be decoded', 'Video preview could not be loaded'];

  // A local video the engine cannot play asks once for a playable copy in the viewer, which
  // then plays in its place.
  page.openGallery([clip], 0);
  const copy = await waitFor(() => {
    const video = stage().querySelector('video');
    return video && clip.playbackPreviewUrl && video.getAttribute('src') === clip.playbackPreviewUrl &&
      video.readyState >= 1 && video;
  }, 90000);
  check('video-fallback-plays', copy && copy.dataset.previewSrc === clip.playbackPreviewUrl &&
    previewCalls('videoPlayback', clip.selectionId) === 1,
    `${text(stage())} ${clip.playbackPreviewUrl} ${previewCalls('videoPlayback', clip.selectionId)}`);
  page.closeGallery();

  // A received video that fails shows its placeholder at once, without a native request.
  const missingId = '0'.repeat(32);
  const remote = {
    selectionId: `received-${missingId}`, displayLabel: 'Video', kind: 'video', sizeBytes: 5000,
    previewUrl: page.receiptUrl(profile, missingId), storagePreview: true,
  };
  const previewsBefore = commands.filter((c) => c.name === 'prepare_media_preview').length;
  page.openGallery([remote], 0);
  const remoteVideo = stage().querySelector('video');
  check('remote-video-cors', remoteVideo && remoteVideo.crossOrigin === 'anonymous' && remoteVideo.preload === 'metadata',
    remoteVideo && show([remoteVideo.crossOrigin, remoteVideo.preload]));
  const failed = await waitFor(() => videoTexts.includes(text(stage())), 15000);
  check('remote-video-placeholder', failed, text(stage()));
  page.closeGallery();

  // In a conversation a received video gets its source only once it comes into view.
  let finishSave;
  const received = {
    ...remote, selectionId: `received-${'1'.repeat(32)}`, storagePreview: undefined,
    previewUrl: page.receiptUrl(profile, '1'.repeat(32)),
    download: () => new Promise((resolve) => { finishSave = resolve; }),
  };
  const scroller = document.createElement('div');
  scroller.style.height = '120px';
  scroller.style.overflow = 'auto';
  const spacer = document.createElement('div');
  spacer.style.height = '1500px';
  const lateGrid = page.buildMediaGrid([received], 'post-media-grid');
  scroller.append(spacer, lateGrid);
  post('mira', 'Far below', scroller);
  $('direct-feed').scrollTop = $('direct-feed').scrollHeight;
  const lateVideo = lateGrid.querySelector('video');
  await nextFrames(4);
  await sleep(200);
  check('remote-video-waits', lateVideo && !lateVideo.hasAttribute('src') && lateVideo.preload === 'metadata',
    lateVideo && lateVideo.getAttribute('src'));
  scroller.scrollTop = scroller.scrollHeight;
  const attached = await waitFor(() => lateVideo.hasAttribute('src') || !lateVideo.isConnected, 10000);
  check('remote-video-loads-when-visible', attached, '');
  await waitFor(() => videoTexts.includes(text(lateGrid.firstElementChild.firstElementChild)), 15000);
  const save = lateGrid.querySelector('.save-attachment');
  check('save-button', save && save.title === 'Save to Downloads' && save.getAttribute('aria-label') === 'Save Video to Downloads' &&
    save.querySelector('svg'), save && save.outerHTML.slice(0, 160));
  save.click();
  check('save-disables-while-saving', save.disabled && !viewer().open, String(save.disabled));
  finishSave();
  check('save-enables-after', await waitFor(() => !save.disabled, 2000), '');
  const previewsAfter = commands.filter((c) => c.name === 'prepare_media_preview').length;
  check('remote-videos-ask-nothing', previewsAfter === previewsBefore, `${previewsBefore} ${previewsAfter}`);

  // A received video that leaves the page before it came into view lets go of its observer.
  const watched = new Map();
  const ended = new Set();
  const realObserve = IntersectionObserver.prototype.observe;
  const realDisconnect = IntersectionObserver.prototype.disconnect;
  IntersectionObserver.prototype.observe = function (target) {
    watched.set(target, this);
    return realObserve.call(this, target);
  };
  IntersectionObserver.prototype.disconnect = function () {
    ended.add(this);
    return realDisconnect.call(this);
  };
  const leaving = { ...received, selectionId: `received-${'2'.repeat(32)}`, previewUrl: page.receiptUrl(profile, '2'.repeat(32)) };
  const farScroller = document.createElement('div');
  farScroller.style.height = '120px';
  farScroller.style.overflow = 'auto';
  const farSpacer = document.createElement('div');
  farSpacer.style.height = '1500px';
  const leavingGrid = page.buildMediaGrid([leaving], 'post-media-grid');
  farScroller.append(farSpacer, leavingGrid);
  const leavingPost = post('mira', 'Gone before it was seen', farScroller);
  const leavingVideo = leavingGrid.querySelector('video');
  const observing = await waitFor(() => watched.get(leavingVideo), 5000);
  leavingPost.remove();
  const letGo = observing && (await waitFor(() => ended.has(observing), 5000));
  IntersectionObserver.prototype.observe = realObserve;
  IntersectionObserver.prototype.disconnect = realDisconnect;
  check('left-video-observer-ends', !!letGo && !leavingVideo.hasAttribute('src'), `${!!observing} ${!!letGo}`);

  // A video without a URL shows its placeholder everywhere.
  const bare = { selectionId: 'selection-none', displayLabel: 'Video 1', kind: 'video', sizeBytes: 2048, previewUrl: null };
  const bareGrid = page.buildMediaGrid([bare], 'post-media-grid');
  post(E2E.username, '', bareGrid);
  page.openGallery([bare, records[0]], 0);
  const placeholders = [text(bareGrid.firstElementChild), text(stage()), text(thumbs()[0])];
  check('null-url-video-placeholder', placeholders.every((t) => t === 'Video · 2.0 KB'), show(placeholders));
  page.closeGallery();

  // Releasing: all at once; any failure fails the whole with its sentence.
  const releases = commands.length;
  const all = await settle(page.releaseSelections([...records, ...second]));
  check('release-all', all.ok && commands.slice(releases).filter((c) => c.name === 'clear_source_selection').length === 13,
    show(all));
  const gone = await settle(page.invoke('prepare_media_preview', { selectionId: records[3].selectionId, mode: 'videoThumbnail' }));
  check('released-selection-gone', !gone.ok && gone.value === 'That file is no longer selected.', show(gone));
  const partly = await settle(page.releaseSelections([{ selectionId: 7 }, records[0]]));
  check('release-failure', !partly.ok && partly.value instanceof Error &&
    partly.value.message === 'Some selected file previews could not be revoked.', show(String(partly.value)));

  const foreign = warnings.filter((w) => w !== 'Brindlecap image preview failed' && w !== 'Brindlecap video preview failed');
  check('only-the-two-warnings', foreign.length === 0, show(foreign));
  check('no-other-console-output', otherOutput.length === 0, show(otherOutput));
});
