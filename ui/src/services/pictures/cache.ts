// The verified pictures kept between runs, in the browser database "brindlecap-avatars". Every
// operation may fail (no database, quota, a closed connection); callers ignore the failure and
// download instead.
import { avatarKey, PICTURE_BYTES } from './picture-format.ts';

const DATABASE = 'brindlecap-avatars';
const STORE = 'pictures';
const STORED_INDEX = 'stored';
export const CACHE_LIMIT = 64;

interface CachedPicture {
  hash: string;
  bytes: Uint8Array;
  stored: number;
}

function settled(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error ?? new Error('picture cache failed'));
    transaction.onabort = () => reject(transaction.error ?? new Error('picture cache failed'));
  });
}

// The database, opened on first use and kept while the page runs.
export class AvatarCache {
  private connection: Promise<IDBDatabase> | null = null;
  // A failed open is not tried again: the cache is then simply unavailable.
  private openFailed = false;

  private database(): Promise<IDBDatabase> {
    if (this.openFailed) return Promise.reject(new Error('picture cache unavailable'));
    if (this.connection) return this.connection;
    const opening = new Promise<IDBDatabase>((resolve, reject) => {
      const request = indexedDB.open(DATABASE, 1);
      request.onupgradeneeded = () => {
        const store = request.result.createObjectStore(STORE);
        store.createIndex(STORED_INDEX, 'stored');
      };
      request.onsuccess = () => {
        const db = request.result;
        // Another page upgrading or deleting the database: let it, and open again on next use.
        db.onversionchange = () => {
          db.close();
          if (this.connection === opening) this.connection = null;
        };
        db.onclose = () => {
          if (this.connection === opening) this.connection = null;
        };
        resolve(db);
      };
      request.onerror = () => reject(request.error ?? new Error('picture cache unavailable'));
    });
    this.connection = opening;
    opening.catch(() => {
      this.openFailed = true;
      if (this.connection === opening) this.connection = null;
    });
    return opening;
  }

  // The cached bytes of `username` in `scope`, or undefined without an entry.
  async readCachedAvatar(scope: string, username: string): Promise<Uint8Array | undefined> {
    const db = await this.database();
    const transaction = db.transaction(STORE, 'readonly');
    const request = transaction.objectStore(STORE).get(avatarKey(scope, username));
    await settled(transaction);
    const value = request.result as Partial<CachedPicture> | undefined;
    return value?.bytes instanceof Uint8Array ? value.bytes : undefined;
  }

  // Puts the picture and trims the store to its limit, oldest `stored` first, in one transaction.
  async storeCachedAvatar(scope: string, username: string, hash: string, bytes: Uint8Array): Promise<void> {
    if (bytes.length !== PICTURE_BYTES) throw new Error('not a picture');
    const db = await this.database();
    const transaction = db.transaction(STORE, 'readwrite');
    const done = settled(transaction);
    const store = transaction.objectStore(STORE);
    const value: CachedPicture = { hash, bytes: bytes.slice(), stored: Date.now() };
    store.put(value, avatarKey(scope, username));
    const counting = store.count();
    counting.onsuccess = () => {
      let surplus = counting.result - CACHE_LIMIT;
      if (surplus <= 0) return;
      const walk = store.index(STORED_INDEX).openCursor();
      walk.onsuccess = () => {
        const cursor = walk.result;
        if (!cursor || surplus <= 0) return;
        cursor.delete();
        surplus--;
        cursor.continue();
      };
    };
    await done;
  }

  // Deletes every entry of `scope` whose hash is not `hashes`' hash for its user.
  async pruneAvatarCache(scope: string, hashes: ReadonlyMap<string, string>): Promise<void> {
    const wanted = new Map<string, string>();
    for (const [username, hash] of hashes) wanted.set(avatarKey(scope, username)[1], hash);
    const db = await this.database();
    const transaction = db.transaction(STORE, 'readwrite');
    const done = settled(transaction);
    const walk = transaction.objectStore(STORE).openCursor(IDBKeyRange.bound([scope], [scope, []]));
    walk.onsuccess = () => {
      const cursor = walk.result;
      if (!cursor) return;
      const key = cursor.primaryKey as unknown[];
      const value = cursor.value as Partial<CachedPicture> | undefined;
      const user = typeof key[1] === 'string' ? key[1] : '';
      if (!wanted.has(user) || wanted.get(user) !== value?.hash) cursor.delete();
      cursor.continue();
    };
    await done;
  }
}
