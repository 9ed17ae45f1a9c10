// The gallery viewer.
import type { PreviewRecord } from './previews.ts';

export function openGallery(_records: PreviewRecord[], _start: number, _callback?: (index: number) => void): void {}

export function setupGallery(): void {}
