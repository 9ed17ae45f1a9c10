import { describe, expect, it } from 'vitest';
import {
  chunks,
  feedPosts,
  groupReceived,
  mergeSentPosts,
  missingText,
  nearBottom,
  postTime,
} from '../src/services/history/history-rules.ts';
import type { SentPostEntry } from '../src/services/history/history-rules.ts';
import type { Receipt } from '../src/base/commands.ts';

const item = (id: string, peer: string, bundleId: string, createdAt: number, caption = ''): Receipt => ({
  id,
  sizeBytes: 10,
  createdAt,
  peer,
  groupId: null,
  kind: 'file',
  caption,
  bundleId,
});
const post = (at: number, caption = ''): SentPostEntry => ({ files: [], caption, sender: 'me', at });

describe('sent posts', () => {
  it('draws a post of this sign-in once, also when the history has it', () => {
    const merged = mergeSentPosts([post(1, 'old'), post(5, 'history copy')], [post(5, 'this sign-in'), post(9)]);
    expect(merged.map((p) => [p.at, p.caption])).toEqual([
      [1, 'old'],
      [5, 'this sign-in'],
      [9, ''],
    ]);
  });
});

describe('received bundles', () => {
  it('group by sender and bundle, in the order of their first item', () => {
    const items = [
      item('a1', 'alice', 'b1', 10),
      item('c1', 'carol', 'b2', 11),
      item('a2', 'alice', 'b1', 12),
      item('a3', 'alice', 'b3', 13),
      item('c2', 'carol', 'b1', 14),
    ];
    expect(groupReceived(items).map((group) => group.map((i) => i.id))).toEqual([['a1', 'a2'], ['c1'], ['a3'], ['c2']]);
  });

  it('show at most ten tiles a grid', () => {
    expect(chunks([...Array(23).keys()], 10).map((grid) => grid.length)).toEqual([10, 10, 3]);
    expect(chunks([], 10)).toEqual([]);
  });
});

describe('feed order', () => {
  it('sorts by time, oldest first, sent before received at equal times', () => {
    const posts = feedPosts(
      [post(30, 'sent late'), post(20, 'sent same time')],
      [
        item('x', 'alice', 'b1', 20, 'received same time'),
        item('y', 'bob', 'b2', 5, 'first'),
        item('z', 'alice', 'b1', 40),
      ],
    );
    expect(posts.map((p) => [p.type, p.sender, p.at, p.caption])).toEqual([
      ['received', 'bob', 5, 'first'],
      ['sent', 'me', 20, 'sent same time'],
      ['received', 'alice', 20, 'received same time'],
      ['sent', 'me', 30, 'sent late'],
    ]);
    const bundle = posts[2];
    expect(bundle?.type === 'received' && bundle.items.map((i) => i.id)).toEqual(['x', 'z']);
  });
});

it('counts attachments that could not be found again', () => {
  expect(missingText(2)).toBe('2 original attachment(s) moved, changed or unavailable.');
});

describe('post time', () => {
  it('reads as the hour and minute in the 12-hour form', () => {
    const at = new Date(2024, 2, 5, 15, 7, 30).getTime();
    const time = postTime(at);
    expect(time?.text).toBe('3:07 PM');
    expect(time?.dateTime).toBe(new Date(at).toISOString());
    expect(postTime(new Date(2024, 0, 1, 0, 5).getTime())?.text).toBe('12:05 AM');
  });

  it('is absent for an invalid time', () => {
    expect(postTime(Number.NaN)).toBeNull();
    expect(postTime(8.65e15)).toBeNull();
  });
});

it.each([
  [1000, 552, 400, false],
  [1000, 553, 400, true],
  [1000, 552.5, 400, true],
  [1000, 500, 400, false],
  [400, 0, 400, true],
])('scroll height %s, top %s, client %s near the bottom: %s', (height, top, client, near) => {
  expect(nearBottom(height, top, client)).toBe(near);
});
