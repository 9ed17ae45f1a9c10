// What the selection controls show for the visible items and the chosen ids.
import { formatSize } from '../../base/format.ts';
import type { StorageItem } from '../../base/commands.ts';

export interface SelectionView {
  // `storage-all`
  allChecked: boolean;
  allIndeterminate: boolean;
  allDisabled: boolean;
  // "Download to…" and "Remove selected"
  actionsDisabled: boolean;
  // `storage-selected`
  summary: string;
}

export function selectionView(
  items: readonly StorageItem[],
  visible: readonly StorageItem[],
  selected: ReadonlySet<string>,
  busy: boolean,
): SelectionView {
  const visibleSelected = visible.filter((item) => selected.has(item.id)).length;
  let bytes = 0;
  for (const item of items) if (selected.has(item.id)) bytes += item.sizeBytes;
  return {
    allChecked: visible.length > 0 && visibleSelected === visible.length,
    allIndeterminate: visibleSelected > 0 && visibleSelected < visible.length,
    allDisabled: busy || visible.length === 0,
    actionsDisabled: busy || selected.size === 0,
    summary: selected.size === 0 ? '' : `${selected.size} selected · ${formatSize(bytes)}`,
  };
}

// The selected ones among the visible items, in table order.
export function selectedInOrder(visible: readonly StorageItem[], selected: ReadonlySet<string>): StorageItem[] {
  return visible.filter((item) => selected.has(item.id));
}
