// Received media end to end: two picked files are prepared and read back in chunks (raw answers),
// stored as received items through the receive commands, and shown from the receipt host with
// an <img crossorigin> and a <video crossorigin> that plays through several range answers.
const CHUNK = 65536;

// 32-bit FNV-1a over the bytes (the test computes the same over the fixture).
function fnv1a(state, bytes) {
  let h = state;
  for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 16777619) >>> 0;
  return h;
}

// Prepares a selection, copies it into a new received item chunk by chunk and answers its id.
async function storeReceived(page, profile, selectionId, kind, name) {
  const size = await page.invoke('prepare_outbound', { selectionId, compact: false });
  check(`${name}-prepared`, Number.isInteger(size) && size > 0, show(size));
  const id = await page.invoke('receive_begin', { profile, peer: E2E.peer, sizeBytes: size, kind });
  let digest = 2166136261;
  let raw = true;
  let head = null;
  for (let offset = 0; offset < size; offset += CHUNK) {
    const length = Math.min(CHUNK, size - offset);
    const chunk = await page.invoke('read_selection_chunk', { selectionId, offset, length });
    if (!(chunk instanceof ArrayBuffer) || chunk.byteLength !== length) {
      raw = false;
      break;
    }
    const bytes = new Uint8Array(chunk);
    if (offset === 0) head = bytes.slice(0, 16);
    digest = fnv1a(digest, bytes);
    await page.invoke('receive_chunk', { profile, id, offset, bytes });
  }
  check(`${name}-chunks-are-array-buffers`, raw, 'a chunk was not an ArrayBuffer of its length');
  const finished = await settle(page.invoke('receive_finish', { profile, id }));
  check(`${name}-stored`, finished.ok && finished.value === null, show(finished));
  await page.invoke('release_outbound', { selectionId });
  return { id, size, head, digest: digest.toString(16).padStart(8, '0') };
}

function loadImage(url) {
  const image = new Image();
  image.crossOrigin = 'anonymous';
  const done = new Promise((resolve) => {
    image.onload = () => resolve('loaded');
    image.onerror = () => resolve('error');
  });
  image.src = url;
  document.body.appendChild(image);
  return within(15000, done).then((result) => ({ result, image }));
}

async function playVideo(url) {
  const video = document.createElement('video');
  video.crossOrigin = 'anonymous';
  video.muted = true;
  video.preload = 'auto';
  let progress = 0;
  video.addEventListener('progress', () => progress++);
  const ended = new Promise((resolve) => {
    video.addEventListener('ended', () => resolve('ended'));
    video.addEventListener('error', () => resolve(`error ${video.error && video.error.code}`));
  });
  video.src = url;
  document.body.appendChild(video);
  const started = await settle(video.play());
  const result = started.ok ? await within(40000, ended) : `play refused ${show(String(started.value))}`;
  return { result, video, progress };
}

runScenario(async (page) => {
  const hosts = window.__brindlecapHosts;
  if (!check('host-bases', hosts && /^http:\/\/receipt\.localhost:\d+\/[0-9a-f]+$/.test(hosts.receipt),
    show(hosts))) return;

  const token = await signIn(E2E.username, E2E.password);
  const profile = await page.invoke('activate_profile', { token });
  check('activated', profile === E2E.username, show(profile));

  const records = await page.invoke('pick_source_files', {});
  if (!check('picked', Array.isArray(records) && records.length === 2, show(records))) return;

  const picture = await storeReceived(page, profile, records[0].selectionId, 'image', 'picture');
  const pngSignature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  check('picture-bytes-are-png', picture.head && pngSignature.every((b, i) => picture.head[i] === b),
    show(picture.head && Array.from(picture.head)));

  const movie = await storeReceived(page, profile, records[1].selectionId, 'video', 'movie');
  check('movie-bytes-unchanged', movie.size === E2E.videoSize && movie.digest === E2E.videoDigest,
    `${movie.size} ${movie.digest}`);

  const shown = await loadImage(`${hosts.receipt}/${profile}/${picture.id}`);
  check('image-shows', shown.result === 'loaded' && shown.image.naturalWidth === E2E.imageWidth,
    `${shown.result} ${shown.image.naturalWidth}`);

  // The receipt host answers at most 2 MiB per request, so playing to the end takes several
  // range answers.
  check('movie-needs-several-ranges', movie.size > 2 * 2097152, show(movie.size));
  const played = await playVideo(`${hosts.receipt}/${profile}/${movie.id}`);
  const v = played.video;
  check('video-plays-to-the-end',
    played.result === 'ended' && v.duration > 1 && v.currentTime >= v.duration - 0.25,
    `${played.result} time ${v.currentTime} of ${v.duration}, ${played.progress} progress events, ` +
      `canPlayType ${v.canPlayType(E2E.videoType)}`);
});
