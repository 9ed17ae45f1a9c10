// Preview elements of selected and received files, with their fallbacks. Elements are made
// without a source; attachPreviewSource gives them one late, so a long feed stays cheap.
import { freezeGif, type WindowActivity } from './activity.ts';
import type { PreviewMode, SelectionRecord } from '../../base/commands.ts';
import { el } from '../../base/dom.ts';
import { formatSize, kindLabel } from '../../base/format.ts';
import { createPreviewRequester, type PreviewCall } from './preview-requests.ts';

// A selection record as the page's media functions use it.
export interface PreviewRecord extends SelectionRecord {
  // Poster frame of a video.
  posterUrl?: string;
  // Converted image, used once the record's own URL failed to load.
  normalizedPreviewUrl?: string;
  // Playable copy of a video, used once the record's own URL failed in the viewer.
  playbackPreviewUrl?: string;
  // Received items in the conversation: saves the item.
  download?: () => Promise<void>;
  // Items shown from the storage manager.
  storagePreview?: boolean;
}

export type PreviewContext = 'viewer' | 'gallery-thumbnail' | 'bundle';

// Served by the received-file host: loaded with CORS and never given a native fallback, which
// needs a selection.
export function isRemote(record: PreviewRecord): boolean {
  return record.download !== undefined || record.storagePreview === true;
}

function placeholder(text: string): HTMLSpanElement {
  return el('span', { className: 'gallery-file-placeholder' }, text);
}

interface TimingFigures {
  responseStatus: number | null;
  encodedBodySize: number | null;
  decodedBodySize: number | null;
}

// What the last resource-timing entry of a URL says about its answer.
function resourceTiming(url: string): TimingFigures {
  const entries = url ? performance.getEntriesByName(url, 'resource') : [];
  const entry = entries[entries.length - 1] as (PerformanceResourceTiming & { responseStatus?: number }) | undefined;
  if (!entry) return { responseStatus: null, encodedBodySize: null, decodedBodySize: null };
  return {
    responseStatus: entry.responseStatus ?? null,
    encodedBodySize: entry.encodedBodySize,
    decodedBodySize: entry.decodedBodySize,
  };
}

function videoErrorText(code: number | undefined): string {
  if (code === 3) return 'Video encoding could not be decoded';
  if (code === 4) return 'Video format is not supported';
  return 'Video preview could not be loaded';
}

// The image or video of a preview element.
function mediaOf(element: HTMLElement): HTMLImageElement | HTMLVideoElement | null {
  if (element instanceof HTMLImageElement || element instanceof HTMLVideoElement) return element;
  return element.querySelector(':scope > img');
}

// The page's previews: the native preview requests, the record each element shows, and the
// remote videos that wait to come into view.
export class Previews {
  // At most one native preview request per selection and mode is in flight.
  readonly requestPreview: (record: PreviewRecord, mode: PreviewMode) => Promise<string>;
  // The record each preview element shows.
  private readonly shownRecords = new WeakMap<HTMLElement, PreviewRecord>();
  // Remote videos waiting to come into view, each with its observer. While there are any, one
  // watcher of the document ends the observers of those that have left it, which would otherwise
  // keep them (and their elements) for the rest of the session.
  private readonly waitingVideos = new Map<HTMLVideoElement, IntersectionObserver>();
  private leaveWatcher: MutationObserver | null = null;

  constructor(
    private readonly activity: WindowActivity,
    prepare: PreviewCall,
  ) {
    this.requestPreview = createPreviewRequester(prepare);
  }

  private createVideo(record: PreviewRecord, context: PreviewContext): HTMLVideoElement {
    const remote = isRemote(record);
    const viewer = context === 'viewer';
    const video = el('video', {
      playsInline: true,
      preload: viewer || remote ? 'metadata' : 'none',
      controls: viewer,
      muted: !viewer,
    });
    if (remote) video.crossOrigin = 'anonymous';
    video.dataset.selectionId = record.selectionId;
    video.dataset.previewSrc = record.playbackPreviewUrl ?? record.previewUrl ?? '';
    if (record.posterUrl) video.poster = record.posterUrl;
    video.setAttribute('aria-label', `${kindLabel(record)} preview`);

    video.addEventListener('error', () => {
      // A source taken away on purpose is no failure.
      if (video.dataset.released === 'true') return;
      const code = video.error?.code;
      console.warn('Brindlecap video preview failed', {
        code: code ?? null,
        networkState: video.networkState,
        readyState: video.readyState,
        resourceTiming: resourceTiming(video.currentSrc || video.src),
      });
      const canFallBack =
        !remote &&
        viewer &&
        record.playbackPreviewUrl === undefined &&
        video.dataset.previewFallback === undefined &&
        (code === 2 || code === 3 || code === 4);
      if (!canFallBack) {
        video.replaceWith(placeholder(videoErrorText(code)));
        return;
      }
      video.dataset.previewFallback = 'running';
      const wasPlaying = !video.paused;
      this.requestPreview(record, 'videoPlayback').then(
        (url) => {
          record.playbackPreviewUrl = url;
          if (!video.isConnected) return;
          video.dataset.previewSrc = url;
          video.src = url;
          video.load();
          if (wasPlaying) video.play().catch(() => {});
        },
        () => {
          if (video.isConnected) video.replaceWith(placeholder('Video preview unavailable'));
        },
      );
    });
    return video;
  }

