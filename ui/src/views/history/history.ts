// The open conversation's feed: posts sent from here and bundles received, in time order.
import type { MediaGridControl } from '../media/media-grid.ts';
import { el } from '../../base/dom.ts';
import { invoke } from '../../base/bridge.ts';
import { kindLabel } from '../../base/format.ts';
import { receiptUrl } from '../../base/hosts.ts';
import type { PreviewRecord } from '../media/previews.ts';
import type { Receipt } from '../../base/commands.ts';
import {
  GRID_LIMIT,
  chunks,
  feedPosts,
  mergeSentPosts,
  missingText,
  nearBottom,
  postTime,
} from '../../services/history/history-rules.ts';
import type { FeedPost, SentPostEntry } from '../../services/history/history-rules.ts';

// What the drawing reads and writes of the conversation it draws (the composer).
export interface HistoryHost {
  readonly profile: string;
  readonly peer: string;
  // Every drawing takes the next number; a drawing whose number is no longer the latest ends.
  view: number;
  // The sent history's request per chat, asked once per sign-in unless it failed.
  readonly restored: Map<string, Promise<SentPostEntry[]>>;
  // Posts sent during this sign-in, per chat.
  readonly sent: Map<string, SentPostEntry[]>;
  readonly feed: HTMLElement;
  status(chat: string, text: string): void;
}

// What a post is drawn with: the senders' pictures and the media grids.
export interface PostParts extends MediaGridControl {
  paintAvatar(element: HTMLElement, name: string): void;
}

export async function drawHistory(composer: HistoryHost, scrollToEnd: boolean, parts: PostParts): Promise<void> {
  const profile = composer.profile;
  const chat = composer.peer;
  const view = ++composer.view;
  if (!profile || !chat) return;
  let restored = composer.restored.get(chat);
  if (!restored) {
    const request = invoke('sent_posts', { profile, peer: chat });
    composer.restored.set(chat, request);
    // A failed request is asked again by the next drawing, also when the drawing that made it
    // has gone stale and shows nothing of it.
    request.catch(() => {
      if (composer.restored.get(chat) === request) composer.restored.delete(chat);
    });
    restored = request;
  }
  const [sentAnswer, receivedAnswer] = await Promise.allSettled([
    restored,
    invoke('received_files', { profile, peer: chat }),
  ]);
  if (composer.view !== view || composer.peer !== chat || composer.profile !== profile) return;

  let received: Receipt[] = [];
  if (receivedAnswer.status === 'fulfilled') received = receivedAnswer.value;
  else composer.status(chat, 'Could not open received files for this account.');
  let history: SentPostEntry[] = [];
  if (sentAnswer.status === 'fulfilled') history = sentAnswer.value;
  else composer.status(chat, 'Could not open sent history for this account.');

  try {
    const posts = feedPosts(mergeSentPosts(history, composer.sent.get(chat) ?? []), received).map((post) =>
      postElement(post, composer, profile, chat, parts),
    );
    const feed = composer.feed;
    const follow = scrollToEnd || nearBottom(feed.scrollHeight, feed.scrollTop, feed.clientHeight);
    const top = feed.scrollTop;
    for (const post of [...feed.querySelectorAll(':scope > .local-post')]) post.remove();
    feed.append(...posts);
    feed.scrollTop = follow ? feed.scrollHeight : top;
  } catch {
    composer.status(chat, 'Could not display this conversation.');
  }
}

function postElement(
  post: FeedPost,
  composer: HistoryHost,
  profile: string,
  chat: string,
  parts: PostParts,
): HTMLElement {
  const avatar = el('span', { className: 'avatar post-avatar' });
  avatar.setAttribute('aria-hidden', 'true');
  parts.paintAvatar(avatar, post.sender);
  const header = el('header', {}, el('strong', { textContent: post.sender }));
  const time = postTime(post.at);
  if (time) header.append(el('time', { dateTime: time.dateTime, title: time.title, textContent: time.text }));
  const body = el('div', { className: 'post-body' }, header);
  if (post.caption) body.append(el('p', { className: 'post-caption', textContent: post.caption }));
  if (post.type === 'sent') {
    const { files, missing } = post.post;
    if (files.length) {
      parts.requestVideoPosters(files);
      body.append(parts.buildMediaGrid(files, 'post-media-grid'));
    }
    if (missing) body.append(el('p', { className: 'post-missing', textContent: missingText(missing) }));
  } else {
    const records = post.items.map((item) => receivedRecord(item, composer, profile, chat));
    for (const grid of chunks(records, GRID_LIMIT)) body.append(parts.buildMediaGrid(grid, 'post-media-grid'));
  }
  return el('article', { className: 'local-post' }, avatar, body);
}

function receivedRecord(item: Receipt, composer: HistoryHost, profile: string, chat: string): PreviewRecord {
  const record: PreviewRecord = {
    selectionId: `received-${item.id}`,
    displayLabel: kindLabel(item),
    kind: item.kind,
    sizeBytes: item.sizeBytes,
    previewUrl: item.kind === 'file' ? null : receiptUrl(profile, item.id),
  };
  record.download = async () => {
    if (composer.profile !== profile) return;
    try {
      const name = await invoke('export_received', { profile, id: item.id });
      if (composer.profile === profile) composer.status(chat, `Saved ${name} to Downloads.`);
    } catch {
      if (composer.profile === profile) composer.status(chat, 'Could not save to Downloads.');
    }
  };
  return record;
}
