import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import {
  avatarKey,
  avatarScope,
  maskedPicture,
  parsePickedPicture,
  rgbToRgba,
} from '../src/services/pictures/picture-format.ts';

const hex = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');

function picked(width: number, height: number, extra = 0): Uint8Array {
  const bytes = new Uint8Array(Math.max(0, 4 + width * height * 3 + extra));
  bytes[0] = width & 255;
  bytes[1] = width >> 8;
  bytes[2] = height & 255;
  bytes[3] = height >> 8;
  return bytes;
}

describe('picked picture', () => {
  it.each([
    ['three bytes', new Uint8Array(3), null],
    ['width 0', picked(0, 10), null],
    ['width 1025', picked(1025, 1), null],
    ['height 0', picked(10, 0), null],
    ['height 1025', picked(1, 1025), null],
    ['one byte short', picked(3, 2, -1), null],
    ['one byte too many', picked(3, 2, 1), null],
    ['1 × 1', picked(1, 1), [1, 1]],
    ['1024 × 1', picked(1024, 1), [1024, 1]],
    ['300 × 200', picked(300, 200), [300, 200]],
  ])('%s', (_what, bytes, size) => {
    const answer = parsePickedPicture(bytes.buffer as ArrayBuffer);
    if (size === null) expect(answer).toBeNull();
    else
      expect(answer && [answer.width, answer.height, answer.pixels.length]).toEqual([...size, size[0]! * size[1]! * 3]);
  });

  it('keeps the pixels as they came', () => {
    const bytes = picked(1, 2);
    bytes.set([1, 2, 3, 4, 5, 6], 4);
    expect([...parsePickedPicture(bytes)!.pixels]).toEqual([1, 2, 3, 4, 5, 6]);
  });
});

describe('encoded picture', () => {
  const crop = new Uint8ClampedArray(128 * 128 * 4);
  for (let i = 0; i < crop.length; i += 4) crop.set([200, 100, 50, 255], i);
  const picture = maskedPicture(crop);
  const at = (x: number, y: number) => [...picture.subarray((y * 128 + x) * 3, (y * 128 + x) * 3 + 3)];

  it('is 49,152 bytes', () => {
    expect(picture.length).toBe(49152);
  });

  it.each([
    [0, 0],
    [127, 0],
    [0, 127],
    [127, 127],
    [10, 10],
  ])('is black at (%d, %d), outside the circle', (x, y) => {
    expect(at(x, y)).toEqual([0, 0, 0]);
  });

  it.each([
    [64, 64],
    [63, 63],
    [0, 64],
    [64, 127],
  ])('keeps the colour at (%d, %d), inside the circle', (x, y) => {
    expect(at(x, y)).toEqual([200, 100, 50]);
  });

  it('draws opaque', () => {
    expect([...rgbToRgba(new Uint8Array([1, 2, 3, 4, 5, 6]))]).toEqual([1, 2, 3, 255, 4, 5, 6, 255]);
  });
});

describe('cache scope and key', () => {
  it('hashes the JSON of service base and own name, then scope:name', () => {
    const scope = avatarScope('https://example.test/v1/', 'alice');
    expect(scope).toBe(hex('["https://example.test/v1/","alice"]'));
    expect(avatarKey(scope, 'bob')).toEqual([scope, hex(`${scope}:bob`)]);
  });

  it('differs per account on the same service', () => {
    expect(avatarScope('https://example.test/v1/', 'alice')).not.toBe(avatarScope('https://example.test/v1/', 'bob'));
  });
});
