// The page uses the browser's global `crypto` (randomUUID). Node.js 18, which the page's tests
// also run on, has it only as node:crypto's webcrypto; 19 and newer have the global.
import { webcrypto } from 'node:crypto';

if (globalThis.crypto === undefined) {
  Object.defineProperty(globalThis, 'crypto', { value: webcrypto, configurable: true });
}
