// What the index module offers the accounts module: the command bridge and the page's shared
// helpers. Nothing here touches the document when it is imported.
export { invoke, listen } from './bridge.ts';
export type * from './commands.ts';
export { byId, el, icon } from './dom.ts';
export { formatSize, kindLabel } from './format.ts';
export { closeGallery, isGalleryOpen, openGallery } from './gallery.ts';
export { paintIcons } from './icons.ts';
export { receiptUrl } from './hosts.ts';
export { buildMediaGrid, requestVideoPosters } from './media-grid.ts';
export type { GridClass } from './media-grid.ts';
export type { PreviewRecord } from './previews.ts';
export { releaseSelections } from './selections.ts';
export { pageSettings } from './settings.ts';
