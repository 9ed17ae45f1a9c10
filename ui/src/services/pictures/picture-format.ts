// The picture format and the picked-image format, as bytes: nothing here touches the document.
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, utf8ToBytes } from '@noble/hashes/utils.js';

// A picture is 128 × 128 RGB pixels, rows top to bottom, no header and no alpha.
export const PICTURE_SIDE = 128;
export const PICTURE_BYTES = PICTURE_SIDE * PICTURE_SIDE * 3;
// The largest side the native decoder answers.
export const PICKED_MAX_SIDE = 1024;

export function sha256Hex(bytes: Uint8Array): string {
  return bytesToHex(sha256(bytes));
}

// Each signed-in account of each service keeps its cached pictures apart.
export function avatarScope(base: string, username: string): string {
  return sha256Hex(utf8ToBytes(JSON.stringify([base, username])));
}

// The cache key of one pictured user within a scope.
export function avatarKey(scope: string, username: string): [string, string] {
  return [scope, sha256Hex(utf8ToBytes(`${scope}:${username}`))];
}

// The letter an avatar shows without a picture.
export function avatarLetter(name: string): string {
  return ([...name][0] ?? '').toUpperCase();
}

export interface PickedPicture {
  width: number;
  height: number;
  // width × height × 3 bytes of RGB.
  pixels: Uint8Array;
}

// The answer of `pick_avatar`: u16 LE width, u16 LE height, then the RGB rows. Null when it
// breaks any of the size rules (an empty answer is a cancelled picker and is handled before).
export function parsePickedPicture(answer: ArrayBuffer | Uint8Array): PickedPicture | null {
  const bytes = answer instanceof Uint8Array ? answer : new Uint8Array(answer);
  if (bytes.length < 4) return null;
  const width = bytes[0]! | (bytes[1]! << 8);
  const height = bytes[2]! | (bytes[3]! << 8);
  if (width < 1 || width > PICKED_MAX_SIDE || height < 1 || height > PICKED_MAX_SIDE) return null;
  if (bytes.length !== 4 + width * height * 3) return null;
  return { width, height, pixels: bytes.subarray(4) };
}

// RGB bytes to opaque RGBA, for ImageData.
export function rgbToRgba(rgb: Uint8Array): Uint8ClampedArray<ArrayBuffer> {
  const pixels = rgb.length / 3;
  const rgba = new Uint8ClampedArray(pixels * 4);
  for (let i = 0, o = 0; i < rgb.length; i += 3, o += 4) {
    rgba[o] = rgb[i]!;
    rgba[o + 1] = rgb[i + 1]!;
    rgba[o + 2] = rgb[i + 2]!;
    rgba[o + 3] = 255;
  }
  return rgba;
}

// The 128 × 128 RGBA crop as a picture: black outside the inscribed circle, RGB copied inside.
export function maskedPicture(rgba: Uint8ClampedArray): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(PICTURE_BYTES);
  const radius = PICTURE_SIDE / 2;
  for (let y = 0; y < PICTURE_SIDE; y++) {
    const dy = y + 0.5 - radius;
    for (let x = 0; x < PICTURE_SIDE; x++) {
      const dx = x + 0.5 - radius;
      if (dx * dx + dy * dy > radius * radius) continue;
      const i = (y * PICTURE_SIDE + x) * 4;
      const o = (y * PICTURE_SIDE + x) * 3;
      out[o] = rgba[i]!;
      out[o + 1] = rgba[i + 1]!;
      out[o + 2] = rgba[i + 2]!;
    }
  }
  return out;
}
