// The signalling socket of a session.
import type { Session } from './state.ts';

export function openSignalling(_session: Session): void {}
