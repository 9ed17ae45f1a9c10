import { expect, it } from 'vitest';
import type { PreviewMode } from '../src/base/commands.ts';
import { createPreviewRequester } from '../src/views/media/preview-requests.ts';

// A fake command whose calls the test settles by hand.
function fakeCommand() {
  const calls: { selectionId: string; mode: PreviewMode; resolve(url: string): void; reject(why: unknown): void }[] =
    [];
  const call = (args: { selectionId: string; mode: PreviewMode }) =>
    new Promise<string>((resolve, reject) => calls.push({ ...args, resolve, reject }));
  return { calls, call };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

it('asks once while a request for the same selection and mode is in flight', async () => {
  const command = fakeCommand();
  const requestPreview = createPreviewRequester(command.call);
  const record = { selectionId: 'selection-3' };
  const first = requestPreview(record, 'image');
  const second = requestPreview(record, 'image');
  await flush();
  expect(second).toBe(first);
  expect(command.calls.map((c) => [c.selectionId, c.mode])).toEqual([['selection-3', 'image']]);
  command.calls[0]!.resolve('http://asset.localhost/x.png');
  await expect(first).resolves.toBe('http://asset.localhost/x.png');
  await expect(second).resolves.toBe('http://asset.localhost/x.png');
});

it('keeps other modes and other selections apart', async () => {
  const command = fakeCommand();
  const requestPreview = createPreviewRequester(command.call);
  void requestPreview({ selectionId: 'selection-1' }, 'videoThumbnail');
  void requestPreview({ selectionId: 'selection-1' }, 'videoPlayback');
  void requestPreview({ selectionId: 'selection-2' }, 'videoThumbnail');
  await flush();
  expect(command.calls.map((c) => `${c.selectionId}:${c.mode}`)).toEqual([
    'selection-1:videoThumbnail',
    'selection-1:videoPlayback',
    'selection-2:videoThumbnail',
  ]);
});

it('asks again once a request has settled, also after a failure', async () => {
  const command = fakeCommand();
  const requestPreview = createPreviewRequester(command.call);
  const record = { selectionId: 'selection-5' };
  const failed = requestPreview(record, 'videoPlayback');
  await flush();
  command.calls[0]!.reject('This media format could not be previewed.');
  await expect(failed).rejects.toBe('This media format could not be previewed.');
  const again = requestPreview(record, 'videoPlayback');
  expect(again).not.toBe(failed);
  await flush();
  expect(command.calls).toHaveLength(2);
  command.calls[1]!.resolve('http://asset.localhost/playback.mp4');
  await expect(again).resolves.toBe('http://asset.localhost/playback.mp4');
  void requestPreview(record, 'videoPlayback');
  await flush();
  expect(command.calls).toHaveLength(3);
});
