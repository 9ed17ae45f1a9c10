// The gallery over the table's media: selecting and deleting the shown item from the viewer.
import { byId } from '../../base/dom.ts';
import type { GalleryControl } from '../media/gallery.ts';
import { invoke } from '../../base/bridge.ts';
import { receiptUrl } from '../../base/hosts.ts';
import type { PreviewRecord } from '../media/previews.ts';
import type { StorageItem } from '../../base/commands.ts';
import { formatReceived } from './item-texts.ts';
import type { StorageView } from './model.ts';

// Where the viewer goes once an item left its list: the item that was being shown, or, when
// that was the removed one, the same position (the last one when it was last). -1 when nothing
// is left.
export function indexAfterRemoval(remaining: readonly string[], removedPosition: number, shownId: string): number {
  if (remaining.length === 0) return -1;
  const shown = remaining.indexOf(shownId);
  if (shown >= 0) return shown;
  return Math.min(Math.max(removedPosition, 0), remaining.length - 1);
}

function record(profile: string, item: StorageItem): PreviewRecord {
  return {
    kind: item.kind,
    sizeBytes: item.sizeBytes,
    selectionId: `received-${item.id}`,
    displayLabel: item.kind,
    previewUrl: receiptUrl(profile, item.id),
    storagePreview: true,
  };
}

function viewer(): HTMLDialogElement {
  return byId<HTMLDialogElement>('media-viewer');
}

function setActionsEnabled(enabled: boolean): void {
  byId<HTMLButtonElement>('storage-pick').disabled = !enabled;
  byId<HTMLButtonElement>('storage-delete').disabled = !enabled;
}

// The viewer's storage actions while it shows the manager's items.
export class StorageGallery {
  // The gallery's list and what it shows, while the viewer belongs to the storage manager.
  private shown: StorageItem[] = [];
  private records: PreviewRecord[] = [];
  private currentId = '';
  private actions: AbortController | null = null;
  // True from opening the viewer on this manager's items until the viewer closes.
  private viewerOwned = false;

  constructor(
    private readonly self: StorageView,
    private readonly gallery: GalleryControl,
  ) {
    viewer().addEventListener('close', () => {
      this.viewerOwned = false;
    });
  }

  private showPicked(item: StorageItem): void {
    const pick = byId('storage-pick');
    const selected = this.self.model.selection.has(item.id);
    pick.setAttribute('aria-pressed', selected ? 'true' : 'false');
    pick.textContent = selected ? '✓ Selected' : 'Select';
  }

  // Detaches the viewer's storage buttons and forgets the shown item; closes the viewer when it
  // still shows this manager's items.
  reset(): void {
    this.actions?.abort();
    this.actions = null;
    this.shown = [];
    this.records = [];
    this.currentId = '';
    byId('storage-current').textContent = '';
    if (this.viewerOwned) this.gallery.closeGallery();
    this.viewerOwned = false;
  }

  open(item: StorageItem): void {
    const manager = this.self.model;
    const view = manager.view;
    const profile = manager.shownProfile;
    if (!manager.isCurrent(view, profile) || manager.busy) return;
    const media = manager.visibleItems().filter((entry) => entry.kind !== 'file');
    const start = media.findIndex((entry) => entry.id === item.id);
    if (start < 0) return;

    this.actions?.abort();
    this.actions = new AbortController();
    const { signal } = this.actions;
    this.shown = media;
    this.records = media.map((entry) => record(profile, entry));
    this.currentId = '';

    const showItem = (index: number): void => {
      const entry = this.shown[index];
      if (!entry || !manager.isCurrent(view, profile)) return;
      this.currentId = entry.id;
      byId('storage-current').textContent = `${entry.peer} · ${formatReceived(entry.createdAt)}`;
      this.showPicked(entry);
    };

    byId('storage-pick').addEventListener(
      'click',
      () => {
        const entry = this.shown.find((candidate) => candidate.id === this.currentId);
        if (!entry || !manager.isCurrent(view, profile) || manager.busy) return;
        this.self.setSelected(entry.id, !manager.selection.has(entry.id));
        this.showPicked(entry);
      },
      { signal },
    );

    byId('storage-delete').addEventListener(
      'click',
      (event) => {
        // The second click of a double click would delete the next item too.
        if (event.detail > 1) return;
        const entry = this.shown.find((candidate) => candidate.id === this.currentId);
        if (!entry || !manager.isCurrent(view, profile) || manager.busy) return;
        void this.deleteShown(view, profile, entry, showItem);
      },
      { signal },
    );

    setActionsEnabled(true);
    this.viewerOwned = true;
    this.gallery.openGallery(this.records, start, showItem);
  }

  private async deleteShown(
    view: number,
    profile: string,
    entry: StorageItem,
    showItem: (index: number) => void,
  ): Promise<void> {
    const manager = this.self.model;
    this.self.setBusy(true);
    setActionsEnabled(false);
    viewer().querySelector<HTMLVideoElement>('#viewer-stage video')?.pause();
    const release = manager.holdOpen();
    let removed = true;
    try {
      await invoke('remove_received', { profile, id: entry.id });
    } catch {
      removed = false;
    }
    release();
    if (manager.isCurrent(view, profile)) {
      if (removed) this.dropShown(entry, showItem);
      else {
        const text = 'Could not delete the local copy.';
        byId('storage-current').textContent = text;
        byId('storage-status').textContent = text;
      }
      this.self.setBusy(false);
    }
    setActionsEnabled(true);
  }

  private dropShown(entry: StorageItem, showItem: (index: number) => void): void {
    const manager = this.self.model;
    const position = this.shown.indexOf(entry);
    manager.items = manager.items.filter((candidate) => candidate.id !== entry.id);
    if (position >= 0) {
      this.shown.splice(position, 1);
      this.records.splice(position, 1);
    }
    manager.selection.delete(entry.id);
    manager.usedBytes = Math.max(0, manager.usedBytes - entry.sizeBytes);
    this.self.updateUsage();
    this.self.renderTable();
    manager.onItemsRemoved();
    byId('storage-status').textContent = 'Local copy deleted.';
    if (!this.viewerOwned || !this.gallery.isGalleryOpen()) return;
    const next = indexAfterRemoval(
      this.shown.map((candidate) => candidate.id),
      position,
      this.currentId,
    );
    if (next < 0) this.gallery.closeGallery();
    else this.gallery.openGallery(this.records, next, showItem);
  }
}
