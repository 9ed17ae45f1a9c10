import { describe, expect, it } from 'vitest';
import type { StorageItem } from '../src/base/commands.ts';
import { exportResultText, exportSummaryText } from '../src/views/storage/export.ts';
import { indexAfterRemoval } from '../src/views/storage/gallery.ts';
import { fileCountText } from '../src/views/storage/item-texts.ts';
import { removalEndText, removalQuestion } from '../src/views/storage/removal.ts';
import { selectedInOrder, selectionView } from '../src/views/storage/selection-state.ts';
import { ariaSortFor, nextSort, sortItems, type SortOrder } from '../src/views/storage/sorting.ts';
import { coverRect } from '../src/views/storage/thumbnails.ts';
import { loadedStatus, quotaFieldText, quotaSavedText, usageText } from '../src/views/storage/usage-text.ts';

const GIB = 1073741824;

function item(id: string, peer: string, kind: StorageItem['kind'], sizeBytes: number, createdAt: number): StorageItem {
  return { id, peer, kind, sizeBytes, createdAt, caption: '' };
}

const items = [
  item('a', 'bob10', 'video', 300, 1000),
  item('b', 'bob_2', 'image', 100, 3000),
  item('c', 'alice', 'gif', 300, 2000),
  item('d', 'Carol', 'file', 200, 4000),
];

describe('sorting', () => {
  const english = new Intl.Collator('en').compare;
  const ids = (order: SortOrder) => sortItems([...items], order, english).map((entry) => entry.id);

  it.each<[SortOrder, string[]]>([
    // The collator puts "_" before digits and ignores letter case, unlike code-unit order.
    [{ key: 'peer', descending: false }, ['c', 'b', 'a', 'd']],
    [{ key: 'peer', descending: true }, ['d', 'a', 'b', 'c']],
    [{ key: 'kind', descending: false }, ['d', 'c', 'b', 'a']],
    [{ key: 'createdAt', descending: true }, ['d', 'b', 'c', 'a']],
    [{ key: 'createdAt', descending: false }, ['a', 'c', 'b', 'd']],
    // Equal sizes keep their order in both directions.
    [{ key: 'sizeBytes', descending: true }, ['a', 'c', 'd', 'b']],
    [{ key: 'sizeBytes', descending: false }, ['b', 'd', 'a', 'c']],
  ])('%j', (order, expected) => {
    expect(ids(order)).toEqual(expected);
  });

  it.each<[SortOrder, SortOrder['key'], SortOrder]>([
    [{ key: 'sizeBytes', descending: true }, 'sizeBytes', { key: 'sizeBytes', descending: false }],
    [{ key: 'peer', descending: false }, 'peer', { key: 'peer', descending: true }],
    [{ key: 'peer', descending: false }, 'createdAt', { key: 'createdAt', descending: true }],
    [{ key: 'createdAt', descending: false }, 'sizeBytes', { key: 'sizeBytes', descending: true }],
    [{ key: 'sizeBytes', descending: true }, 'peer', { key: 'peer', descending: false }],
    [{ key: 'sizeBytes', descending: true }, 'kind', { key: 'kind', descending: false }],
  ])('from %j a click on %s gives %j', (current, key, expected) => {
    expect(nextSort(current, key)).toEqual(expected);
  });

  it('marks only the sorted column', () => {
    const order: SortOrder = { key: 'kind', descending: true };
    expect(ariaSortFor(order, 'kind')).toBe('descending');
    expect(ariaSortFor({ key: 'kind', descending: false }, 'kind')).toBe('ascending');
    expect(ariaSortFor(order, 'peer')).toBeNull();
  });
});

describe('usage and limit texts', () => {
  it.each<[number, number | null, string]>([
    [0, null, '0 bytes used · No limit'],
    [3 * GIB, 2 * GIB, '3.0 GB used of 2.0 GB'],
    [1536, 8388607 * GIB, '1.5 KB used of 8192.0 TB'],
  ])('%d of %s', (used, quota, expected) => {
    expect(usageText(used, quota)).toBe(expected);
  });

  const above =
    'Above the limit. The next eligible media transfer will try to free space. You can also remove copies now.';
  it.each<[number, number | null, string, string]>([
    [3 * GIB, 2 * GIB, 'Limit saved · Auto-delete off', above],
    [2 * GIB, 2 * GIB, 'Limit saved · Auto-delete off', 'Limit saved · Auto-delete off'],
    [3 * GIB, null, '', ''],
  ])('status after a load with %d of %s', (used, quota, given, expected) => {
    expect(loadedStatus(used, quota, given)).toBe(expected);
  });

  it('words a saved limit', () => {
    expect(quotaSavedText(2 * GIB, true)).toBe('Limit saved · Auto-delete on');
    expect(quotaSavedText(2 * GIB, false)).toBe('Limit saved · Auto-delete off');
    expect(quotaSavedText(null, false)).toBe('Limit removed.');
  });

  it('shows the stored limit in whole GiB', () => {
    expect(quotaFieldText(null)).toBe('');
    expect(quotaFieldText(GIB)).toBe('1');
    expect(quotaFieldText(8388607 * GIB)).toBe('8388607');
  });
});

