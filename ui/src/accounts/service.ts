// The page's client of the service's REST interface.
import { pageSettings } from '../index/api.ts';

// "https://" + the service host + "/v1/".
export function serviceBase(): string {
  return `https://${pageSettings().serviceHost}/v1/`;
}

// Fails with the HTTP status number, or with the fetch failure, time-out or JSON parse error.
export function serviceRequest<T = unknown>(_path: string, _token?: string, _body?: object): Promise<T> {
  return Promise.reject(new Error('not built yet'));
}

export function requestErrorText(_failure: unknown): string {
  return 'Could not reach the Brindlecap server.';
}
