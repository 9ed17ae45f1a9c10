// The composer's rules that need no document: texts of progress and preparation, the caption
// counter, the controls table and the order in which waiting sends start.
import type { MediaKind } from '../../base/commands.ts';

// Largest bundle the transfer carries: 8 GiB.
export const MAX_BUNDLE_BYTES = 8 * 1024 ** 3;
export const MAX_DRAFT_FILES = 10;
export const CAPTION_LIMIT = 2000;
const CAPTION_COUNT_FROM = 1800;

// Whole minutes, ":" and two-digit seconds.
export function minutesSeconds(totalSeconds: number): string {
  const whole = Math.max(0, Math.floor(totalSeconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// How far a compaction has come; the percentage stops at 99 until the preparation answers.
export function compactionProgress(seconds: number, duration: number | null): string {
  if (duration && seconds <= duration) {
    const percent = Math.min(99, Math.floor((seconds * 100) / duration));
    return `${percent}% · ${minutesSeconds(seconds)} of ${minutesSeconds(duration)}`;
  }
  return `${minutesSeconds(seconds)} of video processed`;
}

export function preparingLabel(kind: MediaKind, position: number, count: number): string {
  return `Preparing ${kind} ${position} of ${count}`;
}

export function preparingText(label: string): string {
  return `${label} · Sending hasn’t started yet`;
}

export function compactingText(label: string, seconds: number, duration: number | null): string {
  return `${label} · ${compactionProgress(seconds, duration)} · Sending starts after preparation`;
}

export function selectedText(count: number): string {
  return count ? `${count} selected · Originals stay on this PC` : '';
}

// The status of one progress report of a transfer; `elapsedMs` counts from its first report.
export function transferProgressText(
  sending: boolean,
  done: number,
  total: number,
  elapsedMs: number,
  formatSize: (bytes: number) => string,
): string {
  if (done === total) return `Verifying transfer · ${formatSize(total)}`;
  const rate = Math.round((done * 1000) / Math.max(1, elapsedMs));
  const percent = Math.floor((done * 100) / total);
  const direction = sending ? 'Sending' : 'Receiving';
  return `${direction} · ${percent}% · ${formatSize(done)} of ${formatSize(total)} · ${formatSize(rate)}/s`;
}

export interface CaptionCount {
  hidden: boolean;
  text: string;
  atLimit: boolean;
}

export function captionCount(length: number): CaptionCount {
  if (length < CAPTION_COUNT_FROM) return { hidden: true, text: '', atLimit: false };
  return { hidden: false, text: `${length} / ${CAPTION_LIMIT}`, atLimit: length >= CAPTION_LIMIT };
}

// What the controls depend on, for the open chat.
export interface ControlsInput {
  chat: string;
  preparing: boolean;
  sending: boolean;
  picking: boolean;
  waiting: boolean;
  compress: boolean;
  files: number;
  hasVideo: boolean;
  workRuns: boolean;
  online: boolean;
  status: string;
}

export interface Controls {
  chooseDisabled: boolean;
  compressDisabled: boolean;
  compressChecked: boolean;
  privacyHidden: boolean;
  cancelHidden: boolean;
  captionDisabled: boolean;
  sendDisabled: boolean;
  sendText: string;
  statusText: string;
}

export function composerControls(input: ControlsInput): Controls {
  const busy = input.preparing || input.sending || input.picking;
  const captionDisabled = !input.chat || busy || input.waiting;
  return {
    chooseDisabled: busy || input.waiting,
    compressDisabled: busy || input.waiting,
    compressChecked: input.compress,
    privacyHidden: input.compress || !input.hasVideo,
    cancelHidden: !input.waiting && !input.preparing && !input.sending,
    captionDisabled,
    sendDisabled: captionDisabled || input.files === 0 || input.workRuns,
    sendText: input.online ? 'Send' : 'Send when online',
    statusText: input.picking ? 'File picker is open. Choose files or cancel to continue.' : input.status,
  };
}

// The first waiting chat, in the order added, that has a member online.
export function nextPending(pending: Iterable<string>, available: ReadonlySet<string>): string | null {
  for (const chat of pending) if (available.has(chat)) return chat;
  return null;
}
