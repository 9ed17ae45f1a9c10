import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  mayRetryRefresh,
  nextRestoreDelay,
  restoreFailureKind,
  FIRST_RESTORE_DELAY_MS,
} from '../src/services/session/retry-rules.ts';
import { requestErrorText, serviceRequest } from '../src/services/session/service-client.ts';

describe('requestErrorText', () => {
  it.each([
    [429, 'Too many requests. Try again later.'],
    [401, 'Check your username, password and account approval.'],
    [403, 'You don’t have permission for this action.'],
    [409, 'Already requested or already added.'],
    [400, 'Could not complete the request. Check the details.'],
    [404, 'Could not complete the request. Check the details.'],
    [503, 'Could not complete the request. Check the details.'],
    [new TypeError('Failed to fetch'), 'Could not reach the Brindlecap server.'],
    [new DOMException('late', 'TimeoutError'), 'Could not reach the Brindlecap server.'],
    [new SyntaxError('Unexpected token'), 'Could not reach the Brindlecap server.'],
    ['Could not verify the Brindlecap session.', 'Could not reach the Brindlecap server.'],
    [null, 'Could not reach the Brindlecap server.'],
  ])('%s → %s', (failure, text) => {
    expect(requestErrorText(failure)).toBe(text);
  });
});

describe('restoring the saved session', () => {
  it('waits 3, 6, 12, 24, 48 and then 60 seconds between attempts', () => {
    const waits = [FIRST_RESTORE_DELAY_MS];
    while (waits.length < 8) waits.push(nextRestoreDelay(waits[waits.length - 1]!));
    expect(waits).toEqual([3000, 6000, 12000, 24000, 48000, 60000, 60000, 60000]);
  });

  it.each([
    [401, 'expired'],
    [new TypeError('Failed to fetch'), 'retry'],
    [new DOMException('late', 'TimeoutError'), 'retry'],
    [new DOMException('stopped', 'AbortError'), 'retry'],
    [429, 'retry'],
    [500, 'retry'],
    [503, 'retry'],
    [403, 'other'],
    [404, 'other'],
    [new SyntaxError('bad JSON'), 'other'],
    ['Windows Credential Manager is unavailable.', 'other'],
    [new Error('another user'), 'other'],
  ])('a failure %s is %s', (failure, kind) => {
    expect(restoreFailureKind(failure)).toBe(kind);
  });
});

describe('retrying an account refresh', () => {
  it.each([
    [new TypeError('Failed to fetch'), true],
    [429, true],
    [500, true],
    [503, true],
    [new DOMException('late', 'TimeoutError'), false],
    [new SyntaxError('bad JSON'), false],
    [400, false],
    [403, false],
    [404, false],
  ])('%s → %s', (failure, retried) => {
    expect(mayRetryRefresh(failure)).toBe(retried);
  });
});

describe('serviceRequest', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  const answering = (status: number, body?: string) =>
    vi.fn(async (_url: string, _init: RequestInit) => new Response(body ?? null, { status }));

  it('sends JSON with the token, without cookies, cache or redirects', async () => {
    const fetch = answering(200, '{"token":"t"}');
    vi.stubGlobal('fetch', fetch);
    vi.stubGlobal('window', { __brindlecapSettings: { serviceHost: 'example.test:8443' } });
    await expect(serviceRequest('friends', 'abc', { username: 'bob', action: 'request' })).resolves.toEqual({
      token: 't',
    });
    const [url, init] = fetch.mock.calls[0]!;
    expect(url).toBe('https://example.test:8443/v1/friends');
    expect(init).toMatchObject({
      method: 'POST',
      headers: { Authorization: 'Bearer abc', 'Content-Type': 'application/json' },
      body: '{"username":"bob","action":"request"}',
      redirect: 'error',
      cache: 'no-store',
      credentials: 'omit',
    });
  });

  it('uses GET without a body and POST for logout', async () => {
    const fetch = answering(204);
    vi.stubGlobal('fetch', fetch);
    await expect(serviceRequest('me', 'abc')).resolves.toBeUndefined();
    await expect(serviceRequest('logout', 'abc')).resolves.toBeUndefined();
    expect(fetch.mock.calls.map(([, init]) => [init.method, init.body, init.headers])).toEqual([
      ['GET', undefined, { Authorization: 'Bearer abc' }],
      ['POST', undefined, { Authorization: 'Bearer abc' }],
    ]);
  });

  it('fails with the status outside 2xx and with the JSON error', async () => {
    vi.stubGlobal('fetch', answering(409, '{}'));
    await expect(serviceRequest('friends', 'abc', {})).rejects.toBe(409);
    vi.stubGlobal('fetch', answering(200, 'not json'));
    await expect(serviceRequest('me', 'abc')).rejects.toBeInstanceOf(SyntaxError);
  });

  it('gives up after 12 seconds with a time-out', async () => {
    vi.useFakeTimers();
    vi.stubGlobal(
      'fetch',
      vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise((_resolve, reject) =>
            init.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
          ),
      ),
    );
    const request = serviceRequest('me', 'abc');
    const outcome = request.catch((failure: unknown) => failure);
    await vi.advanceTimersByTimeAsync(11_999);
    await vi.advanceTimersByTimeAsync(1);
    const failure = await outcome;
    expect(failure).toBeInstanceOf(DOMException);
    expect((failure as DOMException).name).toBe('TimeoutError');
    expect(restoreFailureKind(failure)).toBe('retry');
    expect(mayRetryRefresh(failure)).toBe(false);
  });
});
