// The storage manager's state. Only the manager's own files write it.
import { byId } from '../../base/dom.ts';
import type { StorageItem } from '../../base/commands.ts';
import type { SortOrder } from './sorting.ts';

export const manager = {
  // The profile whose summary is on screen; empty until a load succeeds.
  shownProfile: '',
  items: [] as StorageItem[],
  selection: new Set<string>(),
  senderFilter: '',
  // Kept across resets.
  sort: { key: 'sizeBytes', descending: true } as SortOrder,
  usedBytes: 0,
  quotaBytes: null as number | null,
  // Every load and every reset takes the next number; a step started under an older one ends
  // without effect.
  view: 0,
  // One operation at a time; set and cleared by the operations, not by a reset.
  busy: false,
  activeProfile: (): string | null => null,
  onItemsRemoved: (): void => {},
};

export function nextView(): number {
  return ++manager.view;
}

// True while the dialog shows what a step started under.
export function isCurrent(view: number, profile: string): boolean {
  return (
    byId<HTMLDialogElement>('storage-dialog').open && manager.view === view && manager.activeProfile() === profile
  );
}

export function visibleItems(): StorageItem[] {
  const filter = manager.senderFilter;
  return filter ? manager.items.filter((item) => item.peer === filter) : manager.items;
}
