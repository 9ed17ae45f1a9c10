// What the index module offers the accounts module: the command bridge and the page's shared
// helpers. Nothing here touches the document when it is imported.
export { invoke, listen } from '../base/bridge.ts';
export type * from '../base/commands.ts';
export { byId, el, icon } from '../base/dom.ts';
export { formatSize, kindLabel } from '../base/format.ts';
export { closeGallery, isGalleryOpen, openGallery } from '../views/media/gallery.ts';
export { paintIcons } from '../base/icons.ts';
export { receiptUrl } from '../base/hosts.ts';
export { buildMediaGrid, requestVideoPosters } from '../views/media/media-grid.ts';
export type { GridClass } from '../views/media/media-grid.ts';
export type { PreviewRecord } from '../views/media/previews.ts';
export { releaseSelections } from '../views/media/selections.ts';
export { pageSettings } from '../base/settings.ts';
