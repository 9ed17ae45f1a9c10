import { expect, it } from 'vitest';
import type { MediaKind } from '../src/base/commands.ts';
import { formatSize, kindLabel } from '../src/base/format.ts';

it.each([
  [0, '0 bytes'],
  [1023, '1023 bytes'],
  [1024, '1.0 KB'],
  [1536, '1.5 KB'],
  [1048576, '1.0 MB'],
  [1610612736, '1.5 GB'],
  [1024 ** 4, '1.0 TB'],
  [1024 ** 5 * 3, '3072.0 TB'],
])('formatSize(%d) is %s', (bytes, text) => {
  expect(formatSize(bytes)).toBe(text);
});

it.each<[MediaKind, string]>([
  ['image', 'Image'],
  ['gif', 'GIF'],
  ['video', 'Video'],
  ['file', 'File'],
])('kindLabel of a %s record is %s', (kind, label) => {
  expect(kindLabel({ kind })).toBe(label);
});
