// Grids of media tiles, and the poster frames of their videos.
import type { PreviewRecord } from './previews.ts';

export type GridClass = 'draft-media-grid' | 'post-media-grid';

export function buildMediaGrid(
  _records: PreviewRecord[],
  gridClass: GridClass,
  _onDelete?: (index: number) => void,
): HTMLDivElement {
  const grid = document.createElement('div');
  grid.className = `${gridClass} media-grid`;
  return grid;
}

export function requestVideoPosters(_records: PreviewRecord[]): void {}
