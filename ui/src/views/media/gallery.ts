// The gallery viewer: one record at a time on the stage, a strip of thumbnails below, stepping
// with the buttons and the arrow keys.
import { byId, el, icon } from '../../base/dom.ts';
import { formatSize, kindLabel } from '../../base/format.ts';
import { PLAY_ICON } from '../../base/icons.ts';
import { releaseMedia, type PreviewRecord, type Previews } from './previews.ts';

// What a view that shows records in the viewer uses of it.
export interface GalleryControl {
  openGallery(records: PreviewRecord[], start: number, callback?: (index: number) => void): void;
  closeGallery(): void;
  isGalleryOpen(): boolean;
}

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

// The page's one viewer.
export class Gallery implements GalleryControl {
  private galleryItems: PreviewRecord[] = [];
  private galleryIndex = 0;
  private galleryCallback: ((index: number) => void) | undefined;

  constructor(private readonly previews: Previews) {}

  private markCurrentThumbnail(): void {
    for (const button of thumbnailButtons()) {
      const current = button.dataset.galleryIndex === String(this.galleryIndex);
      button.setAttribute('aria-current', current ? 'true' : 'false');
      if (current) button.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    }
  }

  private renderGalleryItem(): void {
    const record = this.galleryItems[this.galleryIndex];
    if (!record) return;
    this.galleryCallback?.(this.galleryIndex);
    const stage = byId('viewer-stage');
    releaseMedia(stage);
    const preview = this.previews.createPreviewElement(record, 'viewer');
    stage.replaceChildren(preview);
    this.previews.attachPreviewSource(preview);
    byId('viewer-counter').textContent = `${this.galleryIndex + 1} / ${this.galleryItems.length}`;
    byId('viewer-caption').textContent = `${kindLabel(record)} · ${formatSize(record.sizeBytes)}`;
    const single = this.galleryItems.length < 2;
    for (const id of ['viewer-previous', 'viewer-next']) {
      const button = byId<HTMLButtonElement>(id);
      button.disabled = single;
      button.hidden = single;
    }
    this.markCurrentThumbnail();
  }

  private buildGalleryThumbnails(): void {
    const strip = byId('viewer-thumbnails');
    const previews: HTMLElement[] = [];
    strip.replaceChildren(
      ...this.galleryItems.map((record, index) => {
        const preview = this.previews.createPreviewElement(record, 'gallery-thumbnail');
        previews.push(preview);
        const button = el(
          'button',
          { type: 'button', className: 'gallery-thumbnail', dataset: { galleryIndex: String(index) } },
          preview,
          playMark(),
        );
        button.setAttribute('aria-label', `Show ${kindLabel(record)} ${index + 1}`);
        button.setAttribute('aria-current', index === this.galleryIndex ? 'true' : 'false');
        button.addEventListener('click', () => {
          this.galleryIndex = index;
          this.renderGalleryItem();
        });
        return button;
      }),
    );
    for (const preview of previews) this.previews.attachPreviewSource(preview);
  }

  private stepGallery(delta: -1 | 1): void {
    const count = this.galleryItems.length;
    if (count < 2) return;
    this.galleryIndex = (this.galleryIndex + delta + count) % count;
    this.renderGalleryItem();
  }

  // Shows `records` from `start`. With a callback (called with each index shown) the viewer shows
  // the storage actions instead of its thumbnail strip. While open, a new call replaces its content.
  openGallery(records: PreviewRecord[], start: number, callback?: (index: number) => void): void {
    if (records.length === 0) return;
    this.galleryCallback = callback;
    byId('storage-actions').hidden = !callback;
    const strip = byId('viewer-thumbnails');
    releaseMedia(strip);
    strip.replaceChildren();
    strip.hidden = Boolean(callback);
    this.galleryItems = [...records];
    const index = Number.isFinite(start) ? Math.trunc(start) : 0;
    this.galleryIndex = Math.min(Math.max(index, 0), this.galleryItems.length - 1);
    this.renderGalleryItem();
    if (!callback) this.buildGalleryThumbnails();
    const dialog = viewer();
    if (!dialog.open) dialog.showModal();
    this.markCurrentThumbnail();
  }

  // Whether the viewer is showing a gallery.
  isGalleryOpen(): boolean {
    return viewer().open;
  }

  private forgetGallery(): void {
    for (const id of ['viewer-stage', 'viewer-thumbnails']) {
      const container = byId(id);
      releaseMedia(container);
      container.replaceChildren();
    }
    this.galleryCallback = undefined;
    this.galleryItems = [];
    this.galleryIndex = 0;
  }

  // Closes the viewer (nothing when it is closed); its content goes at once.
  closeGallery(): void {
    const dialog = viewer();
    if (!dialog.open) return;
    dialog.close();
    this.forgetGallery();
  }

  setup(): void {
    const dialog = viewer();
    byId('viewer-previous').addEventListener('click', () => this.stepGallery(-1));
    byId('viewer-next').addEventListener('click', () => this.stepGallery(1));
    byId('viewer-close').addEventListener('click', () => this.closeGallery());
    // A click on the backdrop or the bare frame closes; media, buttons and the storage actions
    // keep it open.
    dialog.addEventListener('click', (event) => {
      const target = event.target;
      if (target instanceof Element && target.closest('button, video, img, canvas, #storage-actions')) return;
      this.closeGallery();
    });
    // On the document: a click on bare media leaves the focus on the body.
    document.addEventListener('keydown', (event) => {
      if (!dialog.open || (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight')) return;
      // A video's own controls seek with the arrows.
      if (event.target instanceof HTMLVideoElement) return;
      event.preventDefault();
      this.stepGallery(event.key === 'ArrowLeft' ? -1 : 1);
    });
    // Escape, or a close by anyone else. The event comes later than the close itself, so a
    // gallery opened again meanwhile stays.
    dialog.addEventListener('close', () => {
      if (!dialog.open) this.forgetGallery();
    });
  }
}
