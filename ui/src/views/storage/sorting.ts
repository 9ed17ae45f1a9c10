// Order of the storage table: by sender or type as text in the user's language, by date or size
// as numbers.
import type { StorageItem } from '../../base/commands.ts';

export type SortKey = 'peer' | 'kind' | 'createdAt' | 'sizeBytes';

export interface SortOrder {
  key: SortKey;
  descending: boolean;
}

export const SORT_KEYS: readonly SortKey[] = ['peer', 'kind', 'createdAt', 'sizeBytes'];

export function isSortKey(value: string | undefined): value is SortKey {
  return SORT_KEYS.includes(value as SortKey);
}

// Numbers start with the largest or newest; names start at A.
export function startsDescending(key: SortKey): boolean {
  return key === 'sizeBytes' || key === 'createdAt';
}

// A click on a column's sort button: the same column again flips the direction.
export function nextSort(current: SortOrder, key: SortKey): SortOrder {
  if (current.key === key) return { key, descending: !current.descending };
  return { key, descending: startsDescending(key) };
}

export function compareItems(
  key: SortKey,
  // Intl.Collator's compare comes bound to its collator.
  // eslint-disable-next-line @typescript-eslint/unbound-method
  compareText: (a: string, b: string) => number = new Intl.Collator().compare,
): (a: StorageItem, b: StorageItem) => number {
  if (key === 'peer' || key === 'kind') return (a, b) => compareText(a[key], b[key]);
  return (a, b) => a[key] - b[key];
}

// Sorts in place; equal items keep their order in either direction.
export function sortItems(
  items: StorageItem[],
  order: SortOrder,
  compareText?: (a: string, b: string) => number,
): StorageItem[] {
  const ascending = compareItems(order.key, compareText);
  return items.sort(order.descending ? (a, b) => ascending(b, a) : ascending);
}

// The header mark of a column.
export function ariaSortFor(order: SortOrder, key: SortKey): 'ascending' | 'descending' | null {
  if (order.key !== key) return null;
  return order.descending ? 'descending' : 'ascending';
}
