// The table of stored items: order, sender filter and one row per visible item.
import { byId, el } from '../../base/dom.ts';
import { formatSize, kindLabel } from '../../base/format.ts';
import type { StorageItem } from '../../base/commands.ts';
import { fileCountText, formatReceived, rowCheckboxLabel, senderFilterTitle } from './item-texts.ts';
import type { StorageView } from './model.ts';
import { ariaSortFor, isSortKey, nextSort, sortItems } from './sorting.ts';

function sortButtons(): HTMLButtonElement[] {
  return [...byId('storage-list').querySelectorAll<HTMLButtonElement>('thead .sort-button')];
}

function markSortColumn(self: StorageView): void {
  const manager = self.model;
  for (const button of sortButtons()) {
    const key = button.dataset.sortKey;
    const cell = button.closest('th');
    const mark = isSortKey(key) ? ariaSortFor(manager.sort, key) : null;
    if (!cell) continue;
    if (mark) cell.setAttribute('aria-sort', mark);
    else cell.removeAttribute('aria-sort');
  }
}

function buildRow(self: StorageView, profile: string, item: StorageItem): HTMLTableRowElement {
  const manager = self.model;
  const date = formatReceived(item.createdAt);
  const box = el('input', {
    type: 'checkbox',
    id: `copy-${item.id}`,
    checked: manager.selection.has(item.id),
    disabled: manager.busy,
  });
  box.setAttribute('aria-label', rowCheckboxLabel(item, date));
  box.addEventListener('change', () => self.setSelected(item.id, box.checked));
  const boxCell = el('td', { className: 'select-cell' }, box);

  const thumb = self.thumbnail(profile, item, () => self.openGallery(item));
  if (thumb instanceof HTMLButtonElement) thumb.disabled = manager.busy;

  const sender = el('button', {
    type: 'button',
    className: 'storage-peer',
    textContent: item.peer,
    title: senderFilterTitle(item.peer),
    disabled: manager.busy,
  });
  // With nothing selected the name filters; with a selection it is part of the row.
  sender.addEventListener('click', (event) => {
    if (manager.selection.size > 0) return;
    event.stopPropagation();
    self.setSenderFilter(item.peer);
  });

  const message = el('span', { className: 'storage-message', textContent: item.caption || '—' });
  if (item.caption) message.title = item.caption;

  const row = el(
    'tr',
    { dataset: { id: item.id } },
    boxCell,
    el('td', { className: 'thumb-cell' }, thumb),
    el('td', { className: 'peer-cell' }, sender),
    el('td', { textContent: kindLabel(item) }),
    el('td', { className: 'message-cell' }, message),
    el('td', { className: 'date-cell', textContent: date }),
    el('td', { className: 'size-cell', textContent: formatSize(item.sizeBytes) }),
  );
  row.addEventListener('click', (event) => {
    if (manager.busy || !(event.target instanceof Node)) return;
    if (event.target === box || thumb.contains(event.target)) return;
    if (manager.selection.size > 0 || boxCell.contains(event.target)) self.setSelected(item.id, !box.checked);
  });
  return row;
}

export function renderStorageTable(self: StorageView): void {
  const manager = self.model;
  sortItems(manager.items, manager.sort);
  markSortColumn(self);
  self.stopThumbnails();
  const body = byId('storage-items');
  body.replaceChildren();
  const filter = manager.senderFilter;
  if (filter && !manager.items.some((item) => item.peer === filter)) manager.senderFilter = '';
  const visible = manager.visibleItems();
  byId('storage-filter').hidden = !manager.senderFilter;
  byId('storage-reset').textContent = manager.senderFilter ? `${manager.senderFilter} ×` : '';
  byId('storage-filter-count').textContent = manager.senderFilter ? fileCountText(visible.length) : '';
  byId('storage-empty').hidden = visible.length > 0;
  const profile = manager.shownProfile;
  body.append(...visible.map((item) => buildRow(self, profile, item)));
  self.updateSelection();
}

// A name shows only that sender's files; empty shows everyone's again.
export function setSenderFilter(self: StorageView, name: string): void {
  const manager = self.model;
  manager.selection.clear();
  manager.senderFilter = name;
  self.renderTable();
  byId('storage-list').scrollTop = 0;
  if (name) byId('storage-reset').focus();
}

export function setupTable(self: StorageView): void {
  const manager = self.model;
  for (const button of sortButtons()) {
    button.addEventListener('click', () => {
      const key = button.dataset.sortKey;
      if (!isSortKey(key)) return;
      manager.sort = nextSort(manager.sort, key);
      self.renderTable();
    });
  }
  byId('storage-reset').addEventListener('click', () => self.setSenderFilter(''));
}
