// The composer's own work over fakes of the command bridge and of its elements: picking,
// pending sends, preparation and its failures, and what a completed send leaves behind.
import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => {
  class FakeElement {
    disabled = false;
    hidden = false;
    checked = false;
    value = '';
    textContent = '';
    scrollTop = 0;
    scrollHeight = 0;
    clientHeight = 0;
    offsetHeight = 0;
    style: Record<string, string> = {};
    children: unknown[] = [];
    classes = new Set<string>();
    listeners = new Map<string, ((event: unknown) => void)[]>();
    classList = {
      toggle: (name: string, on: boolean) => (on ? this.classes.add(name) : this.classes.delete(name)),
      contains: (name: string) => this.classes.has(name),
    };
    addEventListener(type: string, listener: (event: unknown) => void): void {
      this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
    }
    fire(type: string, event: unknown = {}): void {
      for (const listener of this.listeners.get(type) ?? []) listener(event);
    }
    replaceChildren(): void {
      this.children = [];
    }
    append(...nodes: unknown[]): void {
      this.children.push(...nodes);
    }
    querySelectorAll(): unknown[] {
      return [];
    }
  }
  const elements = new Map<string, FakeElement>();
  const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {};
  const calls: [string, Record<string, unknown>][] = [];
  const progress: ((message: {
    payload: { selectionId: string; seconds: number; duration: number | null };
  }) => void)[] = [];
  return {
    FakeElement,
    elements,
    handlers,
    calls,
    progress,
    released: [] as string[][],
    releaseFails: false,
    grids: [] as unknown[][],
    removers: [] as ((index: number) => void)[],
  };
});

// The page's helpers, as the modules below import them.
const pageFake = vi.hoisted(() => ({
  byId: (id: string) => {
    let element = fake.elements.get(id);
    if (!element) fake.elements.set(id, (element = new fake.FakeElement()));
    return element;
  },
  invoke: (name: string, args: Record<string, unknown> = {}) => {
    fake.calls.push([name, args]);
    try {
      return Promise.resolve(fake.handlers[name] ? fake.handlers[name](args) : null);
    } catch (failure) {
      return Promise.reject(failure);
    }
  },
  listen: (_event: string, handler: (typeof fake.progress)[number]) => fake.progress.push(handler),
  buildMediaGrid: (records: unknown[], _grid: string, remove?: (index: number) => void) => {
    fake.grids.push(records);
    if (remove) fake.removers.push(remove);
    return {};
  },
  releaseSelections: async (records: { selectionId: string }[]) => {
    fake.released.push(records.map((record) => record.selectionId));
    if (fake.releaseFails) throw new Error('Some selected file previews could not be revoked.');
  },
  requestVideoPosters: () => {},
  formatSize: (bytes: number) => `${bytes} B`,
  el: () => ({}),
  kindLabel: () => 'File',
  receiptUrl: () => '',
}));
vi.mock('../src/base/dom.ts', () => pageFake);
vi.mock('../src/base/bridge.ts', () => pageFake);
vi.mock('../src/base/format.ts', () => pageFake);
vi.mock('../src/base/hosts.ts', () => pageFake);
vi.mock('../src/views/media/selections.ts', () => pageFake);

vi.mock('../src/services/transfer/connection.ts', async () => ({
  DirectConnection: (await import('./fake-connection.ts')).FakeConnection,
}));

import { FakeConnection } from './fake-connection.ts';

import { Session } from '../src/services/session/session.ts';
import { Calls } from '../src/services/signalling/calls.ts';
import type { DeviceTrust } from '../src/services/transfer/device-trust.ts';

// The fake connections never reach the device store.
const devices = {} as DeviceTrust;
import { Composer } from '../src/views/composer/composer.ts';
import { drawHistory } from '../src/views/history/history.ts';
import type { MediaGridControl } from '../src/views/media/media-grid.ts';
import type { TransferOptions } from '../src/services/transfer/protocol.ts';

type Kind = 'image' | 'gif' | 'video' | 'file';
let nextId = 1;
const records = (...kinds: Kind[]) =>
  kinds.map((kind) => ({
    selectionId: `selection-${nextId++}`,
    displayLabel: kind,
    sizeBytes: 100,
    previewUrl: null,
    kind,
  }));
const element = (id: string) => fake.elements.get(id)!;
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const commands = (name: string) => fake.calls.filter(([command]) => command === name).map(([, args]) => args);

