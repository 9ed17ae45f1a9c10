// Preview elements of selected and received files, with their fallbacks.
import type { PreviewMode, SelectionRecord } from './commands.ts';

// A selection record as the page's media functions use it.
export interface PreviewRecord extends SelectionRecord {
  posterUrl?: string;
  normalizedPreviewUrl?: string;
  playbackPreviewUrl?: string;
  // Received items in the conversation: saves the item.
  download?: () => Promise<void>;
  // Items shown from the storage manager.
  storagePreview?: boolean;
}

export type PreviewContext = 'viewer' | 'gallery-thumbnail' | 'bundle';

export function requestPreview(_record: PreviewRecord, _mode: PreviewMode): Promise<string> {
  return Promise.reject(new Error('not built yet'));
}

export function createPreviewElement(_record: PreviewRecord, _context: PreviewContext): HTMLElement {
  return document.createElement('span');
}

export function attachPreviewSource(_element: HTMLElement): void {}
