// The conversation feed's rules that need no document: which posts it holds, in which order, and
// how a post's time reads.
import type { Receipt, SelectionRecord } from '../../base/commands.ts';

// A post this account sent: from the sent history, or sent during this sign-in.
export interface SentPostEntry {
  files: SelectionRecord[];
  caption: string;
  sender: string;
  at: number;
  missing?: number;
}

export type FeedPost =
  | { type: 'sent'; sender: string; caption: string; at: number; post: SentPostEntry }
  | { type: 'received'; sender: string; caption: string; at: number; items: Receipt[] };

// Most tiles in one grid of a post.
export const GRID_LIMIT = 10;

// Posts of the sent history not also sent during this sign-in (same time), then this sign-in's.
export function mergeSentPosts(restored: readonly SentPostEntry[], current: readonly SentPostEntry[]): SentPostEntry[] {
  const times = new Set(current.map((post) => post.at));
  return [...restored.filter((post) => !times.has(post.at)), ...current];
}

// Received items grouped by sender and bundle, the groups in the order of their first item and
// the items of a group in the order listed.
export function groupReceived(items: readonly Receipt[]): Receipt[][] {
  const groups = new Map<string, Receipt[]>();
  for (const item of items) {
    const key = `${item.peer}:${item.bundleId}`;
    const group = groups.get(key);
    if (group) group.push(item);
    else groups.set(key, [item]);
  }
  return [...groups.values()];
}

// Every post of the feed, oldest first; equal times keep sent posts before received ones, each in
// its own order.
export function feedPosts(sent: readonly SentPostEntry[], received: readonly Receipt[]): FeedPost[] {
  const posts: FeedPost[] = sent.map((post) => ({
    type: 'sent',
    sender: post.sender,
    caption: post.caption,
    at: post.at,
    post,
  }));
  for (const items of groupReceived(received)) {
    const first = items[0]!;
    posts.push({ type: 'received', sender: first.peer, caption: first.caption, at: first.createdAt, items });
  }
  // A stable sort; a time that is not a number sorts as the oldest.
  const time = (post: FeedPost): number => (Number.isFinite(post.at) ? post.at : -Infinity);
  return posts.sort((a, b) => {
    const x = time(a);
    const y = time(b);
    return x === y ? 0 : x < y ? -1 : 1;
  });
}

export function chunks<T>(list: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

export function missingText(count: number): string {
  return `${count} original attachment(s) moved, changed or unavailable.`;
}

export interface PostTime {
  dateTime: string;
  title: string;
  text: string;
}

// The time element's values, or null when the time gives no valid date.
export function postTime(at: number): PostTime | null {
  const date = new Date(at);
  if (!Number.isFinite(date.getTime())) return null;
  return {
    dateTime: date.toISOString(),
    title: date.toLocaleString(),
    // Some engines put a narrow no-break space before AM/PM.
    text: date
      .toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit', hour12: true })
      .replace(/\u202f/g, ' '),
  };
}

// The feed follows its bottom when it was within 48 px of it.
export function nearBottom(scrollHeight: number, scrollTop: number, clientHeight: number): boolean {
  return scrollHeight - scrollTop - clientHeight < 48;
}
