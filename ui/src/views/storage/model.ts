// The storage manager's state, and what its parts ask of one another. Only the manager's own files
// write the state; each part reaches the others through `StorageView`, which the manager is.
import { byId } from '../../base/dom.ts';
import type { StorageItem } from '../../base/commands.ts';
import type { SortOrder } from './sorting.ts';

export class StorageModel {
  // The profile whose summary is on screen; empty until a load succeeds.
  shownProfile = '';
  items: StorageItem[] = [];
  readonly selection = new Set<string>();
  senderFilter = '';
  // Kept across resets.
  sort: SortOrder = { key: 'sizeBytes', descending: true };
  usedBytes = 0;
  quotaBytes: number | null = null;
  // Every load and every reset takes the next number; a step started under an older one ends
  // without effect.
  view = 0;
  // One operation at a time; set and cleared by the operations, not by a reset.
  busy = false;
  // Operations under way that change what is stored; the manager cannot be closed meanwhile. A
  // reset forgets them: what they still do belongs to a view that is gone.
  private readonly holds = new Set<object>();

  constructor(
    // The active profile, or null without one.
    readonly activeProfile: () => string | null,
    // Stored items went away: the open conversation shows what is left.
    readonly onItemsRemoved: () => void,
  ) {}

  nextView(): number {
    return ++this.view;
  }

  // True while the dialog shows what a step started under.
  isCurrent(view: number, profile: string): boolean {
    return byId<HTMLDialogElement>('storage-dialog').open && this.view === view && this.activeProfile() === profile;
  }

  // An export, a removal, a quota save or a gallery deletion begins: until the returned function
  // runs, the manager cannot be closed, so it is never reopened on what was stored before.
  holdOpen(): () => void {
    const hold = {};
    this.holds.add(hold);
    byId<HTMLButtonElement>('storage-close').disabled = true;
    return () => {
      if (!this.holds.delete(hold)) return;
      if (this.holds.size === 0) byId<HTMLButtonElement>('storage-close').disabled = false;
    };
  }

  // Whether a change of what is stored is under way.
  get changing(): boolean {
    return this.holds.size > 0;
  }

  // A reset: the manager can be closed again, and a release from before it does nothing.
  dropHolds(): void {
    this.holds.clear();
    byId<HTMLButtonElement>('storage-close').disabled = false;
  }

  visibleItems(): StorageItem[] {
    const filter = this.senderFilter;
    return filter ? this.items.filter((item) => item.peer === filter) : this.items;
  }
}

// What the manager's parts ask of one another.
export interface StorageView {
  readonly model: StorageModel;
  // Reads the profile's summary; `status` is shown once it is on screen.
  load(profile: string, status?: string): Promise<void>;
  renderTable(): void;
  updateSelection(): void;
  updateUsage(): void;
  updateAutoDeleteSwitch(): void;
  setBusy(busy: boolean): void;
  setSelected(id: string, selected: boolean): void;
  setSenderFilter(name: string): void;
  openGallery(item: StorageItem): void;
  // The preview cell of a row.
  thumbnail(profile: string, item: StorageItem, onClick: () => void): HTMLElement;
  stopThumbnails(): void;
}
