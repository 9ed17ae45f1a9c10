// Binding an account to its storage profile, and the account of a service answer.
import { invoke } from '../../base/bridge.ts';
import type { Account } from './session.ts';

// The native side could not bind the token's profile (it asks the service itself, so this can
// fail while the page's own request went through).
export class ActivationFailure extends Error {}

// Binds the account of a token to its storage profile and answers the profile; the native side
// must name the same user.
export async function bindProfile(account: { token: string; username: string }): Promise<string> {
  let profile: string;
  try {
    profile = await invoke('activate_profile', { token: account.token });
  } catch {
    throw new ActivationFailure('The storage profile could not be activated.');
  }
  if (profile !== account.username) {
    await invoke('clear_session');
    throw new Error('The storage profile belongs to another account.');
  }
  return profile;
}

export function asAccount(answer: unknown, token: string): Account {
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) {
    throw new Error('The service answered no account.');
  }
  const fields = answer as Record<string, unknown>;
  return {
    // Outside input: whatever the name field holds is compared with the profile's own name, which
    // no object's default text matches.
    // eslint-disable-next-line @typescript-eslint/no-base-to-string
    username: String(fields.username ?? ''),
    token,
    admin: fields.admin === true,
    owner: fields.owner === true,
  };
}