  private createImage(record: PreviewRecord, context: PreviewContext): HTMLElement {
    const remote = isRemote(record);
    const lazy = context === 'gallery-thumbnail' || (context === 'bundle' && record.download !== undefined);
    const image = el('img', { alt: '', loading: lazy ? 'lazy' : 'eager', decoding: 'async' });
    if (remote) image.crossOrigin = 'anonymous';
    image.dataset.selectionId = record.selectionId;
    image.dataset.previewSrc = record.normalizedPreviewUrl ?? record.previewUrl ?? '';

    let surface: HTMLSpanElement | null = null;
    if (record.kind === 'gif') {
      image.dataset.animatedGif = 'true';
      surface = el(
        'span',
        { className: 'gif-surface' },
        image,
        el('span', { className: 'gif-paused-indicator' }, 'GIF paused'),
      );
      image.addEventListener('load', () => {
        if (!this.activity.active) freezeGif(image);
      });
    }

    const unavailable = (): void => {
      const text = 'Image preview unavailable';
      if (surface) {
        surface.classList.remove('is-paused');
        surface.replaceChildren(placeholder(text));
      } else {
        image.replaceWith(placeholder(text));
      }
    };

    image.addEventListener('error', () => {
      // A GIF loses its source on purpose while the window rests.
      if (image.dataset.animatedGif === 'true' && !this.activity.active) return;
      const url = image.currentSrc || image.src;
      console.warn('Brindlecap image preview failed', {
        complete: image.complete,
        naturalWidth: image.naturalWidth,
        naturalHeight: image.naturalHeight,
        resourceTiming: resourceTiming(url),
      });
      const canFallBack =
        !remote &&
        record.kind === 'image' &&
        record.normalizedPreviewUrl === undefined &&
        image.dataset.previewFallback === undefined;
      if (!canFallBack) {
        unavailable();
        return;
      }
      image.dataset.previewFallback = 'running';
      this.requestPreview(record, 'image').then(
        (converted) => {
          record.normalizedPreviewUrl = converted;
          if (!image.isConnected) return;
          image.dataset.previewSrc = converted;
          image.src = converted;
        },
        () => unavailable(),
      );
    });
    return surface ?? image;
  }

  // The element that shows a record in a context: a placeholder for files and for media without a
  // URL, else a video or an image (a GIF inside its surface), still without a source.
  createPreviewElement(record: PreviewRecord, context: PreviewContext): HTMLElement {
    let element: HTMLElement;
    if (!record.previewUrl || record.kind === 'file') {
      element = placeholder(`${kindLabel(record)} · ${formatSize(record.sizeBytes)}`);
    } else if (record.kind === 'video') {
      element = this.createVideo(record, context);
    } else {
      element = this.createImage(record, context);
    }
    this.shownRecords.set(element, record);
    return element;
  }

  private stopWaiting(video: HTMLVideoElement): void {
    this.waitingVideos.get(video)?.disconnect();
    this.waitingVideos.delete(video);
    if (this.waitingVideos.size === 0) {
      this.leaveWatcher?.disconnect();
      this.leaveWatcher = null;
    }
  }

  private waitUntilVisible(video: HTMLVideoElement, source: string): void {
    if (this.waitingVideos.has(video)) return;
    const observer = new IntersectionObserver((entries) => {
      if (!video.isConnected) {
        this.stopWaiting(video);
        return;
      }
      if (!entries.some((entry) => entry.isIntersecting)) return;
      this.stopWaiting(video);
      video.src = video.dataset.previewSrc ?? source;
      video.load();
    });
    this.waitingVideos.set(video, observer);
    observer.observe(video);
    if (!this.leaveWatcher) {
      this.leaveWatcher = new MutationObserver(() => {
        for (const waiting of [...this.waitingVideos.keys()]) if (!waiting.isConnected) this.stopWaiting(waiting);
      });
      this.leaveWatcher.observe(document, { childList: true, subtree: true });
    }
  }

  // Gives a preview element its source on the next animation frame, if it is still shown then:
  // a remote video without controls once it first comes into view, any other video at once, an
  // image unless it already has one. Local videos outside the viewer keep only their poster.
  attachPreviewSource(element: HTMLElement): void {
    const media = mediaOf(element);
    const source = media?.dataset.previewSrc;
    if (!media || !source) return;
    if (media instanceof HTMLVideoElement && media.preload === 'none') return;
    requestAnimationFrame(() => {
      if (!element.isConnected) return;
      if (!(media instanceof HTMLVideoElement)) {
        if (!media.getAttribute('src')) media.src = source;
        return;
      }
      const record = this.shownRecords.get(element);
      if (record && isRemote(record) && !media.controls) {
        this.waitUntilVisible(media, source);
        return;
      }
      media.src = source;
      media.load();
    });
  }
}

// Stops the downloads of the videos under `root` before they leave the page.
export function releaseMedia(root: ParentNode): void {
  for (const video of root.querySelectorAll('video')) {
    video.dataset.released = 'true';
    video.pause();
    video.removeAttribute('src');
    video.load();
  }
}
