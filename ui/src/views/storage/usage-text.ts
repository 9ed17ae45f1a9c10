// Texts of the usage line, free of the page so they can be checked on their own.
import { formatSize } from '../../base/format.ts';

export const GIB = 1024 ** 3;

export function usageText(usedBytes: number, quotaBytes: number | null): string {
  return `${formatSize(usedBytes)} used${quotaBytes === null ? ' · No limit' : ` of ${formatSize(quotaBytes)}`}`;
}

export function isAboveLimit(usedBytes: number, quotaBytes: number | null): boolean {
  return quotaBytes !== null && usedBytes > quotaBytes;
}

// What the status line says once a summary is on screen.
export function loadedStatus(usedBytes: number, quotaBytes: number | null, status: string): string {
  if (isAboveLimit(usedBytes, quotaBytes))
    return 'Above the limit. The next eligible media transfer will try to free space. You can also remove copies now.';
  return status;
}

// The field's text for a stored quota: whole GiB, or empty for none.
export function quotaFieldText(quotaBytes: number | null): string {
  return quotaBytes === null ? '' : String(quotaBytes / GIB);
}

export function quotaSavedText(quotaBytes: number | null, autoDelete: boolean): string {
  if (quotaBytes === null) return 'Limit removed.';
  return autoDelete ? 'Limit saved · Auto-delete on' : 'Limit saved · Auto-delete off';
}
