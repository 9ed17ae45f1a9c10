// The page's client of the service's REST interface.
import { pageSettings } from '../../base/settings.ts';

const REQUEST_LIMIT_MS = 12_000;

// "https://" + the service host + "/v1/".
export function serviceBase(): string {
  return `https://${pageSettings().serviceHost}/v1/`;
}

// The service's host name without its port, as the sign-in form names it.
export function serviceDomain(): string {
  try {
    return new URL(serviceBase()).hostname;
  } catch {
    return pageSettings().serviceHost;
  }
}

// One request to the service. POST when a body is given or for `logout`, GET otherwise. Fails with
// the HTTP status number, or with the fetch failure (a TypeError), the time-out (a DOMException
// named "TimeoutError") or the JSON parse error.
export async function serviceRequest<T = unknown>(path: string, token?: string, body?: object): Promise<T> {
  const headers: Record<string, string> = {};
  if (token !== undefined) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const init: RequestInit = {
    method: body !== undefined || path === 'logout' ? 'POST' : 'GET',
    headers,
    redirect: 'error',
    cache: 'no-store',
    credentials: 'omit',
  };
  if (body !== undefined) init.body = JSON.stringify(body);
  // Chromium 102 has no AbortSignal.timeout: a timer aborts, and the failure is named here so that
  // it reads the same whatever the engine makes of the abort.
  const controller = new AbortController();
  init.signal = controller.signal;
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, REQUEST_LIMIT_MS);
  try {
    const response = await fetch(serviceBase() + path, init);
    if (response.status < 200 || response.status > 299) throw response.status;
    if (response.status === 204) return undefined as T;
    return (await response.json()) as T;
  } catch (failure) {
    if (timedOut) throw new DOMException('The service did not answer in time.', 'TimeoutError');
    throw failure;
  } finally {
    clearTimeout(timer);
  }
}

// A request that got no usable answer: no connection, no answer in time, or a malformed one.
export const UNREACHABLE_TEXT = 'Could not reach the Brindlecap server.';

// The user's text for a failed request.
export function requestErrorText(failure: unknown): string {
  if (typeof failure !== 'number') return UNREACHABLE_TEXT;
  if (failure === 429) return 'Too many requests. Try again later.';
  if (failure === 401) return 'Check your username, password and account approval.';
  if (failure === 403) return 'You don’t have permission for this action.';
  if (failure === 409) return 'Already requested or already added.';
  return 'Could not complete the request. Check the details.';
}

// The fetch could not reach the service at all.
export function isNetworkFailure(failure: unknown): boolean {
  return failure instanceof TypeError;
}

// The service is there but asks to come back later.
export function isBusyStatus(failure: unknown): boolean {
  return typeof failure === 'number' && (failure === 429 || failure >= 500);
}
