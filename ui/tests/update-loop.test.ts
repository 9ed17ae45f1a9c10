import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type UpdateHost, UpdateLoop } from '../src/services/update/update-check.ts';

// A host whose commands answer from queues and which records what the dialog showed.
function fakeHost() {
  const log: string[] = [];
  let retryPress: (() => void) | undefined;
  const state = { open: false, busy: false, updating: false };
  const checks: (() => Promise<string | null>)[] = [];
  const installs: (() => Promise<unknown>)[] = [];
  const host: UpdateHost = {
    checkUpdate: vi.fn(() => (checks.shift() ?? (() => Promise.resolve(null)))()),
    downloadUpdate: vi.fn(async (version: string) => {
      log.push(`download ${version}`);
    }),
    installUpdate: vi.fn((version: string) => {
      log.push(`install ${version}`);
      return (installs.shift() ?? (() => new Promise(() => {})))();
    }),
    busy: () => state.busy,
    updating: () => state.updating,
    startUpdating: () => {
      state.updating = true;
    },
    now: () => Date.now(),
    dialog: {
      get open() {
        return state.open;
      },
      show: () => {
        state.open = true;
      },
      close: () => {
        state.open = false;
      },
      status: (text) => log.push(text),
      retry: () =>
        new Promise<void>((resolve) => {
          log.push('retry shown');
          retryPress = resolve;
        }),
      hideRetry: () => {},
    },
  };
  return { host, log, state, checks, installs, pressRetry: () => retryPress?.() };
}

describe('the update loop', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('asks again no sooner than 30 minutes after a check that found nothing, 60 s after a failed one', async () => {
    const { host, checks } = fakeHost();
    const loop = new UpdateLoop(host);
    await loop.check(true);
    expect(host.checkUpdate).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(29 * 60 * 1000);
    await loop.check();
    expect(host.checkUpdate).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(60 * 1000);
    checks.push(() => Promise.reject(null));
    await loop.check();
    expect(host.checkUpdate).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(59 * 1000);
    await loop.check();
    expect(host.checkUpdate).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1000);
    await loop.check();
    expect(host.checkUpdate).toHaveBeenCalledTimes(3);
  });

  it('waits while the page is busy, looking again every 5 s, then blocks and installs', async () => {
    const { host, log, state, checks } = fakeHost();
    const loop = new UpdateLoop(host);
    await loop.check(true);
    await vi.advanceTimersByTimeAsync(31 * 60 * 1000);
    state.busy = true;
    checks.push(() => Promise.resolve('0.2.0'));
    await loop.check();
    expect(state.open).toBe(false);
    expect(state.updating).toBe(false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(host.downloadUpdate).not.toHaveBeenCalled();
    state.busy = false;
    await vi.advanceTimersByTimeAsync(5000);
    expect(state.updating).toBe(true);
    expect(state.open).toBe(true);
    expect(host.checkUpdate).toHaveBeenCalledTimes(2);
    expect(log.slice(-3)).toEqual([
      'Updating Brindlecap to 0.2.0. The app will restart automatically.',
      'download 0.2.0',
      'install 0.2.0',
    ]);
  });

  it('after a failed install keeps the version found before when the re-check finds none', async () => {
    const { host, log, checks, installs, pressRetry } = fakeHost();
    checks.push(() => Promise.resolve('0.2.0'));
    installs.push(() => Promise.reject(null));
    const loop = new UpdateLoop(host);
    void loop.check(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(log.slice(-2)).toEqual([
      'The required update could not be verified or installed. Check your connection and retry.',
      'retry shown',
    ]);
    checks.push(() => Promise.resolve(null));
    pressRetry();
    await vi.advanceTimersByTimeAsync(0);
    expect(log.slice(-3)).toEqual([
      'Updating Brindlecap to 0.2.0. The app will restart automatically.',
      'download 0.2.0',
      'install 0.2.0',
    ]);
    // The pass never ends while an update installs, so no other pass starts.
    await loop.check(true);
    expect(host.checkUpdate).toHaveBeenCalledTimes(2);
  });
});
