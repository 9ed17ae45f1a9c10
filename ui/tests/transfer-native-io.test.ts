import { beforeEach, expect, it, vi } from 'vitest';

const calls: [string, Record<string, unknown>][] = [];
vi.mock('../src/base/bridge.ts', () => ({
  invoke: (name: string, args: Record<string, unknown>) => {
    calls.push([name, args]);
    // Storage answers only the opening; every write stays under way.
    return name === 'receive_begin' ? Promise.resolve('0123456789abcdef0123456789abcdef') : new Promise(() => {});
  },
}));

const { openReceiveSink } = await import('../src/services/transfer/native-io.ts');

beforeEach(() => {
  calls.length = 0;
});

it('a sink makes each write at once, at the offset after the writes made before it', async () => {
  const request = {
    kind: 'file' as const,
    sizeBytes: 65540,
    caption: '',
    bundleId: '0f8e2b4c-1d3a-4e5f-8a9b-0c1d2e3f4a5b',
  };
  const sink = await openReceiveSink('alice', request, 'bob', null);
  const first = new Uint8Array(65536);
  const second = new Uint8Array(4);
  void sink.write(first);
  void sink.write(second);
  const id = '0123456789abcdef0123456789abcdef';
  expect(calls.slice(1)).toEqual([
    ['receive_chunk', { profile: 'alice', id, offset: 0, bytes: first }],
    ['receive_chunk', { profile: 'alice', id, offset: 65536, bytes: second }],
  ]);
});

it('a sink asks storage to check the digest when it finishes the item', async () => {
  const request = {
    kind: 'file' as const,
    sizeBytes: 1,
    caption: '',
    bundleId: '0f8e2b4c-1d3a-4e5f-8a9b-0c1d2e3f4a5b',
  };
  const sink = await openReceiveSink('alice', request, 'bob', null);
  const digest = 'ab'.repeat(32);
  void sink.commit(digest);
  expect(calls.at(-1)).toEqual([
    'receive_finish',
    { profile: 'alice', id: '0123456789abcdef0123456789abcdef', digest },
  ]);
});
