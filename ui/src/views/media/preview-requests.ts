// Native previews of a selection: at most one request per selection and mode is in flight.
import type { PreviewMode } from '../../base/commands.ts';

export type PreviewCall = (args: { selectionId: string; mode: PreviewMode }) => Promise<string>;

// Answers a requester over `call`: while a request for a selection and mode runs, the same
// promise is handed out; once it settles the entry goes, so a later call after a failure asks
// again. Callers keep the answered URL on their record.
export function createPreviewRequester(
  call: PreviewCall,
): (record: { selectionId: string }, mode: PreviewMode) => Promise<string> {
  const pendingPreviews = new Map<string, Promise<string>>();
  return (record, mode) => {
    const key = `${record.selectionId}:${mode}`;
    const running = pendingPreviews.get(key);
    if (running) return running;
    const request = Promise.resolve()
      .then(() => call({ selectionId: record.selectionId, mode }))
      .finally(() => {
        if (pendingPreviews.get(key) === request) pendingPreviews.delete(key);
      });
    pendingPreviews.set(key, request);
    return request;
  };
}