// The feed as the page draws it, without pictures.
// The grids the fakes draw stand in for the page's.
const media = pageFake as unknown as MediaGridControl;
const history = (shown: Composer, scrollToEnd: boolean) =>
  drawHistory(shown, scrollToEnd, { ...media, paintAvatar: () => {} });
let begun: [string, TransferOptions][];
let beginAnswer: boolean;
let composer: Composer;

async function pickInto(chat: string, ...kinds: Kind[]) {
  composer.update('me', chat, composer.available.has(chat), null);
  const picked = records(...kinds);
  fake.handlers.pick_source_files = () => picked;
  await composer.pick();
  return picked;
}

beforeEach(() => {
  fake.elements.clear();
  fake.calls.length = 0;
  fake.progress.length = 0;
  fake.released.length = 0;
  fake.releaseFails = false;
  fake.removers.length = 0;
  for (const name of Object.keys(fake.handlers)) delete fake.handlers[name];
  fake.handlers.sent_posts = () => [];
  fake.handlers.received_files = () => [];
  fake.handlers.prepare_outbound = () => 100;
  begun = [];
  beginAnswer = true;
  composer = new Composer(
    (chat, options) => {
      begun.push([chat, options]);
      // The fan-out marks its send at once, through the chat list.
      if (beginAnswer) composer.update(composer.profile, composer.peer, composer.online, chat);
      return beginAnswer;
    },
    () => {},
    () => {},
    () => true,
    history,
    media,
  );
});

describe('picking', () => {
  it('adds the picked files to the draft and counts them', async () => {
    await pickInto('bob', 'image', 'video');
    expect(composer.drafts.get('bob')?.files).toHaveLength(2);
    expect(element('direct-state').textContent).toBe('2 selected · Originals stay on this PC');
    expect(element('send-direct').textContent).toBe('Send when online');
    expect(element('video-privacy').hidden).toBe(false);
  });

  it('adds none of a pick that would make eleven files, and releases them', async () => {
    await pickInto('bob', ...Array<Kind>(8).fill('file'));
    const picked = await pickInto('bob', 'image', 'image', 'image');
    expect(composer.drafts.get('bob')?.files).toHaveLength(8);
    expect(fake.released).toEqual([picked.map((record) => record.selectionId)]);
    expect(element('direct-state').textContent).toBe('Select up to ten files.');
  });

  it('releases a pick that returns after a sign-out, without a message', async () => {
    composer.update('me', 'bob', true, null);
    let answer: (value: unknown) => void = () => {};
    fake.handlers.pick_source_files = () => new Promise((resolve) => (answer = resolve));
    const picking = composer.pick();
    expect(element('direct-state').textContent).toBe('File picker is open. Choose files or cancel to continue.');
    composer.reset();
    const picked = records('image');
    answer(picked);
    await picking;
    expect(fake.released).toEqual([[picked[0]!.selectionId]]);
    expect(composer.drafts.size).toBe(0);
    expect(composer.messages.size).toBe(0);
  });

  it('shows the native message of a failed pick', async () => {
    composer.update('me', 'bob', true, null);
    fake.handlers.pick_source_files = () => {
      throw 'File picker closed unexpectedly.';
    };
    await composer.pick();
    expect(element('direct-state').textContent).toBe('File picker closed unexpectedly.');
    expect(composer.picking).toBe(false);
  });
});

describe('pending sends', () => {
  it('wait for a member and start by themselves, in the order added', async () => {
    await pickInto('alice', 'file');
    element('send-direct').fire('click');
    expect(element('direct-state').textContent).toBe('Pending · Sends when online while this app stays open');
    expect(element('cancel-direct').hidden).toBe(false);
    await pickInto('bob', 'file');
    element('send-direct').fire('click');
    expect([...composer.pending]).toEqual(['alice', 'bob']);

    composer.presence(new Set(['bob', 'alice']));
    await flush();
    expect(begun.map(([chat]) => chat)).toEqual(['alice']);
    expect(composer.active).toBe('alice');
    composer.finished('alice');
    composer.update('me', 'bob', true, null);
    await flush();
    expect(begun.map(([chat]) => chat)).toEqual(['alice', 'bob']);
  });

  it('can be cancelled, keeping the files', async () => {
    await pickInto('alice', 'file');
    element('send-direct').fire('click');
    element('cancel-direct').fire('click');
    expect(composer.pending.size).toBe(0);
    expect(element('direct-state').textContent).toBe('Pending send cancelled. Files kept in draft.');
    expect(composer.drafts.get('alice')?.files).toHaveLength(1);
  });
});

