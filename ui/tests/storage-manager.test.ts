// The storage manager over fakes of its elements and of the command bridge: what holds its close
// button while a change of what is stored runs, and what a reset (a sign-out) does to that hold.
import { beforeEach, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => {
  class FakeElement {
    id = '';
    open = false;
    disabled = false;
    hidden = false;
    checked = false;
    value = '';
    valueAsNumber = NaN;
    returnValue = '';
    textContent = '';
    scrollTop = 0;
    validity = { valid: true, badInput: false };
    dataset: Record<string, string> = {};
    rows: FakeElement[] = [];
    classList = { toggle: () => {} };
    private listeners = new Map<string, ((event: unknown) => void)[]>();
    addEventListener(type: string, listener: (event: unknown) => void): void {
      this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
    }
    fire(type: string, event: unknown = {}): void {
      for (const listener of this.listeners.get(type) ?? []) listener(event);
    }
    showModal(): void {
      this.open = true;
    }
    close(): void {
      if (!this.open) return;
      this.open = false;
      this.fire('close');
    }
    replaceChildren(): void {}
    append(): void {}
    querySelectorAll(): FakeElement[] {
      return [];
    }
    closest(): null {
      return null;
    }
  }
  const elements = new Map<string, FakeElement>();
  // One pending answer per command call, settled by the test.
  const pending: { name: string; resolve(value: unknown): void; reject(value: unknown): void }[] = [];
  return { FakeElement, elements, pending };
});

vi.mock('../src/base/dom.ts', () => ({
  byId: (id: string) => {
    let element = fake.elements.get(id);
    if (!element) fake.elements.set(id, (element = Object.assign(new fake.FakeElement(), { id })));
    return element;
  },
  el: () => new fake.FakeElement(),
}));
vi.mock('../src/base/bridge.ts', () => ({
  invoke: (name: string) => new Promise((resolve, reject) => fake.pending.push({ name, resolve, reject })),
}));

import type { GalleryControl } from '../src/views/media/gallery.ts';
import { blocksEscape } from '../src/views/storage/export.ts';
import { StorageManager } from '../src/views/storage/manager.ts';

const element = (id: string) => fake.elements.get(id)!;
const settled = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
let profile: string | null;
let manager: StorageManager;

// Opens the manager on the active profile and answers its summary.
async function openOn(name: string) {
  profile = name;
  element('open-storage').fire('click');
  fake.pending.shift()!.resolve({ quotaBytes: null, autoDelete: false, usedBytes: 0, items: [] });
  await settled();
}

// Saves "No limit"; the save waits until the test answers it.
function saveLimit() {
  element('storage-limit').fire('submit', { preventDefault: () => {} });
  const call = fake.pending.shift()!;
  expect(call.name).toBe('set_storage_quota');
  return call;
}

const closable = () => !element('storage-close').disabled && !blocksEscape(manager.model);

beforeEach(() => {
  fake.elements.clear();
  fake.pending.length = 0;
  profile = null;
  manager = new StorageManager(
    () => profile,
    () => {},
    {} as GalleryControl,
  );
});

it('a reset lets the manager close again, and a change from before it releases nothing', async () => {
  await openOn('ann');
  const before = saveLimit();
  expect(closable()).toBe(false);

  // A forced sign-out while the save runs, then a new sign-in whose own save runs.
  profile = null;
  manager.reset();
  expect(closable()).toBe(true);
  await openOn('bea');
  const after = saveLimit();
  expect(closable()).toBe(false);

  before.resolve(null);
  await settled();
  expect(closable()).toBe(false);
  after.resolve(null);
  await settled();
  expect(closable()).toBe(true);
});
