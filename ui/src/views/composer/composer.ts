// The conversation area's one controller: drafts, picking, preparing and handing sends over.
import './composer.css';
import type { MediaGridControl } from '../media/media-grid.ts';
import { byId } from '../../base/dom.ts';
import { formatSize } from '../../base/format.ts';
import { invoke, listen } from '../../base/bridge.ts';
import { releaseSelections } from '../media/selections.ts';
import type { PreviewRecord } from '../media/previews.ts';
import {
  MAX_BUNDLE_BYTES,
  MAX_DRAFT_FILES,
  captionCount,
  compactingText,
  composerControls,
  nextPending,
  preparingLabel,
  preparingText,
  selectedText,
  transferProgressText,
} from './composer-rules.ts';
import { groupIdOf } from '../../services/session/chat-keys.ts';
import type { SentPostEntry } from '../../services/history/history-rules.ts';
import { openReceiveSink, transferSource } from '../../services/transfer/native-io.ts';
import type { TransferOptions, TransferSource } from '../../services/transfer/protocol.ts';

export type BeginSend = (chatKey: string, options: TransferOptions) => boolean;
// Whether `BeginSend` would start a send to the chat now.
export type CanBeginSend = (chatKey: string) => boolean;
export type VerifyDevice = (pair: string) => Promise<boolean>;
// Draws the open chat's feed from what the composer holds.
export type DrawHistory = (composer: Composer, scrollToEnd: boolean) => Promise<void>;

export interface Draft {
  files: PreviewRecord[];
  caption: string;
}

// The default device check declines: every direct connection puts its own in place.
const declineDevice: VerifyDevice = () => Promise.resolve(false);

export class Composer {
  profile = '';
  peer = '';
  online = false;
  active: string | null = null;
  preparing: string | null = null;
  cancelling = false;
  encoding: string | null = null;
  preparingLabel = '';
  picking = false;
  readonly pending = new Set<string>();
  readonly compactChats = new Set<string>();
  readonly compression: HTMLInputElement;
  available = new Set<string>();
  outbound: { peer: string; files: PreviewRecord[] } | null = null;
  readonly drafts = new Map<string, Draft>();
  readonly restored = new Map<string, Promise<SentPostEntry[]>>();
  readonly sent = new Map<string, SentPostEntry[]>();
  readonly messages = new Map<string, string>();
  // The chats of the latest listing; null until the first one of a sign-in.
  private listed: ReadonlySet<string> | null = null;
  readonly feed: HTMLElement;
  readonly draft: HTMLElement;
  readonly caption: HTMLTextAreaElement;
  readonly choose: HTMLButtonElement;
  readonly send: HTMLButtonElement;
  readonly cancel: HTMLButtonElement;
  view = 0;
  generation = 0;
  private readonly state: HTMLElement;
  private readonly counter: HTMLElement;
  private readonly privacy: HTMLElement;

  constructor(
    readonly begin: BeginSend,
    readonly cancelSends: () => void,
    readonly activity: (chatKey: string) => void,
    readonly canBegin: CanBeginSend,
    readonly drawHistory: DrawHistory,
    // The draft's grid and its video posters.
    readonly media: MediaGridControl,
    readonly verify: VerifyDevice = declineDevice,
  ) {
    this.compression = byId<HTMLInputElement>('direct-compress');
    this.feed = byId('direct-feed');
    this.draft = byId('direct-draft');
    this.caption = byId<HTMLTextAreaElement>('direct-caption');
    this.choose = byId<HTMLButtonElement>('choose-direct');
    this.send = byId<HTMLButtonElement>('send-direct');
    this.cancel = byId<HTMLButtonElement>('cancel-direct');
    this.state = byId('direct-state');
    this.counter = byId('caption-count');
    this.privacy = byId('video-privacy');

    // For the page's lifetime: the composer lives as long as the page.
    listen('outbound-progress', ({ payload }) => {
      if (!this.preparing || this.cancelling || payload.selectionId !== this.encoding) return;
      this.status(this.preparing, compactingText(this.preparingLabel, payload.seconds, payload.duration));
    });
    this.compression.addEventListener('change', () => {
      if (!this.peer) return;
      if (this.compression.checked) this.compactChats.add(this.peer);
      else this.compactChats.delete(this.peer);
      this.controls();
    });
    this.choose.addEventListener('click', () => void this.pick());
    this.send.addEventListener('click', () => void this.prepare());
    this.cancel.addEventListener('click', () => this.cancelOpenChat());
    this.caption.addEventListener('input', () => this.captionInput());
    this.draft.addEventListener(
      'wheel',
      (event) => {
        if (event.shiftKey || Math.abs(event.deltaY) < Math.abs(event.deltaX)) return;
        event.preventDefault();
        this.feed.scrollTop += event.deltaY;
      },
      { passive: false },
    );
    // The controls keep the markup's state until the first update.
  }