describe('preparing', () => {
  beforeEach(() => composer.presence(new Set(['bob'])));

  it('prepares each file in turn and hands the sources over', async () => {
    const picked = await pickInto('bob', 'image', 'video');
    composer.caption.value = 'hello';
    element('direct-caption').fire('input');
    const sizes: Record<string, number> = { [picked[0]!.selectionId]: 10, [picked[1]!.selectionId]: 20 };
    fake.handlers.prepare_outbound = (args) => sizes[args.selectionId as string];
    await composer.prepare();
    expect(commands('prepare_outbound')).toEqual([
      { selectionId: picked[0]!.selectionId, compact: false },
      { selectionId: picked[1]!.selectionId, compact: false },
    ]);
    const [[chat, options]] = begun as [[string, TransferOptions]];
    expect(chat).toBe('bob');
    expect(options.caption).toBe('hello');
    expect(options.sources?.map((source) => [source.kind, source.sizeBytes])).toEqual([
      ['image', 10],
      ['video', 20],
    ]);
    expect(commands('release_outbound')).toEqual([]);
  });

  it('keeps the draft and releases every prepared file when one fails', async () => {
    const picked = await pickInto('bob', 'image', 'file', 'video');
    fake.handlers.prepare_outbound = (args) => {
      if (args.selectionId === picked[1]!.selectionId) throw 'Choose a UTF-8 text file.';
      return 100;
    };
    await composer.prepare();
    expect(element('direct-state').textContent).toBe('Choose a UTF-8 text file.');
    expect(commands('release_outbound').map((args) => args.selectionId)).toEqual(picked.map((r) => r.selectionId));
    expect(composer.drafts.get('bob')?.files).toHaveLength(3);
    expect(begun).toEqual([]);
    expect(composer.preparing).toBeNull();
  });

  it('refuses a send above 8 GiB', async () => {
    await pickInto('bob', 'file', 'file');
    fake.handlers.prepare_outbound = () => 5 * 1024 ** 3;
    await composer.prepare();
    expect(element('direct-state').textContent).toBe(
      'This send exceeds 8 GiB. Split it into smaller sends or enable Compress.',
    );
    expect(commands('release_outbound')).toHaveLength(2);
  });

  it('says so when the fan-out refuses', async () => {
    await pickInto('bob', 'file');
    beginAnswer = false;
    await composer.prepare();
    expect(element('direct-state').textContent).toBe('Peer unavailable. Try again when online.');
    expect(commands('release_outbound')).toHaveLength(1);
  });

  it('shows the compaction of a video and can cancel it', async () => {
    const [video] = await pickInto('bob', 'video');
    element('direct-compress').checked = true;
    element('direct-compress').fire('change');
    expect(element('video-privacy').hidden).toBe(true);
    let answer: (value: unknown) => void = () => {};
    fake.handlers.prepare_outbound = () => new Promise((resolve) => (answer = resolve));
    const preparing = composer.prepare();
    expect(element('direct-state').textContent).toBe('Preparing video 1 of 1 · Sending hasn’t started yet');
    fake.progress[0]!({ payload: { selectionId: video!.selectionId, seconds: 75, duration: 300 } });
    expect(element('direct-state').textContent).toBe(
      'Preparing video 1 of 1 · 25% · 1:15 of 5:00 · Sending starts after preparation',
    );
    element('cancel-direct').fire('click');
    expect(commands('cancel_outbound')).toEqual([{ selectionId: video!.selectionId }]);
    expect(element('direct-state').textContent).toBe('Cancelling…');
    answer(100);
    await preparing;
    expect(element('direct-state').textContent).toBe('Cancelled · Draft kept');
    expect(begun).toEqual([]);
  });

  it('cancels between files while an image is prepared, without stopping it', async () => {
    await pickInto('bob', 'image', 'file');
    let answer: (value: unknown) => void = () => {};
    fake.handlers.prepare_outbound = () => new Promise((resolve) => (answer = resolve));
    const preparing = composer.prepare();
    composer.abortPreparation();
    answer(100);
    await preparing;
    expect(commands('cancel_outbound')).toEqual([]);
    expect(commands('prepare_outbound')).toHaveLength(1);
    expect(element('direct-state').textContent).toBe('Cancelled · Draft kept');
  });
});

