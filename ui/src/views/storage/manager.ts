// The local storage manager: a dialog over the active profile's received files.
import './storage.css';
import { byId } from '../../base/dom.ts';
import { blocksEscape, setupExport } from './export.ts';
import { resetStorageGallery, setupStorageGallery } from './gallery.ts';
import { manager, nextView } from './model.ts';
import { setupQuotaForm } from './quota.ts';
import { setupRemoval } from './removal.ts';
import { setupSelectAll } from './selection.ts';
import { loadStorageSummary } from './summary.ts';
import { setupTable } from './table.ts';
import { stopThumbnails } from './thumbnails.ts';

function dialog(): HTMLDialogElement {
  return byId<HTMLDialogElement>('storage-dialog');
}

function closeIfOpen(id: string): void {
  const element = byId<HTMLDialogElement>(id);
  if (element.open) element.close();
}

export function resetStorageManager(): void {
  nextView();
  closeIfOpen('storage-export');
  closeIfOpen('storage-confirm');
  closeIfOpen('storage-dialog');
  stopThumbnails();
  manager.shownProfile = '';
  manager.senderFilter = '';
  byId<HTMLInputElement>('storage-auto').checked = false;
  byId('storage-filter').hidden = true;
  resetStorageGallery();
  manager.items = [];
  manager.selection.clear();
  byId('storage-items').replaceChildren();
  byId<HTMLInputElement>('storage-quota').value = '';
  byId('storage-meter').hidden = true;
  byId('storage-empty').hidden = true;
  for (const id of ['storage-question', 'storage-selected', 'storage-owner', 'storage-total', 'storage-status'])
    byId(id).textContent = '';
}

function openStorageManager(): void {
  const profile = manager.activeProfile();
  if (!profile || dialog().open) return;
  resetStorageManager();
  byId('storage-owner').textContent = profile;
  dialog().showModal();
  void loadStorageSummary(profile);
}

export function setupStorageManager(profile: () => string | null, onItemsRemoved: () => void): void {
  manager.activeProfile = profile;
  manager.onItemsRemoved = onItemsRemoved;
  byId('open-storage').addEventListener('click', openStorageManager);
  byId('storage-close').addEventListener('click', () => dialog().close());
  dialog().addEventListener('cancel', (event) => {
    if (blocksEscape()) event.preventDefault();
  });
  // A close from anywhere (the button, Escape) resets; a reopen in the meantime is left alone.
  dialog().addEventListener('close', () => {
    if (!dialog().open) resetStorageManager();
  });
  setupQuotaForm();
  setupTable();
  setupSelectAll();
  setupStorageGallery();
  setupExport();
  setupRemoval();
}
