// The gallery viewer: one record at a time on the stage, a strip of thumbnails below, stepping
// with the buttons and the arrow keys.
import { byId, el, icon } from '../../base/dom.ts';
import { formatSize, kindLabel } from '../../base/format.ts';
import { PLAY_ICON } from '../../base/icons.ts';
import { attachPreviewSource, createPreviewElement, releaseMedia } from './previews.ts';
import type { PreviewRecord } from './previews.ts';

// What a view that shows records in the viewer uses of it.
export interface GalleryControl {
  openGallery(records: PreviewRecord[], start: number, callback?: (index: number) => void): void;
  closeGallery(): void;
  isGalleryOpen(): boolean;
}

let galleryItems: PreviewRecord[] = [];
let galleryIndex = 0;
let galleryCallback: ((index: number) => void) | undefined;

const viewer = (): HTMLDialogElement => byId<HTMLDialogElement>('media-viewer');

// The round play mark over a video; style shows it only right after a video.
export function playMark(): HTMLSpanElement {
  const mark = icon(PLAY_ICON);
  mark.classList.add('play-mark');
  return mark;
}

function thumbnailButtons(): HTMLButtonElement[] {
  return [...byId('viewer-thumbnails').querySelectorAll<HTMLButtonElement>(':scope > .gallery-thumbnail')];
}

function markCurrentThumbnail(): void {
  for (const button of thumbnailButtons()) {
    const current = button.dataset.galleryIndex === String(galleryIndex);
    button.setAttribute('aria-current', current ? 'true' : 'false');
    if (current) button.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }
}

function renderGalleryItem(): void {
  const record = galleryItems[galleryIndex];
  if (!record) return;
  galleryCallback?.(galleryIndex);
  const stage = byId('viewer-stage');
  releaseMedia(stage);
  const preview = createPreviewElement(record, 'viewer');
  stage.replaceChildren(preview);
  attachPreviewSource(preview);
  byId('viewer-counter').textContent = `${galleryIndex + 1} / ${galleryItems.length}`;
  byId('viewer-caption').textContent = `${kindLabel(record)} · ${formatSize(record.sizeBytes)}`;
  const single = galleryItems.length < 2;
  for (const id of ['viewer-previous', 'viewer-next']) {
    const button = byId<HTMLButtonElement>(id);
    button.disabled = single;
    button.hidden = single;
  }
  markCurrentThumbnail();
}

function buildGalleryThumbnails(): void {
  const strip = byId('viewer-thumbnails');
  const previews: HTMLElement[] = [];
  strip.replaceChildren(
    ...galleryItems.map((record, index) => {
      const preview = createPreviewElement(record, 'gallery-thumbnail');
      previews.push(preview);
      const button = el(
        'button',
        { type: 'button', className: 'gallery-thumbnail', dataset: { galleryIndex: String(index) } },
        preview,
        playMark(),
      );
      button.setAttribute('aria-label', `Show ${kindLabel(record)} ${index + 1}`);
      button.setAttribute('aria-current', index === galleryIndex ? 'true' : 'false');
      button.addEventListener('click', () => {
        galleryIndex = index;
        renderGalleryItem();
      });
      return button;
    }),
  );
  for (const preview of previews) attachPreviewSource(preview);
}

function stepGallery(delta: -1 | 1): void {
  const count = galleryItems.length;
  if (count < 2) return;
  galleryIndex = (galleryIndex + delta + count) % count;
  renderGalleryItem();
}

// Shows `records` from `start`. With a callback (called with each index shown) the viewer shows
// the storage actions instead of its thumbnail strip. While open, a new call replaces its content.
export function openGallery(records: PreviewRecord[], start: number, callback?: (index: number) => void): void {
  if (records.length === 0) return;
  galleryCallback = callback;
  byId('storage-actions').hidden = !callback;
  const strip = byId('viewer-thumbnails');
  releaseMedia(strip);
  strip.replaceChildren();
  strip.hidden = Boolean(callback);
  galleryItems = [...records];
  const index = Number.isFinite(start) ? Math.trunc(start) : 0;
  galleryIndex = Math.min(Math.max(index, 0), galleryItems.length - 1);
  renderGalleryItem();
  if (!callback) buildGalleryThumbnails();
  const dialog = viewer();
  if (!dialog.open) dialog.showModal();
  markCurrentThumbnail();
}

// Whether the viewer is showing a gallery.
export function isGalleryOpen(): boolean {
  return viewer().open;
}

function forgetGallery(): void {
  for (const id of ['viewer-stage', 'viewer-thumbnails']) {
    const container = byId(id);
    releaseMedia(container);
    container.replaceChildren();
  }
  galleryCallback = undefined;
  galleryItems = [];
  galleryIndex = 0;
}

// Closes the viewer (nothing when it is closed); its content goes at once.
export function closeGallery(): void {
  const dialog = viewer();
  if (!dialog.open) return;
  dialog.close();
  forgetGallery();
}

export function setupGallery(): void {
  const dialog = viewer();
  byId('viewer-previous').addEventListener('click', () => stepGallery(-1));
  byId('viewer-next').addEventListener('click', () => stepGallery(1));
  byId('viewer-close').addEventListener('click', () => closeGallery());
  // A click on the backdrop or the bare frame closes; media, buttons and the storage actions
  // keep it open.
  dialog.addEventListener('click', (event) => {
    const target = event.target;
    if (target instanceof Element && target.closest('button, video, img, canvas, #storage-actions')) return;
    closeGallery();
  });
  // On the document: a click on bare media leaves the focus on the body.
  document.addEventListener('keydown', (event) => {
    if (!dialog.open || (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight')) return;
    // A video's own controls seek with the arrows.
    if (event.target instanceof HTMLVideoElement) return;
    event.preventDefault();
    stepGallery(event.key === 'ArrowLeft' ? -1 : 1);
  });
  // Escape, or a close by anyone else. The event comes later than the close itself, so a
  // gallery opened again meanwhile stays.
  dialog.addEventListener('close', () => {
    if (!dialog.open) forgetGallery();
  });
}
