// Thumbnails of the table: each loads once, when its row first scrolls into view of the list,
// within 12 s, and is drawn small; a redraw cancels the loads under way.
import { byId, el } from '../../base/dom.ts';
import { receiptUrl } from '../../base/hosts.ts';
import type { StorageItem } from '../../base/commands.ts';
import { thumbnailLabel } from './item-texts.ts';

export const THUMB_WIDTH = 112;
export const THUMB_HEIGHT = 76;
const LOAD_LIMIT_MS = 12000;

// The source rectangle that covers the target box, centred; null for a picture without a size,
// which has nothing to draw.
export function coverRect(
  width: number,
  height: number,
  boxWidth = THUMB_WIDTH,
  boxHeight = THUMB_HEIGHT,
): { x: number; y: number; width: number; height: number } | null {
  if (!(width > 0 && height > 0 && Number.isFinite(width) && Number.isFinite(height))) return null;
  const scale = Math.max(boxWidth / width, boxHeight / height);
  const drawnWidth = width * scale;
  const drawnHeight = height * scale;
  return { x: (boxWidth - drawnWidth) / 2, y: (boxHeight - drawnHeight) / 2, width: drawnWidth, height: drawnHeight };
}

// Draws the picture into the button; false when there was nothing to draw.
function drawCover(button: HTMLButtonElement, source: CanvasImageSource, width: number, height: number): boolean {
  const box = coverRect(width, height);
  const canvas = el('canvas', { width: THUMB_WIDTH, height: THUMB_HEIGHT });
  const context = canvas.getContext('2d');
  if (!box || !context) return false;
  try {
    context.drawImage(source, box.x, box.y, box.width, box.height);
  } catch {
    return false;
  }
  button.replaceChildren(canvas);
  return true;
}

// The table's thumbnails: the loads waiting for their row to come into view, and those under way.
export class Thumbnails {
  private readonly loaders = new Map<Element, () => void>();
  private readonly cancels = new Set<() => void>();
  private observer: IntersectionObserver | null = null;

  private listObserver(): IntersectionObserver {
    this.observer ??= new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          this.observer?.unobserve(entry.target);
          const load = this.loaders.get(entry.target);
          this.loaders.delete(entry.target);
          load?.();
        }
      },
      { root: byId('storage-list') },
    );
    return this.observer;
  }

  stop(): void {
    for (const cancel of [...this.cancels]) cancel();
    this.cancels.clear();
    this.loaders.clear();
    this.observer?.disconnect();
  }

  private loadThumbnail(button: HTMLButtonElement, profile: string, item: StorageItem): void {
    if (!button.isConnected) return;
    const isVideo = item.kind === 'video';
    const media = isVideo ? el('video', { muted: true, preload: 'auto' }) : el('img', { alt: '' });
    media.crossOrigin = 'anonymous';
    const controller = new AbortController();
    let ended = false;
    const end = (): void => {
      if (ended) return;
      ended = true;
      clearTimeout(timer);
      controller.abort();
      this.cancels.delete(end);
      media.removeAttribute('src');
      // Without a source a reload stops the video's download.
      if (media instanceof HTMLVideoElement) media.load();
    };
    const fail = (): void => {
      if (ended) return;
      end();
      if (!isVideo) button.textContent = 'View';
    };
    const timer = setTimeout(fail, LOAD_LIMIT_MS);
    this.cancels.add(end);
    media.addEventListener('error', fail, { signal: controller.signal });
    // An image once it has loaded, a video once its first frame is there. One without a picture to
    // draw ends like a failed load.
    media.addEventListener(
      media instanceof HTMLVideoElement ? 'loadeddata' : 'load',
      () => {
        if (ended) return;
        const drawn =
          media instanceof HTMLVideoElement
            ? drawCover(button, media, media.videoWidth, media.videoHeight)
            : drawCover(button, media, media.naturalWidth, media.naturalHeight);
        if (drawn) end();
        else fail();
      },
      { signal: controller.signal },
    );
    media.src = receiptUrl(profile, item.id);
  }

  // The preview cell of a row: "File" for plain files, otherwise a button that opens the item.
  thumbnail(profile: string, item: StorageItem, onClick: () => void): HTMLElement {
    if (item.kind === 'file') return el('span', { className: 'storage-thumb', textContent: 'File' });
    const label = thumbnailLabel(item);
    const button = el('button', { type: 'button', className: 'storage-thumb', title: label });
    button.setAttribute('aria-label', label);
    if (item.kind === 'video') button.dataset.video = '';
    button.addEventListener('click', onClick);
    this.loaders.set(button, () => this.loadThumbnail(button, profile, item));
    this.listObserver().observe(button);
    return button;
  }
}