  update(profile: string, chat: string, online: boolean, sending: string | null): void {
    const changed = profile !== this.profile || chat !== this.peer;
    this.profile = profile;
    this.peer = chat;
    this.online = online;
    this.active = sending || null;
    if (!this.active && this.pending.size) queueMicrotask(() => this.drain());
    if (changed) {
      for (const post of [...this.feed.querySelectorAll(':scope > .local-post')]) post.remove();
      this.paintDraft();
      if (profile && chat) void this.history(true);
    }
    this.controls();
  }

  presence(chatKeys: Set<string>): void {
    this.available = new Set(chatKeys);
    this.drain();
  }

  status(chat: string, text: string): void {
    this.messages.set(chat, text);
    if (!this.picking && chat === this.peer) this.state.textContent = text;
  }

  options(chat: string, peer = chat, sending = false): TransferOptions {
    const profile = this.profile;
    let start = 0;
    let started = false;
    let lastShown = 0;
    return {
      verify: this.verify,
      progress: (done, total) => {
        const now = Date.now();
        if (!started) {
          started = true;
          start = now;
        } else if (done !== 0 && done !== total && now - lastShown < 200) {
          return;
        }
        lastShown = now;
        if (this.profile !== profile) return;
        this.status(chat, transferProgressText(sending, done, total, now - start, formatSize));
      },
      receive: (file) => openReceiveSink(profile, file, peer, groupIdOf(chat)),
      completed: (kind) => {
        if (this.profile !== profile) return;
        this.activity(chat);
        if (kind === 'received') {
          if (chat === this.peer) void this.history();
          return;
        }
        const draft = this.drafts.get(chat);
        if (!draft) return;
        const at = Date.now();
        const post: SentPostEntry = { files: draft.files, caption: draft.caption, sender: profile, at };
        this.sent.set(chat, [...(this.sent.get(chat) ?? []), post]);
        const ids = draft.files.map((file) => file.selectionId);
        invoke('remember_sent', { profile, peer: chat, at, caption: draft.caption, ids }).catch(() => {
          if (this.profile === profile) this.status(chat, 'Delivered, but sender history could not be saved.');
        });
        this.drafts.delete(chat);
        if (chat === this.peer) this.paintDraft();
      },
    };
  }

  received(chat: string): void {
    if (chat === this.peer) void this.history();
  }

  finished(chat: string): void {
    if (!this.preparing) this.release(chat);
    if (chat !== this.preparing) this.forgetIfUnlisted(chat);
    if (chat === this.peer) void this.history();
  }

  // The chats listed now. One that left the list (a friendship removed, a group gone) loses its
  // waiting send and its draft, whose selections are released; a send being prepared or sent
  // ends as it would anyway.
  keepChats(chats: ReadonlyMap<string, unknown>): void {
    const listed = new Set(chats.keys());
    this.listed = listed;
    const gone = [...new Set([...this.pending, ...this.drafts.keys()])].filter(
      (chat) => !listed.has(chat) && chat !== this.preparing && chat !== this.active,
    );
    this.forget(gone);
  }

  // The send of a chat that left the list while it was prepared or sent has ended: nothing of the
  // chat stays.
  private forgetIfUnlisted(chat: string): void {
    if (this.listed && !this.listed.has(chat)) this.forget([chat]);
  }

  // Waiting sends, drafts (their selections released) and status texts of chats no longer listed.
  private forget(chats: readonly string[]): void {
    if (!chats.length) return;
    const records: PreviewRecord[] = [];
    for (const chat of chats) {
      this.pending.delete(chat);
      records.push(...(this.drafts.get(chat)?.files ?? []));
      this.drafts.delete(chat);
      this.messages.delete(chat);
    }
    if (records.length) releaseSelections(records).catch(() => {});
    if (chats.includes(this.peer)) this.paintDraft();
    else this.controls();
  }

  busyForUpdate(): boolean {
    return this.picking || !!this.preparing || !!this.active || this.pending.size > 0 || this.drafts.size > 0;
  }

