// Reloading the account's social data from the service.
import type { Session } from './state.ts';

export async function refreshAccount(_session: Session, _mayRetry = true): Promise<void> {}
