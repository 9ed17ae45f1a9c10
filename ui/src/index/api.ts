// What the index module offers the accounts module and the test scripts: the command bridge and
// the page's shared helpers. Nothing here touches the document when it is imported.
import type { GridClass } from '../views/media/media-grid.ts';
import type { PreviewRecord } from '../views/media/previews.ts';
import { gallery, grids } from './media.ts';

export { invoke, listen } from '../base/bridge.ts';
export type * from '../base/commands.ts';
export { byId, el, icon } from '../base/dom.ts';
export { formatSize, kindLabel } from '../base/format.ts';
export { paintIcons } from '../base/icons.ts';
export { receiptUrl } from '../base/hosts.ts';
export type { GridClass } from '../views/media/media-grid.ts';
export type { PreviewRecord } from '../views/media/previews.ts';
export { releaseSelections } from '../views/media/selections.ts';
export { pageSettings } from '../base/settings.ts';

// The viewer: `records` from `start`; with a callback (called with each index shown) the storage
// actions instead of the thumbnail strip.
export function openGallery(records: PreviewRecord[], start: number, callback?: (index: number) => void): void {
  gallery.openGallery(records, start, callback);
}
export function closeGallery(): void {
  gallery.closeGallery();
}
export function isGalleryOpen(): boolean {
  return gallery.isGalleryOpen();
}
export function buildMediaGrid(
  records: PreviewRecord[],
  gridClass: GridClass,
  onDelete?: (index: number) => void,
): HTMLDivElement {
  return grids.buildMediaGrid(records, gridClass, onDelete);
}
export function requestVideoPosters(records: PreviewRecord[]): void {
  grids.requestVideoPosters(records);
}
