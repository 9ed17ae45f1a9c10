// Device trust: each account's long-lived WebRTC certificate, and the pair of fingerprints last
// trusted with each other user. A first contact is trusted silently; other fingerprints wait for
// the user to compare both codes with the other person.
import { el } from '../../base/dom.ts';
import './device-check.css';

const DATABASE = 'brindlecap-devices';
const STORE = 'devices';
const VALID_MS = 31_536_000_000;
const RENEW_MS = 60_000;
const FINGERPRINT = /^(?:[0-9A-F]{2}:){31}[0-9A-F]{2}$/;

function transactionError(transaction: IDBTransaction): Error {
  return transaction.error ?? new Error('The device store transaction was aborted');
}

// The pair with this side's own fingerprint first.
export function normalizeDevicePair(pair: string, sending: boolean): string {
  const lines = pair.split('\n');
  const [first, second] = lines;
  if (
    lines.length !== 2 ||
    first === undefined ||
    second === undefined ||
    first === second ||
    !FINGERPRINT.test(first) ||
    !FINGERPRINT.test(second)
  )
    throw new Error('Invalid device fingerprints');
  return sending ? pair : `${second}\n${first}`;
}

// The page's device store: opened once, on first use, and kept for the page's lifetime, also when
// opening failed.
export class DeviceTrust {
  private database: Promise<IDBDatabase> | null = null;
  // Per own account, the certificate request in progress.
  private readonly pendingCertificates = new Map<string, Promise<RTCCertificate>>();

  private openDatabase(): Promise<IDBDatabase> {
    this.database ??= new Promise<IDBDatabase>((resolve, reject) => {
      const request = indexedDB.open(DATABASE, 1);
      request.onupgradeneeded = () => {
        request.result.createObjectStore(STORE);
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error ?? new Error('The device store cannot be opened'));
    });
    return this.database;
  }

  // With a key alone: the stored value (read-only); with a value: writes it (read-write). Either
  // way answers once the transaction has completed.
  async deviceRecord(key: string, ...value: [] | [unknown]): Promise<unknown> {
    const db = await this.openDatabase();
    return new Promise<unknown>((resolve, reject) => {
      const writing = value.length > 0;
      const transaction = db.transaction(STORE, writing ? 'readwrite' : 'readonly');
      const store = transaction.objectStore(STORE);
      let result: unknown = value[0];
      if (writing) {
        store.put(value[0], key);
      } else {
        const read = store.get(key);
        read.onsuccess = () => {
          result = read.result;
        };
      }
      transaction.oncomplete = () => resolve(result);
      transaction.onabort = () => reject(transactionError(transaction));
    });
  }

  private async loadOrMakeCertificate(account: string): Promise<RTCCertificate> {
    const key = `certificate/${account}`;
    const stored = await this.deviceRecord(key);
    if (stored instanceof RTCCertificate && stored.expires > Date.now() + RENEW_MS) return stored;
    const algorithm: EcKeyGenParams & { expires: number } = {
      name: 'ECDSA',
      namedCurve: 'P-256',
      expires: VALID_MS,
    };
    const made = await RTCPeerConnection.generateCertificate(algorithm);
    await this.deviceRecord(key, made);
    return made;
  }

  // The account's certificate; connections that start together share one request.
  deviceCertificate(account: string): Promise<RTCCertificate> {
    const pending = this.pendingCertificates.get(account);
    if (pending) return pending;
    const request = this.loadOrMakeCertificate(account).finally(() => {
      if (this.pendingCertificates.get(account) === request) this.pendingCertificates.delete(account);
    });
    this.pendingCertificates.set(account, request);
    return request;
  }

  // Reads the key and, when it holds `expected` (a missing record matching a missing expected
  // value), writes `value`, all in one read-write transaction. Answers what the key holds
  // afterwards, or nothing when the signal was already aborted.
  async compareAndSetDevice(key: string, value: string, signal: AbortSignal, expected?: unknown): Promise<unknown> {
    const db = await this.openDatabase();
    if (signal.aborted) return undefined;
    return new Promise<unknown>((resolve, reject) => {
      const transaction = db.transaction(STORE, 'readwrite');
      const store = transaction.objectStore(STORE);
      let current: unknown;
      const read = store.get(key);
      read.onsuccess = () => {
        current = read.result;
        if (!signal.aborted && current === expected) {
          store.put(value, key);
          current = value;
        }
      };
      transaction.oncomplete = () => resolve(current);
      transaction.onabort = () => reject(transactionError(transaction));
    });
  }

  // The device check of one transfer: true to go on, false when declined or stopped.
  async verifyDevice(
    account: string,
    other: string,
    pair: string,
    sending: boolean,
    signal: AbortSignal,
  ): Promise<boolean> {
    const key = `verified/${account}/${other}`;
    const own = normalizeDevicePair(pair, sending);
    const stored = await this.compareAndSetDevice(key, own, signal);
    if (signal.aborted || stored === undefined) return false;
    if (stored === own) return true;
    const [sender, receiver] = sending ? [account, other] : [other, account];
    const [senderCode, receiverCode] = pair.split('\n');
    const codes = `${sender}\n${senderCode}\n\n${receiver}\n${receiverCode}`;
    const verdict = await confirmDeviceChange(other, codes, signal);
    if (signal.aborted || verdict !== 'verified') return false;
    // Another confirmation of the same key may have stored a third pair meanwhile.
    const now = await this.compareAndSetDevice(key, own, signal, stored);
    return !signal.aborted && now === own;
  }
}

// The codes as text with a line-break opportunity after every byte, so that a wrapped line ends
// between bytes; the text itself stays exactly the codes.
function breakableCodes(codes: string): (string | Node)[] {
  const parts: (string | Node)[] = [];
  for (const piece of codes.split(':')) {
    if (parts.length) parts.push(':', el('wbr'));
    parts.push(piece);
  }
  return parts;
}

// The "Device changed" dialog; answers its return value once it has closed.
function confirmDeviceChange(other: string, codes: string, signal: AbortSignal): Promise<string> {
  return new Promise<string>((resolve) => {
    const cancel = el('button', { type: 'button', className: 'text-button', textContent: 'Cancel' });
    const confirm = el('button', { type: 'button', className: 'primary-button', textContent: 'Both codes match' });
    const dialog = el(
      'dialog',
      { className: 'network-dialog device-check' },
      el('h2', { textContent: `Device changed · ${other}` }),
      el('p', {
        textContent: `Call ${other} and compare both full codes. Cancel if either differs or this transfer is unexpected.`,
      }),
      el('pre', { className: 'device-codes' }, ...breakableCodes(codes)),
      el('div', { className: 'dialog-buttons' }, cancel, confirm),
    );
    const onAbort = () => dialog.close();
    cancel.addEventListener('click', () => dialog.close());
    confirm.addEventListener('click', () => dialog.close('verified'));
    // Escape closes it without a return value, which declines.
    dialog.addEventListener('close', () => {
      signal.removeEventListener('abort', onAbort);
      dialog.remove();
      resolve(dialog.returnValue);
    });
    signal.addEventListener('abort', onAbort);
    document.body.append(dialog);
    dialog.showModal();
  });
}