describe('selection', () => {
  it.each<[string, StorageItem[], string[], boolean, object]>([
    ['nothing visible', [], [], false, { allChecked: false, allIndeterminate: false, allDisabled: true }],
    ['nothing chosen', items, [], false, { allChecked: false, allIndeterminate: false, allDisabled: false }],
    ['part chosen', items, ['a'], false, { allChecked: false, allIndeterminate: true, actionsDisabled: false }],
    ['all chosen', items, ['a', 'b', 'c', 'd'], false, { allChecked: true, allIndeterminate: false }],
    ['busy', items, ['a'], true, { allDisabled: true, actionsDisabled: true }],
    ['all of a filtered sender', items.slice(0, 1), ['a'], false, { allChecked: true, allIndeterminate: false }],
  ])('%s', (_name, visible, chosen, busy, expected) => {
    expect(selectionView(items, visible, new Set(chosen), busy)).toMatchObject(expected);
  });

  it('counts the chosen items and their size', () => {
    expect(selectionView(items, items, new Set(), false)).toMatchObject({ summary: '', actionsDisabled: true });
    expect(selectionView(items, items, new Set(['b', 'c', 'd']), false).summary).toBe('3 selected · 600 bytes');
    const large = [item('x', 'eve', 'video', 1536, 1)];
    expect(selectionView(large, large, new Set(['x']), false).summary).toBe('1 selected · 1.5 KB');
  });

  it('takes the chosen visible items in table order', () => {
    expect(selectedInOrder(items, new Set(['d', 'a'])).map((entry) => entry.id)).toEqual(['a', 'd']);
  });
});

describe('export and removal texts', () => {
  it('counts files', () => {
    expect(fileCountText(1)).toBe('1 file');
    expect(fileCountText(0)).toBe('0 files');
    expect(fileCountText(12)).toBe('12 files');
    expect(exportSummaryText(items.slice(0, 1))).toBe('1 file · 300 bytes');
    expect(exportSummaryText([item('x', 'eve', 'video', GIB, 1), item('y', 'eve', 'image', GIB / 2, 1)])).toBe(
      '2 files · 1.5 GB',
    );
  });

  it.each<[object, number, string]>([
    [{ exported: 3, removed: 0, error: null }, 3, 'Saved 3 of 3.'],
    [{ exported: 3, removed: 3, error: null }, 3, 'Saved 3 of 3. Local copies removed: 3.'],
    [
      { exported: 2, removed: 0, error: 'Check the selected folder for an incomplete copy.' },
      5,
      'Saved 2 of 5. Check the selected folder for an incomplete copy.',
    ],
    [
      { exported: 4, removed: 1, error: 'Could not remove all selected local copies.' },
      4,
      'Saved 4 of 4. Local copies removed: 1. Could not remove all selected local copies.',
    ],
  ])('%j of %d', (result, count, expected) => {
    expect(exportResultText({ cancelled: false, ...result } as never, count)).toBe(expected);
  });

  it('asks and reports removals', () => {
    expect(removalQuestion(1)).toBe('Delete this local copy?');
    expect(removalQuestion(3)).toBe('Delete 3 local copies?');
    expect(removalEndText(3, 3)).toBe('Selected local copies removed.');
    expect(removalEndText(1, 3)).toBe('Removed 1 of 3 copies. Cleanup stopped after a storage error.');
    expect(removalEndText(0, 2)).toBe('Removed 0 of 2 copies. Cleanup stopped after a storage error.');
  });
});

describe('gallery after a deletion', () => {
  it.each<[string, string[], number, string, number]>([
    ['the shown one in the middle: the next at its place', ['a', 'c'], 1, 'b', 1],
    ['the shown one, first', ['b', 'c'], 0, 'a', 0],
    ['the shown one, last: the previous', ['a', 'b'], 2, 'c', 1],
    ['the viewer moved on meanwhile: stays there', ['a', 'c'], 1, 'c', 1],
    ['the viewer moved back meanwhile', ['a', 'c'], 1, 'a', 0],
    ['the only one', [], 0, 'a', -1],
  ])('%s', (_name, remaining, position, shownId, expected) => {
    expect(indexAfterRemoval(remaining, position, shownId)).toBe(expected);
  });
});

describe('thumbnail drawing', () => {
  it.each<[number, number, object | null]>([
    // Wide: full height, cut left and right.
    [224, 76, { x: -56, y: 0, width: 224, height: 76 }],
    // Tall: full width, cut top and bottom.
    [56, 76, { x: 0, y: -38, width: 112, height: 152 }],
    // Small and of the box's shape: scaled up to fill.
    [56, 38, { x: 0, y: 0, width: 112, height: 76 }],
    // No picture (a video without a video track): nothing to draw, so the fallback shows.
    [0, 0, null],
    [0, 76, null],
    [112, 0, null],
  ])('%dx%d', (width, height, expected) => {
    expect(coverRect(width, height)).toEqual(expected);
  });
});