describe('a completed send', () => {
  it('remembers the post and drops the draft', async () => {
    composer.presence(new Set(['bob']));
    const picked = await pickInto('bob', 'image');
    await composer.prepare();
    const [[, options]] = begun as [[string, TransferOptions]];
    options.completed?.('sent');
    const [remembered] = commands('remember_sent');
    expect(remembered).toMatchObject({ profile: 'me', peer: 'bob', caption: '', ids: [picked[0]!.selectionId] });
    expect(composer.sent.get('bob')?.[0]?.at).toBe(remembered?.at);
    expect(composer.drafts.has('bob')).toBe(false);
    composer.finished('bob');
    composer.update('me', 'bob', true, null);
    expect(commands('release_outbound')).toEqual([{ selectionId: picked[0]!.selectionId }]);
    expect(fake.released).toEqual([]);
    expect(composer.busyForUpdate()).toBe(false);
  });

  it('reports progress at most every 200 ms, but always the last', () => {
    vi.useFakeTimers();
    try {
      composer.update('me', 'bob', true, null);
      const options = composer.options('bob', 'bob', true);
      options.progress?.(0, 1000);
      expect(element('direct-state').textContent).toBe('Sending · 0% · 0 B of 1000 B · 0 B/s');
      vi.advanceTimersByTime(100);
      options.progress?.(500, 1000);
      expect(element('direct-state').textContent).toBe('Sending · 0% · 0 B of 1000 B · 0 B/s');
      vi.advanceTimersByTime(150);
      options.progress?.(600, 1000);
      expect(element('direct-state').textContent).toBe('Sending · 60% · 600 B of 1000 B · 2400 B/s');
      vi.advanceTimersByTime(10);
      options.progress?.(1000, 1000);
      expect(element('direct-state').textContent).toBe('Verifying transfer · 1000 B');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('cleanups that fail', () => {
  it('say so while the session lasts', async () => {
    composer.presence(new Set(['bob']));
    await pickInto('bob', 'image', 'file');
    fake.releaseFails = true;
    fake.removers.at(-1)!(0);
    await flush();
    expect(element('direct-state').textContent).toBe('Preview cleanup failed.');
    fake.handlers.release_outbound = () => {
      throw 'Could not release the prepared file.';
    };
    beginAnswer = false;
    await composer.prepare();
    await flush();
    expect(element('direct-state').textContent).toBe('Transfer cleanup failed.');
  });

  it('say nothing once the user signed out', async () => {
    composer.presence(new Set(['bob']));
    await pickInto('bob', 'image', 'file');
    fake.releaseFails = true;
    fake.removers.at(-1)!(0);
    let answer: (value: unknown) => void = () => {};
    fake.handlers.prepare_outbound = () => new Promise((resolve) => (answer = resolve));
    fake.handlers.release_outbound = () => {
      throw 'Could not release the prepared file.';
    };
    const preparing = composer.prepare();
    composer.reset();
    answer(100);
    await preparing;
    await flush();
    expect(commands('release_outbound')).toHaveLength(1);
    expect(composer.messages.size).toBe(0);
  });
});

describe('a chat that leaves the list', () => {
  const listed = (...chats: string[]) => new Map(chats.map((chat) => [chat, [chat]]));

  it('loses its waiting send and its draft, with the draft’s selections', async () => {
    const waiting = await pickInto('alice', 'file');
    element('send-direct').fire('click');
    const drafted = await pickInto('bob', 'image', 'video');
    await pickInto('carol', 'file');
    composer.keepChats(listed('carol'));
    expect(fake.released).toEqual([[...waiting, ...drafted].map((record) => record.selectionId)]);
    expect([[...composer.pending], [...composer.drafts.keys()]]).toEqual([[], ['carol']]);
    // Should it come back, nothing of before goes out without being asked again.
    composer.update('me', 'alice', true, null);
    composer.presence(new Set(['alice']));
    await flush();
    expect([begun, element('direct-state').textContent, element('send-direct').disabled]).toEqual([[], '', true]);
    composer.keepChats(listed());
    expect(composer.busyForUpdate()).toBe(false);
  });

  it('takes no files picked for it while it left', async () => {
    composer.keepChats(listed('bob'));
    composer.update('me', 'bob', false, null);
    let answer: (value: unknown) => void = () => {};
    fake.handlers.pick_source_files = () => new Promise((resolve) => (answer = resolve));
    const picking = composer.pick();
    composer.keepChats(listed());
    const picked = records('image');
    answer(picked);
    await picking;
    expect([fake.released, composer.drafts.size, composer.picking]).toEqual([[[picked[0]!.selectionId]], 0, false]);
  });

  it.each([
    ['sent', true],
    ['prepared', false],
  ])('keeps the draft of a send being %s until that ends', async (_name, sent) => {
    composer.presence(new Set(['bob']));
    const picked = await pickInto('bob', 'file');
    let answer: (value: unknown) => void = () => {};
    if (!sent) fake.handlers.prepare_outbound = () => new Promise((resolve) => (answer = resolve));
    const preparing = composer.prepare();
    if (sent) await preparing;
    expect(sent ? composer.active : composer.preparing).toBe('bob');
    composer.keepChats(listed());
    expect([fake.released, composer.drafts.get('bob')?.files]).toEqual([[], picked]);
    // The send reaches nobody: the chat has no members left.
    beginAnswer = false;
    answer(100);
    await preparing;
    if (sent) {
      composer.finished('bob');
      composer.update('me', '', false, null);
    }
    expect([fake.released, composer.drafts.size, composer.busyForUpdate()]).toEqual([
      [[picked[0]!.selectionId]],
      0,
      false,
    ]);
  });
});

it('keeps a mandatory update waiting while a draft exists', async () => {
  expect(composer.busyForUpdate()).toBe(false);
  await pickInto('bob', 'file');
  expect(composer.busyForUpdate()).toBe(true);
});

describe('through the send fan-out', () => {
  const socket = { readyState: 1, send: () => {} };
  let sending: Composer;
  let session: Session;
  let registry: Calls;
  let openChat = '';
  // What the chat list tells the composer whenever it is drawn.
  const renderChatList = () => {
    const available = new Set(
      [...session.chats]
        .filter(([, members]) => members.some((name) => session.onlineUsers.has(name)))
        .map(([key]) => key),
    );
    sending.update(session.activeProfile, openChat, available.has(openChat), session.sendingChat || null);
    sending.presence(available);
  };
  const show = (chat: string) => {
    openChat = chat;
    renderChatList();
  };
  async function attach(chat: string) {
    show(chat);
    const picked = records('file');
    fake.handlers.pick_source_files = () => picked;
    await sending.pick();
    return picked[0]!.selectionId;
  }
  const released = () => commands('release_outbound').map((args) => args.selectionId);

  beforeEach(() => {
    vi.stubGlobal('WebSocket', { OPEN: 1 });
    FakeConnection.made = [];
    session = new Session({ username: 'me', token: 't', admin: false, owner: false }, 'me');
    session.signalSocket = socket as unknown as WebSocket;
    session.chats.set('alice', ['alice']).set('bob', ['bob']);
    session.onlineUsers.add('alice');
    registry = new Calls(
      session,
      async () => {},
      {
        options: (chat, peer) => sending.options(chat, peer),
        status: (chat, text) => sending.status(chat, text),
        received: (chat) => sending.received(chat),
        finished: (chat) => sending.finished(chat),
        bundleReceived: () => {},
        changed: renderChatList,
        updating: () => false,
      },
      devices,
    );
    sending = new Composer(
      (chat, options) => registry.beginSend(chat, options),
      () => registry.cancelSends(),
      (chat) => {
        if (!session.chats.has(chat)) return;
        session.markActive(chat);
        renderChatList();
      },
      (chat) => registry.canBeginSend(chat),
      history,
      media,
    );
  });

  it('releases a finished send’s prepared files when a queued send starts behind it', async () => {
    const waiting = await attach('bob');
    element('send-direct').fire('click');
    expect([...sending.pending]).toEqual(['bob']);
    const first = await attach('alice');
    await sending.prepare();
    expect(session.sendingChat).toBe('alice');
    session.onlineUsers.add('bob');
    renderChatList();

    FakeConnection.made[0]!.complete();
    await flush();
    expect(released()).toEqual([first]);
    expect(FakeConnection.made.map((call) => call.name)).toEqual(['alice', 'bob']);
    expect(session.sendingChat).toBe('bob');

    FakeConnection.made[1]!.stop('Transfer interrupted.');
    expect(released()).toEqual([first, waiting]);
    expect(sending.drafts.has('alice')).toBe(false);
    expect(sending.drafts.get('bob')?.files).toHaveLength(1);
  });

  it('refuses a send whose only online member is busy, converting nothing', async () => {
    session.calls.set('alice', { key: 'alice', call: {} as never, sending: false });
    await attach('alice');
    await sending.prepare();
    expect(commands('prepare_outbound')).toEqual([]);
    expect(element('direct-state').textContent).toBe('Peer unavailable. Try again when online.');
    expect(FakeConnection.made).toEqual([]);
    expect(sending.drafts.get('alice')?.files).toHaveLength(1);
    expect(element('send-direct').disabled).toBe(false);
  });
});
