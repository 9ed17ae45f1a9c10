// The manager's small modal questions: open one and wait until it closes.
import { byId } from '../../base/dom.ts';

// Answers the button value the dialog closed with ('' for Escape or a close from elsewhere).
export function askModal(id: string): Promise<string> {
  const dialog = byId<HTMLDialogElement>(id);
  dialog.returnValue = '';
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue), { once: true });
    dialog.showModal();
  });
}
