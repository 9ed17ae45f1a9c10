import { describe, expect, it } from 'vitest';
import { arrowShift, clampCentre, cropSide, dragShift } from '../src/views/avatars/crop.ts';

describe('crop geometry', () => {
  it.each([
    [1000, 500, 1, 500],
    [1000, 500, 4, 125],
    [300, 800, 2, 150],
    [64, 64, 1, 64],
  ])('%d × %d at zoom %d has side %d', (w, h, zoom, side) => {
    expect(cropSide(w, h, zoom)).toBe(side);
  });

  it('keeps the zoom within 1 to 4', () => {
    expect(cropSide(1000, 500, 9)).toBe(125);
    expect(cropSide(1000, 500, 0.2)).toBe(500);
    expect(cropSide(1000, 500, Number.NaN)).toBe(500);
  });

  it.each([
    [
      { x: -50, y: 250 },
      { x: 62.5, y: 250 },
    ],
    [
      { x: 0, y: 0 },
      { x: 62.5, y: 62.5 },
    ],
    [
      { x: 5000, y: 5000 },
      { x: 937.5, y: 437.5 },
    ],
    [
      { x: 500, y: 250 },
      { x: 500, y: 250 },
    ],
  ])('at zoom 4 on 1000 × 500 the centre %o is kept at %o', (centre, kept) => {
    expect(clampCentre(centre, 1000, 500, cropSide(1000, 500, 4))).toEqual(kept);
  });

  it.each([
    ['ArrowLeft', false, { x: 2, y: 0 }],
    ['ArrowRight', false, { x: -2, y: 0 }],
    ['ArrowUp', false, { x: 0, y: 2 }],
    ['ArrowDown', false, { x: 0, y: -2 }],
    ['ArrowLeft', true, { x: 16, y: 0 }],
    ['ArrowDown', true, { x: 0, y: -16 }],
  ])('%s (Shift %s) on a side of 128 moves the centre by %o', (key, shift, moved) => {
    expect(arrowShift(key, shift, 128)).toEqual(moved);
  });

  it('leaves other keys alone', () => {
    expect(arrowShift('Enter', false, 128)).toBeNull();
    expect(arrowShift('a', true, 128)).toBeNull();
  });

  it('moves the centre against a drag, scaled to the displayed width', () => {
    // A side of 500 source pixels shown 200 px wide: 10 px of pointer are 25 source pixels.
    expect(dragShift(10, -4, 500, 200)).toEqual({ x: -25, y: 10 });
    expect(dragShift(10, 10, 500, 0)).toEqual({ x: 0, y: 0 });
  });
});
