// The square crop of the editor, in source pixels.

export interface Point {
  x: number;
  y: number;
}

export const MIN_ZOOM = 1;
export const MAX_ZOOM = 4;

// The crop's side: the shorter side of the source, divided by the zoom.
export function cropSide(width: number, height: number, zoom: number): number {
  const z = Number.isFinite(zoom) ? Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom)) : MIN_ZOOM;
  return Math.min(width, height) / z;
}

// The centre kept where the whole square lies inside the source.
export function clampCentre(centre: Point, width: number, height: number, side: number): Point {
  const half = side / 2;
  return {
    x: Math.min(width - half, Math.max(half, centre.x)),
    y: Math.min(height - half, Math.max(half, centre.y)),
  };
}

// An arrow key moves the picture that way by side ÷ 64 (÷ 8 with Shift), so the centre moves
// the other way. Null for any other key.
export function arrowShift(key: string, shift: boolean, side: number): Point | null {
  const step = side / (shift ? 8 : 64);
  switch (key) {
    case 'ArrowLeft':
      return { x: step, y: 0 };
    case 'ArrowRight':
      return { x: -step, y: 0 };
    case 'ArrowUp':
      return { x: 0, y: step };
    case 'ArrowDown':
      return { x: 0, y: -step };
    default:
      return null;
  }
}

// A drag of (dx, dy) screen pixels over a canvas shown `displayedWidth` wide: the centre moves
// against the pointer, so the picture follows it.
export function dragShift(dx: number, dy: number, side: number, displayedWidth: number): Point {
  if (!(displayedWidth > 0)) return { x: 0, y: 0 };
  const scale = side / displayedWidth;
  return { x: -dx * scale, y: -dy * scale };
}
