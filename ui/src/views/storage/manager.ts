// The local storage manager: a dialog over the active profile's received files. One per page; a
// close or a sign-out resets it, and its view counter ends the steps of an earlier opening.
import './storage.css';
import type { StorageItem } from '../../base/commands.ts';
import { byId } from '../../base/dom.ts';
import type { GalleryControl } from '../media/gallery.ts';
import { blocksEscape, setupExport } from './export.ts';
import { StorageGallery } from './gallery.ts';
import { StorageModel, type StorageView } from './model.ts';
import { setupQuotaForm, updateAutoDeleteSwitch } from './quota.ts';
import { setupRemoval } from './removal.ts';
import { setSelected, setupSelectAll, updateSelectionSummary } from './selection.ts';
import { loadStorageSummary, setStorageBusy, updateUsage } from './summary.ts';
import { renderStorageTable, setSenderFilter, setupTable } from './table.ts';
import { Thumbnails } from './thumbnails.ts';

function dialog(): HTMLDialogElement {
  return byId<HTMLDialogElement>('storage-dialog');
}

function closeIfOpen(id: string): void {
  const element = byId<HTMLDialogElement>(id);
  if (element.open) element.close();
}

export class StorageManager implements StorageView {
  readonly model: StorageModel;
  private readonly thumbnails = new Thumbnails();
  private readonly storageGallery: StorageGallery;

  // `profile` answers the active profile (null without one); `onItemsRemoved` is told when stored
  // items went away.
  constructor(profile: () => string | null, onItemsRemoved: () => void, gallery: GalleryControl) {
    this.model = new StorageModel(profile, onItemsRemoved);
    this.storageGallery = new StorageGallery(this, gallery);
    byId('open-storage').addEventListener('click', () => this.open());
    byId('storage-close').addEventListener('click', () => dialog().close());
    dialog().addEventListener('cancel', (event) => {
      if (blocksEscape(this.model)) event.preventDefault();
    });
    // A close from anywhere (the button, Escape) resets; a reopen in the meantime is left alone.
    dialog().addEventListener('close', () => {
      if (!dialog().open) this.reset();
    });
    setupQuotaForm(this);
    setupTable(this);
    setupSelectAll(this);
    setupExport(this);
    setupRemoval(this);
  }

  reset(): void {
    const manager = this.model;
    manager.nextView();
    manager.dropHolds();
    closeIfOpen('storage-export');
    closeIfOpen('storage-confirm');
    closeIfOpen('storage-dialog');
    this.stopThumbnails();
    manager.shownProfile = '';
    manager.senderFilter = '';
    byId<HTMLInputElement>('storage-auto').checked = false;
    byId('storage-filter').hidden = true;
    this.storageGallery.reset();
    manager.items = [];
    manager.selection.clear();
    byId('storage-items').replaceChildren();
    byId<HTMLInputElement>('storage-quota').value = '';
    byId('storage-meter').hidden = true;
    byId('storage-empty').hidden = true;
    for (const id of ['storage-question', 'storage-selected', 'storage-owner', 'storage-total', 'storage-status'])
      byId(id).textContent = '';
  }

  private open(): void {
    const profile = this.model.activeProfile();
    if (!profile || dialog().open) return;
    this.reset();
    byId('storage-owner').textContent = profile;
    dialog().showModal();
    void this.load(profile);
  }

  load(profile: string, status?: string): Promise<void> {
    return loadStorageSummary(this, profile, status);
  }

  renderTable(): void {
    renderStorageTable(this);
  }

  updateSelection(): void {
    updateSelectionSummary(this);
  }

  updateUsage(): void {
    updateUsage(this);
  }

  updateAutoDeleteSwitch(): void {
    updateAutoDeleteSwitch(this);
  }

  setBusy(busy: boolean): void {
    setStorageBusy(this, busy);
  }

  setSelected(id: string, selected: boolean): void {
    setSelected(this, id, selected);
  }

  setSenderFilter(name: string): void {
    setSenderFilter(this, name);
  }

  openGallery(item: StorageItem): void {
    this.storageGallery.open(item);
  }

  thumbnail(profile: string, item: StorageItem, onClick: () => void): HTMLElement {
    return this.thumbnails.thumbnail(profile, item, onClick);
  }

  stopThumbnails(): void {
    this.thumbnails.stop();
  }
}
