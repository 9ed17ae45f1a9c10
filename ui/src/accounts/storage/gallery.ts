// The gallery over the table's media: selecting and deleting the shown item from the viewer.
import {
  byId,
  closeGallery,
  invoke,
  isGalleryOpen,
  openGallery,
  receiptUrl,
  type PreviewRecord,
  type StorageItem,
} from '../../index/api.ts';
import { formatReceived } from './item-texts.ts';
import { holdOpen, isCurrent, manager, visibleItems } from './model.ts';
import { isSelected, setSelected } from './selection.ts';
import { setStorageBusy, updateUsage } from './summary.ts';
import { renderStorageTable } from './table.ts';

// Where the viewer goes once an item left its list: the item that was being shown, or, when
// that was the removed one, the same position (the last one when it was last). -1 when nothing
// is left.
export function indexAfterRemoval(remaining: readonly string[], removedPosition: number, shownId: string): number {
  if (remaining.length === 0) return -1;
  const shown = remaining.indexOf(shownId);
  if (shown >= 0) return shown;
  return Math.min(Math.max(removedPosition, 0), remaining.length - 1);
}

// The gallery's list and what it shows, while the viewer belongs to the storage manager.
let shown: StorageItem[] = [];
let records: PreviewRecord[] = [];
let currentId = '';
let actions: AbortController | null = null;
// True from opening the viewer on this manager's items until the viewer closes.
let viewerOwned = false;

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

function showPicked(item: StorageItem): void {
  const pick = byId('storage-pick');
  const selected = isSelected(item.id);
  pick.setAttribute('aria-pressed', selected ? 'true' : 'false');
  pick.textContent = selected ? '✓ Selected' : 'Select';
}

function setActionsEnabled(enabled: boolean): void {
  byId<HTMLButtonElement>('storage-pick').disabled = !enabled;
  byId<HTMLButtonElement>('storage-delete').disabled = !enabled;
}

// Detaches the viewer's storage buttons and forgets the shown item; closes the viewer when it
// still shows this manager's items.
export function resetStorageGallery(): void {
  actions?.abort();
  actions = null;
  shown = [];
  records = [];
  currentId = '';
  byId('storage-current').textContent = '';
  if (viewerOwned) closeGallery();
  viewerOwned = false;
}

export function setupStorageGallery(): void {
  viewer().addEventListener('close', () => {
    viewerOwned = false;
  });
}

export function openStorageGallery(item: StorageItem): void {
  const view = manager.view;
  const profile = manager.shownProfile;
  if (!isCurrent(view, profile) || manager.busy) return;
  const media = visibleItems().filter((entry) => entry.kind !== 'file');
  const start = media.findIndex((entry) => entry.id === item.id);
  if (start < 0) return;

  actions?.abort();
  actions = new AbortController();
  const { signal } = actions;
  shown = media;
  records = media.map((entry) => record(profile, entry));
  currentId = '';

  const showItem = (index: number): void => {
    const entry = shown[index];
    if (!entry || !isCurrent(view, profile)) return;
    currentId = entry.id;
    byId('storage-current').textContent = `${entry.peer} · ${formatReceived(entry.createdAt)}`;
    showPicked(entry);
  };

  byId('storage-pick').addEventListener(
    'click',
    () => {
      const entry = shown.find((candidate) => candidate.id === currentId);
      if (!entry || !isCurrent(view, profile) || manager.busy) return;
      setSelected(entry.id, !isSelected(entry.id));
      showPicked(entry);
    },
    { signal },
  );

  byId('storage-delete').addEventListener(
    'click',
    (event) => {
      // The second click of a double click would delete the next item too.
      if (event.detail > 1) return;
      const entry = shown.find((candidate) => candidate.id === currentId);
      if (!entry || !isCurrent(view, profile) || manager.busy) return;
      void deleteShown(view, profile, entry, showItem);
    },
    { signal },
  );

  setActionsEnabled(true);
  viewerOwned = true;
  openGallery(records, start, showItem);
}

async function deleteShown(
  view: number,
  profile: string,
  entry: StorageItem,
  showItem: (index: number) => void,
): Promise<void> {
  setStorageBusy(true);
  setActionsEnabled(false);
  viewer().querySelector<HTMLVideoElement>('#viewer-stage video')?.pause();
  const release = holdOpen();
  let removed = true;
  try {
    await invoke('remove_received', { profile, id: entry.id });
  } catch {
    removed = false;
  }
  release();
  if (isCurrent(view, profile)) {
    if (removed) dropShown(entry, showItem);
    else {
      const text = 'Could not delete the local copy.';
      byId('storage-current').textContent = text;
      byId('storage-status').textContent = text;
    }
    setStorageBusy(false);
  }
  setActionsEnabled(true);
}

function dropShown(entry: StorageItem, showItem: (index: number) => void): void {
  const position = shown.indexOf(entry);
  manager.items = manager.items.filter((candidate) => candidate.id !== entry.id);
  if (position >= 0) {
    shown.splice(position, 1);
    records.splice(position, 1);
  }
  manager.selection.delete(entry.id);
  manager.usedBytes = Math.max(0, manager.usedBytes - entry.sizeBytes);
  updateUsage();
  renderStorageTable();
  manager.onItemsRemoved();
  byId('storage-status').textContent = 'Local copy deleted.';
  if (!viewerOwned || !isGalleryOpen()) return;
  const next = indexAfterRemoval(
    shown.map((candidate) => candidate.id),
    position,
    currentId,
  );
  if (next < 0) closeGallery();
  else openGallery(records, next, showItem);
}
