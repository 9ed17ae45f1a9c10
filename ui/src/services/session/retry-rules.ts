// When the page tries a failed request again by itself.
import { isBusyStatus, isNetworkFailure } from './service-client.ts';

export const FIRST_RESTORE_DELAY_MS = 3000;
const LONGEST_RESTORE_DELAY_MS = 60_000;
export const REFRESH_RETRY_DELAY_MS = 2500;
// Until the first good account load of a sign-in, it is tried again with the restore's waits.
export const FIRST_LOAD_RETRY_DELAY_MS = FIRST_RESTORE_DELAY_MS;

// What a failed restore of the saved session leads to: the token is dead, the service cannot be
// reached right now (try again later), or anything else (shown as it is).
export type RestoreFailure = 'expired' | 'retry' | 'other';

export function restoreFailureKind(failure: unknown): RestoreFailure {
  if (failure === 401) return 'expired';
  if (isNetworkFailure(failure) || failure instanceof DOMException || isBusyStatus(failure)) return 'retry';
  return 'other';
}

// The wait before the attempt after one that waited `delay`: doubled, at most a minute. The same
// for a failed first account load.
export function nextRestoreDelay(delay: number): number {
  return Math.min(delay * 2, LONGEST_RESTORE_DELAY_MS);
}

// An account refresh is tried once more after a network failure or a busy service; a time-out, a
// bad answer or another status is not.
export function mayRetryRefresh(failure: unknown): boolean {
  return isNetworkFailure(failure) || isBusyStatus(failure);
}
