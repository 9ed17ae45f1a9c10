// The signed-in session's own end: its timers, its listeners and its state go with it.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { Session } from '../src/services/session/session.ts';

const account = { username: 'me', token: 't', admin: false, owner: false };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it('clears the timers it armed and aborts its signal when it ends, once', () => {
  const session = new Session(account, 'me');
  const fired: string[] = [];
  const aborted = vi.fn();
  session.signal.addEventListener('abort', aborted);
  session.later(1000, () => fired.push('first'));
  const clear = session.later(1000, () => fired.push('cleared'));
  clear();
  session.later(5000, () => fired.push('after the end'));
  vi.advanceTimersByTime(1000);
  session.chats.set('bob', ['bob']);
  session.markActive('bob');
  session.end();
  session.end();
  session.later(0, () => fired.push('armed after the end'));
  vi.advanceTimersByTime(10_000);
  expect(fired).toEqual(['first']);
  expect(aborted).toHaveBeenCalledOnce();
  expect([session.ended, session.activeProfile, session.chats.size, session.chatActivity.size]).toEqual([
    true,
    '',
    0,
    0,
  ]);
});
