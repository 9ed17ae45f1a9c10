// Animated GIFs and videos rest while the window is not active: a GIF shows a small still frame
// instead of decoding, and every video pauses.
import { el } from '../../base/dom.ts';

function documentActive(): boolean {
  return document.visibilityState === 'visible' && document.hasFocus();
}

const STILL_FRAME_SIDE = 256;

function stillFrameOf(surface: Element): HTMLCanvasElement | null {
  return surface.querySelector(':scope > canvas.gif-still-frame');
}

// Stops an animated GIF: a still frame of at most 256 px on its long side goes in front of the
// image, and the image loses its source so that it stops decoding.
export function freezeGif(image: HTMLImageElement): void {
  const surface = image.parentElement;
  if (!surface?.classList.contains('gif-surface')) return;
  if (image.complete && image.naturalWidth > 0) {
    const scale = Math.min(1, STILL_FRAME_SIDE / image.naturalWidth, STILL_FRAME_SIDE / image.naturalHeight);
    const canvas = el('canvas', { className: 'gif-still-frame' });
    canvas.width = Math.max(1, Math.round(image.naturalWidth * scale));
    canvas.height = Math.max(1, Math.round(image.naturalHeight * scale));
    let drawn = false;
    try {
      const context = canvas.getContext('2d');
      if (context) {
        context.drawImage(image, 0, 0, canvas.width, canvas.height);
        drawn = true;
      }
    } catch {
      // A frame that cannot be drawn is simply not shown.
    }
    if (drawn) {
      stillFrameOf(surface)?.remove();
      surface.insertBefore(canvas, image);
    }
  }
  if (stillFrameOf(surface)) {
    surface.classList.add('is-paused');
    image.removeAttribute('src');
  }
}

function resumeGif(image: HTMLImageElement): void {
  const surface = image.parentElement;
  if (surface?.classList.contains('gif-surface')) {
    stillFrameOf(surface)?.remove();
    surface.classList.remove('is-paused');
  }
  const source = image.dataset.previewSrc;
  if (!image.getAttribute('src') && source) image.src = source;
}

// Whether the document is visible and focused, followed from the page's set-up on.
export class WindowActivity {
  active = true;

  setup(): void {
    this.active = documentActive();
    const apply = (): void => this.apply();
    window.addEventListener('blur', apply);
    window.addEventListener('focus', apply);
    document.addEventListener('visibilitychange', apply);
  }

  // Follows the window's activity; acts only when it changed.
  apply(): void {
    const active = documentActive();
    if (active === this.active) return;
    this.active = active;
    const gifs = document.querySelectorAll<HTMLImageElement>('img[data-animated-gif="true"]');
    if (active) {
      for (const image of gifs) resumeGif(image);
      return;
    }
    for (const image of gifs) freezeGif(image);
    for (const video of document.querySelectorAll('video')) video.pause();
  }
}
