// Size and kind texts of the page.
import type { MediaKind } from './commands.ts';

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} bytes`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

const KIND_LABELS: Record<MediaKind, string> = { image: 'Image', gif: 'GIF', video: 'Video', file: 'File' };

export function kindLabel(record: { kind: MediaKind }): string {
  return KIND_LABELS[record.kind] ?? 'File';
}
