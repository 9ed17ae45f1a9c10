// The storage manager's state. Only the manager's own files write it.
import { byId, type StorageItem } from '../../index/api.ts';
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
  // Operations under way that change what is stored; the manager cannot be closed meanwhile.
  changes: 0,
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

// An export, a removal, a quota save or a gallery deletion begins: until the returned function
// runs, the manager cannot be closed, so it is never reopened on what was stored before.
export function holdOpen(): () => void {
  manager.changes++;
  byId<HTMLButtonElement>('storage-close').disabled = true;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    manager.changes--;
    if (manager.changes === 0) byId<HTMLButtonElement>('storage-close').disabled = false;
  };
}

export function visibleItems(): StorageItem[] {
  const filter = manager.senderFilter;
  return filter ? manager.items.filter((item) => item.peer === filter) : manager.items;
}
