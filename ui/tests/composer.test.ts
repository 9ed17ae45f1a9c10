import { describe, expect, it } from 'vitest';
import {
  captionCount,
  compactingText,
  compactionProgress,
  composerControls,
  nextPending,
  preparingLabel,
  preparingText,
  selectedText,
  transferProgressText,
} from '../src/views/composer/composer-rules.ts';
import type { ControlsInput } from '../src/views/composer/composer-rules.ts';
import { formatSize } from '../src/base/format.ts';

describe('compaction progress', () => {
  it.each([
    [75, 300, '25% · 1:15 of 5:00'],
    [0, 300, '0% · 0:00 of 5:00'],
    [300, 300, '99% · 5:00 of 5:00'],
    [299, 300, '99% · 4:59 of 5:00'],
    [3725, 7200, '51% · 62:05 of 120:00'],
    [75, null, '1:15 of video processed'],
    [75, 0, '1:15 of video processed'],
    [301, 300, '5:01 of video processed'],
  ])('%s s of %s s', (seconds, duration, text) => {
    expect(compactionProgress(seconds, duration)).toBe(text);
  });

  it('reads with the label of the file being prepared', () => {
    const label = preparingLabel('video', 2, 3);
    expect(preparingText(label)).toBe('Preparing video 2 of 3 · Sending hasn’t started yet');
    expect(compactingText(label, 75, 300)).toBe(
      'Preparing video 2 of 3 · 25% · 1:15 of 5:00 · Sending starts after preparation',
    );
  });
});

describe('transfer progress', () => {
  it.each([
    [true, 1288490189, 3113851290, 39000, 'Sending · 41% · 1.2 GB of 2.9 GB · 31.5 MB/s'],
    [false, 512, 2048, 0, 'Receiving · 25% · 512 bytes of 2.0 KB · 500.0 KB/s'],
    [true, 0, 1000, 0, 'Sending · 0% · 0 bytes of 1000 bytes · 0 bytes/s'],
    [true, 999, 1000, 1000, 'Sending · 99% · 999 bytes of 1000 bytes · 999 bytes/s'],
    [true, 3113851290, 3113851290, 5000, 'Verifying transfer · 2.9 GB'],
  ])('sending %s, %s of %s after %s ms', (sending, done, total, elapsed, text) => {
    expect(transferProgressText(sending, done, total, elapsed, formatSize)).toBe(text);
  });
});

describe('caption counter', () => {
  it.each([
    [0, true, '', false],
    [1799, true, '', false],
    [1800, false, '1800 / 2000', false],
    [1999, false, '1999 / 2000', false],
    [2000, false, '2000 / 2000', true],
  ])('%s code units', (length, hidden, text, atLimit) => {
    expect(captionCount(length)).toEqual({ hidden, text, atLimit });
  });
});

it('counts the files of a draft', () => {
  expect(selectedText(3)).toBe('3 selected · Originals stay on this PC');
  expect(selectedText(0)).toBe('');
});

describe('controls', () => {
  const idle: ControlsInput = {
    chat: 'alice',
    preparing: false,
    sending: false,
    picking: false,
    waiting: false,
    compress: false,
    files: 2,
    hasVideo: false,
    workRuns: false,
    online: true,
    status: '2 selected · Originals stay on this PC',
  };

  it('lets a draft with a member online be sent', () => {
    expect(composerControls(idle)).toEqual({
      chooseDisabled: false,
      compressDisabled: false,
      compressChecked: false,
      privacyHidden: true,
      cancelHidden: true,
      captionDisabled: false,
      sendDisabled: false,
      sendText: 'Send',
      statusText: '2 selected · Originals stay on this PC',
    });
  });

  it.each<[string, Partial<ControlsInput>, Partial<ReturnType<typeof composerControls>>]>([
    ['no open chat', { chat: '', files: 0 }, { captionDisabled: true, sendDisabled: true }],
    ['no file', { files: 0 }, { sendDisabled: true, captionDisabled: false }],
    ['nobody online', { online: false }, { sendText: 'Send when online', sendDisabled: false }],
    [
      'the picker open',
      { picking: true },
      {
        chooseDisabled: true,
        compressDisabled: true,
        captionDisabled: true,
        sendDisabled: true,
        cancelHidden: true,
        statusText: 'File picker is open. Choose files or cancel to continue.',
      },
    ],
    [
      'pending',
      { waiting: true },
      { chooseDisabled: true, compressDisabled: true, captionDisabled: true, sendDisabled: true, cancelHidden: false },
    ],
    [
      'being prepared',
      { preparing: true, workRuns: true },
      { chooseDisabled: true, captionDisabled: true, sendDisabled: true, cancelHidden: false },
    ],
    [
      'the send in progress',
      { sending: true, workRuns: true },
      { chooseDisabled: true, captionDisabled: true, sendDisabled: true, cancelHidden: false },
    ],
    ['another chat sending', { workRuns: true }, { chooseDisabled: false, captionDisabled: false, sendDisabled: true }],
    ['a video in the draft', { hasVideo: true }, { privacyHidden: false }],
    ['a video, compressed', { hasVideo: true, compress: true }, { privacyHidden: true, compressChecked: true }],
  ])('%s', (_name, change, expected) => {
    expect(composerControls({ ...idle, ...change })).toMatchObject(expected);
  });
});

describe('pending sends', () => {
  it('start in the order added, the first with a member online', () => {
    const pending = new Set(['group:g1', 'bob', 'carol']);
    expect(nextPending(pending, new Set(['carol', 'bob']))).toBe('bob');
    expect(nextPending(pending, new Set(['carol']))).toBe('carol');
    expect(nextPending(pending, new Set(['dave']))).toBeNull();
    expect(nextPending(new Set(), new Set(['bob']))).toBeNull();
  });
});