  reset(): void {
    if (this.preparing) this.abortPreparation();
    this.pending.clear();
    this.compactChats.clear();
    this.available = new Set();
    this.generation++;
    this.picking = false;
    this.view++;
    const records = [...this.drafts.values()].flatMap((draft) => draft.files);
    for (const posts of this.sent.values()) for (const post of posts) records.push(...post.files);
    if (records.length) releaseSelections(records).catch(() => {});
    this.restored.clear();
    this.sent.clear();
    this.messages.clear();
    this.drafts.clear();
    this.listed = null;
    this.update('', '', false, null);
  }

  history(scrollToEnd = false): Promise<void> {
    return this.drawHistory(this, scrollToEnd);
  }

  async pick(): Promise<void> {
    const chat = this.peer;
    if (!chat || this.picking || this.preparing === chat || this.active === chat || this.pending.has(chat)) return;
    const generation = this.generation;
    this.picking = true;
    this.controls();
    try {
      const picked = await invoke('pick_source_files');
      if (picked && picked.length) {
        const draft = this.drafts.get(chat);
        const files = [...(draft?.files ?? []), ...picked];
        if (generation !== this.generation || (this.listed && !this.listed.has(chat))) {
          // Picked across a sign-out, or for a chat that left the list meanwhile: nothing to keep.
          releaseSelections(picked).catch(() => {});
        } else if (files.length > MAX_DRAFT_FILES) {
          releaseSelections(picked).catch(() => {});
          this.status(chat, 'Select up to ten files.');
        } else {
          this.drafts.set(chat, { files, caption: draft?.caption ?? '' });
          if (chat === this.peer) this.paintDraft();
          this.media.requestVideoPosters(picked);
          this.status(chat, selectedText(files.length));
        }
      }
    } catch (failure) {
      if (generation === this.generation)
        this.status(chat, typeof failure === 'string' ? failure : 'File selection failed. Try again.');
    }
    if (generation === this.generation) {
      this.picking = false;
      this.controls();
      this.drain();
    }
  }

  async prepare(chat = this.peer): Promise<void> {
    const draft = this.drafts.get(chat);
    if (!draft || !draft.files.length || this.preparing || this.active) return;
    if (!this.available.has(chat)) {
      this.activity(chat);
      this.pending.add(chat);
      this.status(chat, 'Pending · Sends when online while this app stays open');
      this.controls();
      return;
    }
    // A member online but busy with another transfer refuses the send: nothing is prepared for it.
    if (!this.canBegin(chat)) {
      this.status(chat, 'Peer unavailable. Try again when online.');
      return;
    }
    const generation = this.generation;
    const compact = this.compactChats.has(chat);
    this.cancelling = false;
    this.preparing = chat;
    this.activity(chat);
    // A send that just ended starts the queued one before it reports its end: its prepared files
    // go now, or never.
    if (this.outbound) this.release(this.outbound.peer);
    this.outbound = { peer: chat, files: [...draft.files] };
    this.controls();
    let started = false;
    try {
      const sources: TransferSource[] = [];
      let total = 0;
      let stopped = false;
      const files = this.outbound.files;
      for (const [index, file] of files.entries()) {
        this.preparingLabel = preparingLabel(file.kind, index + 1, files.length);
        this.status(chat, preparingText(this.preparingLabel));
        this.encoding = compact && file.kind === 'video' ? file.selectionId : null;
        const size = await invoke('prepare_outbound', { selectionId: file.selectionId, compact });
        if (this.cancelling || this.drafts.get(chat) !== draft) {
          stopped = true;
          break;
        }
        total += size;
        if (total > MAX_BUNDLE_BYTES) throw 'This send exceeds 8 GiB. Split it into smaller sends or enable Compress.';
        sources.push(transferSource(file.selectionId, size, file.kind));
      }
      if (!stopped) {
        started = this.begin(chat, { ...this.options(chat, chat, true), sources, caption: draft.caption });
        if (!started) this.status(chat, 'Peer unavailable. Try again when online.');
      }
    } catch (failure) {
      if (generation === this.generation)
        this.status(chat, typeof failure === 'string' ? failure : 'Could not prepare the attachments.');
    } finally {
      if (!started) this.release(chat, generation);
      if (this.cancelling && this.drafts.get(chat) === draft) this.status(chat, 'Cancelled · Draft kept');
      this.encoding = null;
      this.preparing = null;
      if (!started) this.forgetIfUnlisted(chat);
      queueMicrotask(() => this.drain());
      this.controls();
    }
  }

  abortPreparation(): void {
    if (!this.preparing) return;
    this.cancelling = true;
    if (this.encoding) invoke('cancel_outbound', { selectionId: this.encoding }).catch(() => {});
    this.status(this.preparing, 'Cancelling…');
  }

