// Choosing rows: the row boxes, the select-all box and the footer's count and buttons.
import { byId } from '../../base/dom.ts';
import type { StorageView } from './model.ts';
import { selectionView } from './selection-state.ts';

// Adds or drops one item; its row box and tint follow.
export function setSelected(self: StorageView, id: string, selected: boolean): void {
  const manager = self.model;
  if (selected) manager.selection.add(id);
  else manager.selection.delete(id);
  const box = document.getElementById(`copy-${id}`);
  if (box instanceof HTMLInputElement) box.checked = selected;
  self.updateSelection();
}

export function updateSelectionSummary(self: StorageView): void {
  const manager = self.model;
  const rows = byId<HTMLTableSectionElement>('storage-items');
  const state = selectionView(manager.items, manager.visibleItems(), manager.selection, manager.busy);
  rows.classList.toggle('selecting', manager.selection.size > 0);
  for (const row of rows.rows) row.classList.toggle('is-selected', manager.selection.has(row.dataset.id ?? ''));
  byId('storage-selected').textContent = state.summary;
  byId<HTMLButtonElement>('storage-download').disabled = state.actionsDisabled;
  byId<HTMLButtonElement>('storage-remove').disabled = state.actionsDisabled;
  const all = byId<HTMLInputElement>('storage-all');
  all.checked = state.allChecked;
  all.indeterminate = state.allIndeterminate;
  all.disabled = state.allDisabled;
}

export function setupSelectAll(self: StorageView): void {
  const manager = self.model;
  const all = byId<HTMLInputElement>('storage-all');
  all.addEventListener('change', () => {
    manager.selection.clear();
    if (all.checked) for (const item of manager.visibleItems()) manager.selection.add(item.id);
    self.renderTable();
  });
  // The whole header cell is the box's target.
  all.closest('th')?.addEventListener('click', (event) => {
    if (event.target === all || all.disabled) return;
    all.click();
  });
}
