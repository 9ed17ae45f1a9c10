// Texts of a table row and of counts, free of the page.
import type { StorageItem } from '../../base/commands.ts';

export function fileCountText(count: number): string {
  return `${count} ${count === 1 ? 'file' : 'files'}`;
}

// Medium date and short time in the user's locale.
export function formatReceived(ms: number, locale?: string): string {
  return new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(ms));
}

export function rowCheckboxLabel(item: StorageItem, date: string): string {
  return `Select ${item.kind} from ${item.peer} · ${date}`;
}

export function thumbnailLabel(item: StorageItem): string {
  return `View ${item.kind} from ${item.peer}`;
}

export function senderFilterTitle(peer: string): string {
  return `Show only files from ${peer}`;
}