  // The prepared files of a send to `chat`; the selections stay, for the post's previews. A
  // failure that answers after a sign-out says nothing.
  release(chat: string, generation = this.generation): void {
    if (!this.outbound || this.outbound.peer !== chat) return;
    const files = this.outbound.files;
    this.outbound = null;
    for (const file of files)
      invoke('release_outbound', { selectionId: file.selectionId }).catch(() => {
        if (generation === this.generation) this.status(chat, 'Transfer cleanup failed.');
      });
  }

  private drain(): void {
    if (this.active || this.preparing || this.picking) return;
    const chat = nextPending(this.pending, this.available);
    if (chat === null) return;
    this.pending.delete(chat);
    void this.prepare(chat);
  }

  private cancelOpenChat(): void {
    const chat = this.peer;
    if (!chat) return;
    if (this.pending.has(chat)) {
      this.pending.delete(chat);
      this.status(chat, 'Pending send cancelled. Files kept in draft.');
      this.controls();
    } else if (this.preparing === chat) {
      this.abortPreparation();
    } else {
      this.cancelSends();
    }
  }

  private captionInput(): void {
    const chat = this.peer;
    if (!chat || this.caption.disabled) return;
    const draft = this.drafts.get(chat) ?? { files: [], caption: '' };
    draft.caption = this.caption.value;
    if (draft.files.length || draft.caption) this.drafts.set(chat, draft);
    else this.drafts.delete(chat);
    this.updateCaptionCount();
    this.fitCaption();
  }

  private updateCaptionCount(): void {
    const count = captionCount(this.caption.value.length);
    this.counter.hidden = count.hidden;
    this.counter.textContent = count.text;
    this.counter.classList.toggle('at-limit', count.atLimit);
  }

  // The caption field grows with its text; the style sheet caps it at min(120px, 20vh). Its
  // height includes the borders, which the scroll height leaves out.
  private fitCaption(): void {
    const field = this.caption;
    field.style.height = 'auto';
    field.style.height = `${field.scrollHeight + field.offsetHeight - field.clientHeight}px`;
  }

  private paintDraft(): void {
    const draft = this.peer ? this.drafts.get(this.peer) : undefined;
    this.draft.replaceChildren();
    this.draft.classList.toggle('hidden', !draft?.files.length);
    const caption = draft?.caption ?? '';
    if (this.caption.value !== caption) {
      this.caption.value = caption;
      this.fitCaption();
    }
    this.updateCaptionCount();
    if (draft?.files.length) {
      const chat = this.peer;
      this.draft.append(
        this.media.buildMediaGrid(draft.files, 'draft-media-grid', (index) => this.deleteDraftFile(chat, index)),
      );
    }
    this.controls();
  }

  private deleteDraftFile(chat: string, index: number): void {
    if (this.preparing === chat || this.active === chat || this.picking || this.pending.has(chat)) return;
    const draft = this.drafts.get(chat);
    const record = draft?.files[index];
    if (!draft || !record) return;
    draft.files = draft.files.filter((_, position) => position !== index);
    const generation = this.generation;
    releaseSelections([record]).catch(() => {
      if (generation === this.generation) this.status(chat, 'Preview cleanup failed.');
    });
    if (!draft.files.length && !draft.caption) this.drafts.delete(chat);
    this.status(chat, selectedText(draft.files.length));
    if (chat === this.peer) this.paintDraft();
  }

  private controls(): void {
    const chat = this.peer;
    const files = (chat && this.drafts.get(chat)?.files) || [];
    const controls = composerControls({
      chat,
      preparing: !!chat && this.preparing === chat,
      sending: !!chat && this.active === chat,
      picking: this.picking,
      waiting: !!chat && this.pending.has(chat),
      compress: !!chat && this.compactChats.has(chat),
      files: files.length,
      hasVideo: files.some((file) => file.kind === 'video'),
      workRuns: !!this.preparing || !!this.active,
      online: this.online,
      status: (chat && this.messages.get(chat)) || '',
    });
    this.choose.disabled = controls.chooseDisabled;
    this.compression.disabled = controls.compressDisabled;
    this.compression.checked = controls.compressChecked;
    this.privacy.hidden = controls.privacyHidden;
    this.cancel.hidden = controls.cancelHidden;
    this.caption.disabled = controls.captionDisabled;
    this.send.disabled = controls.sendDisabled;
    this.send.textContent = controls.sendText;
    this.state.textContent = controls.statusText;
  }
}
