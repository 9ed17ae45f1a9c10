// The feed's drawing over fakes of the command bridge and of the elements: which of several
// overlapping loads draws, and what a failed load leaves behind.
import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => {
  interface FakeNode {
    tag: string;
    className?: string;
    textContent?: string;
    children: FakeNode[];
    parent?: { children: FakeNode[] };
    setAttribute(): void;
    append(...nodes: FakeNode[]): void;
    remove(): void;
  }
  const node = (tag: string, props: Record<string, unknown> = {}, ...children: unknown[]): FakeNode => {
    const made: FakeNode = {
      tag,
      ...props,
      children: [],
      setAttribute() {},
      append(...nodes) {
        for (const child of nodes) child.parent = made;
        made.children.push(...nodes);
      },
      remove() {
        if (made.parent) made.parent.children = made.parent.children.filter((child) => child !== made);
      },
    };
    made.append(
      ...children.map((child) =>
        typeof child === 'string' ? node('#text', { textContent: child }) : (child as FakeNode),
      ),
    );
    return made;
  };
  // One pending answer per command call, settled by the test.
  const requests: {
    name: string;
    args: Record<string, unknown>;
    resolve(value: unknown): void;
    reject(value: unknown): void;
  }[] = [];
  return { node, requests };
});

// The page's helpers, as the modules below import them.
const pageFake = vi.hoisted(() => ({
  el: fake.node,
  invoke: (name: string, args: Record<string, unknown>) =>
    new Promise((resolve, reject) => fake.requests.push({ name, args, resolve, reject })),
  buildMediaGrid: (records: unknown[]) => fake.node('div', { className: 'grid', records }),
  requestVideoPosters: () => {},
  kindLabel: () => 'File',
  receiptUrl: (profile: string, id: string) => `receipt/${profile}/${id}`,
}));
vi.mock('../src/base/dom.ts', () => pageFake);
vi.mock('../src/base/bridge.ts', () => pageFake);
vi.mock('../src/base/format.ts', () => pageFake);
vi.mock('../src/base/hosts.ts', () => pageFake);
vi.mock('../src/views/media/selections.ts', () => pageFake);

import { drawHistory } from '../src/views/history/history.ts';
import type { MediaGridControl } from '../src/views/media/media-grid.ts';
import type { SentPostEntry } from '../src/services/history/history-rules.ts';

type Host = { -readonly [K in keyof Parameters<typeof drawHistory>[0]]: Parameters<typeof drawHistory>[0][K] };
type Node = ReturnType<typeof fake.node>;

let statuses: [string, string][];
let feed: Node & { scrollTop: number; scrollHeight: number; clientHeight: number; querySelectorAll(): Node[] };
let host: Host;

beforeEach(() => {
  fake.requests.length = 0;
  statuses = [];
  feed = Object.assign(fake.node('div'), {
    scrollTop: 0,
    scrollHeight: 0,
    clientHeight: 0,
    querySelectorAll: () => feed.children.filter((child) => child.className === 'local-post'),
  });
  host = {
    profile: 'me',
    peer: 'bob',
    view: 0,
    restored: new Map(),
    sent: new Map(),
    feed: feed as unknown as HTMLElement,
    status: (chat: string, text: string) => statuses.push([chat, text]),
  };
});

const open = (chat: string) => {
  host.peer = chat;
  return drawHistory(host, false, { ...(pageFake as unknown as MediaGridControl), paintAvatar: () => {} });
};
// The pending answers of one command for one chat, oldest first.
const pending = (name: string, peer: string) => fake.requests.filter((r) => r.name === name && r.args.peer === peer);
const received = (caption: string) => [
  {
    id: caption.padEnd(32, '0'),
    sizeBytes: 1,
    createdAt: 10,
    peer: 'bob',
    groupId: null,
    kind: 'file',
    caption,
    bundleId: caption,
  },
];
const sentPost = (caption: string): SentPostEntry => ({ files: [], caption, sender: 'me', at: 20 });
const captions = () =>
  feed.children.map(
    (post) => post.children[1]!.children.find((child) => child.className === 'post-caption')?.textContent,
  );
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('two loads that race', () => {
  it.each<[string, string, 'older' | 'newer']>([
    ['the same chat, the older answering last', 'bob', 'newer'],
    ['the same chat, the older answering first', 'bob', 'older'],
    ['another chat, the older answering last', 'carol', 'newer'],
  ])('%s: only the newer draws', async (_name, second, answersFirst) => {
    const older = open('bob');
    const newer = open(second);
    for (const request of pending('sent_posts', 'bob').concat(pending('sent_posts', 'carol'))) request.resolve([]);
    const [olderFiles] = pending('received_files', 'bob');
    const newerFiles = pending('received_files', second).at(-1)!;
    const answers: [typeof olderFiles, string][] = [
      [olderFiles, 'older bundle'],
      [newerFiles, 'newer bundle'],
    ];
    if (answersFirst === 'newer') answers.reverse();
    // What the feed shows after each answer: the older load never draws.
    const shown: unknown[] = [];
    for (const [request, caption] of answers) {
      request!.resolve(received(caption));
      await settled();
      shown.push(captions());
    }
    await Promise.all([older, newer]);
    expect(shown).toEqual(answersFirst === 'newer' ? [['newer bundle'], ['newer bundle']] : [[], ['newer bundle']]);
    expect(statuses).toEqual([]);
  });
});

describe('a failed sent history', () => {
  it('that went stale shows nothing, and the chat asks again when it is drawn next', async () => {
    const stale = open('bob');
    const current = open('carol');
    pending('sent_posts', 'bob')[0]!.reject('Could not access Brindlecap storage.');
    for (const request of fake.requests.filter((r) => r.name !== 'sent_posts' || r.args.peer !== 'bob'))
      request.resolve([]);
    await Promise.all([stale, current]);
    expect(statuses).toEqual([]);

    const again = open('bob');
    const asked = pending('sent_posts', 'bob');
    expect(asked).toHaveLength(2);
    asked[1]!.resolve([sentPost('sent before')]);
    pending('received_files', 'bob').at(-1)!.resolve([]);
    await again;
    expect(statuses).toEqual([]);
    expect(captions()).toEqual(['sent before']);
  });

  it('that is current says so once, draws what was received, and is asked again next time', async () => {
    const drawing = open('bob');
    pending('sent_posts', 'bob')[0]!.reject('Could not access Brindlecap storage.');
    pending('received_files', 'bob')[0]!.resolve(received('still shown'));
    await drawing;
    expect(statuses).toEqual([['bob', 'Could not open sent history for this account.']]);
    expect(captions()).toEqual(['still shown']);
    void open('bob');
    expect(pending('sent_posts', 'bob')).toHaveLength(2);
  });
});
