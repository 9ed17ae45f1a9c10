// Grids of media tiles, and the poster frames of their videos.
import { el, icon } from '../../base/dom.ts';
import { kindLabel } from '../../base/format.ts';
import { playMark, type GalleryControl } from './gallery.ts';
import { DOWNLOAD_ICON, FILE_ICON, TRASH_ICON } from '../../base/icons.ts';
import type { PreviewRecord, Previews } from './previews.ts';

export type GridClass = 'draft-media-grid' | 'post-media-grid';

const MAX_TILES = 10;

function saveButton(record: PreviewRecord, download: () => Promise<void>): HTMLButtonElement {
  const button = el(
    'button',
    { type: 'button', className: 'save-attachment', title: 'Save to Downloads' },
    icon(DOWNLOAD_ICON),
  );
  button.setAttribute('aria-label', `Save ${kindLabel(record)} to Downloads`);
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    button.disabled = true;
    // The save action words its own outcome.
    download()
      .catch(() => {})
      .finally(() => {
        button.disabled = false;
      });
  });
  return button;
}

function deleteButton(
  record: PreviewRecord,
  index: number,
  gridClass: GridClass,
  onDelete: (index: number) => void,
): HTMLButtonElement {
  const classes =
    gridClass === 'draft-media-grid' ? 'attachment-delete-button draft-attachment-delete' : 'attachment-delete-button';
  const button = el('button', { type: 'button', className: classes }, icon(TRASH_ICON));
  button.setAttribute('aria-label', `Delete ${kindLabel(record)} ${index + 1}`);
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    onDelete(index);
  });
  return button;
}

// What a view that shows records in grids uses of them.
export interface MediaGridControl {
  buildMediaGrid(records: PreviewRecord[], gridClass: GridClass, onDelete?: (index: number) => void): HTMLDivElement;
  requestVideoPosters(records: PreviewRecord[]): void;
}

// The page's media grids, over its previews and its viewer.
export class MediaGrids implements MediaGridControl {
  constructor(
    private readonly previews: Previews,
    private readonly gallery: GalleryControl,
  ) {}

  // A grid of at most ten tiles; each opens the gallery over all the records at its place. The
  // tiles get their sources on the next frame, so the grid goes into the page in the same task.
  buildMediaGrid(records: PreviewRecord[], gridClass: GridClass, onDelete?: (index: number) => void): HTMLDivElement {
    const count = Math.min(records.length, MAX_TILES);
    const grid = el('div', { className: `${gridClass} media-grid count-${count}` });
    const shown = records.slice(0, MAX_TILES);
    // Files have no picture: their tiles show a file mark over the kind and size, and a grid of
    // files only keeps its tiles small.
    if (shown.every((record) => record.kind === 'file')) grid.classList.add('file-grid');
    shown.forEach((record, index) => {
      const preview = this.previews.createPreviewElement(record, 'bundle');
      const tile = el('div', { className: 'media-tile', tabIndex: 0 }, preview, playMark());
      if (record.kind === 'file') {
        const mark = icon(FILE_ICON);
        mark.classList.add('file-mark');
        tile.classList.add('file-tile');
        tile.prepend(mark);
      }
      tile.setAttribute('role', 'button');
      tile.setAttribute('aria-label', `Open media gallery at item ${index + 1} of ${records.length}`);
      tile.addEventListener('click', () => this.gallery.openGallery(records, index));
      tile.addEventListener('keydown', (event) => {
        if (event.target !== tile || (event.key !== 'Enter' && event.key !== ' ')) return;
        event.preventDefault();
        this.gallery.openGallery(records, index);
      });
      if (record.download) tile.append(saveButton(record, record.download));
      if (onDelete) tile.append(deleteButton(record, index, gridClass, onDelete));
      grid.append(tile);
      this.previews.attachPreviewSource(preview);
    });
    return grid;
  }

  // Asks for the poster frame of every video record that has none and puts it on the record's
  // videos on the page; a poster that cannot be made is left out.
  requestVideoPosters(records: PreviewRecord[]): void {
    for (const record of records) {
      if (record.kind !== 'video' || record.posterUrl) continue;
      this.previews.requestPreview(record, 'videoThumbnail').then(
        (url) => {
          record.posterUrl = url;
          for (const video of document.querySelectorAll<HTMLVideoElement>('video[data-selection-id]')) {
            if (video.dataset.selectionId === record.selectionId) video.poster = url;
          }
        },
        () => {},
      );
    }
  }
}
