// The profile-picture editor: pick an image, position and zoom a square crop, upload or remove.
import './editor.css';
import { byId, invoke } from '../../index/api.ts';
import { arrowShift, clampCentre, cropSide, dragShift, type Point } from './crop.ts';
import { avatarLetter, maskedPicture, parsePickedPicture, PICTURE_SIDE, rgbToRgba } from './picture-format.ts';
import {
  attachEditor,
  avatarAccount,
  avatarRequest,
  dropOwnPicture,
  hasPicture,
  keepOwnPicture,
  paintAvatar,
  repaintAvatars,
} from './pictures.ts';

type PendingEdit = '' | 'crop' | 'remove';

interface Elements {
  dialog: HTMLDialogElement;
  preview: HTMLElement;
  adjust: HTMLElement;
  zoom: HTMLInputElement;
  center: HTMLButtonElement;
  choose: HTMLButtonElement;
  remove: HTMLButtonElement;
  feedback: HTMLOutputElement;
  cancel: HTMLButtonElement;
  save: HTMLButtonElement;
}

let ui: Elements | null = null;
let cropCanvas: HTMLCanvasElement | null = null;
let pendingEdit: PendingEdit = '';
let editorGeneration = 0;
let busy = false;
// The picked image at its own size, and the crop centre in its pixels.
let cropSource: HTMLCanvasElement | null = null;
let centre: Point = { x: 0, y: 0 };
let drag: { pointerId: number; x: number; y: number } | null = null;

function elements(): Elements {
  if (!ui) throw new Error('The picture editor is not set up');
  return ui;
}

function context(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('No 2D canvas');
  return ctx;
}

function setEditorBusy(flag: boolean): void {
  busy = flag;
  const e = elements();
  e.choose.disabled = busy;
  e.cancel.disabled = busy;
  e.zoom.disabled = busy || !cropSource;
  e.center.disabled = busy || !cropSource;
  e.remove.disabled = busy || pendingEdit === 'remove' || !avatarAccount || !hasPicture(avatarAccount.username);
  e.save.disabled = busy || pendingEdit === '';
}

function currentSide(): number {
  if (!cropSource) return 0;
  return cropSide(cropSource.width, cropSource.height, Number(elements().zoom.value));
}

export function renderCrop(): void {
  const e = elements();
  if (!cropSource || !cropCanvas || e.zoom.disabled) return;
  const side = currentSide();
  centre = clampCentre(centre, cropSource.width, cropSource.height, side);
  const ctx = context(cropCanvas);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.clearRect(0, 0, PICTURE_SIDE, PICTURE_SIDE);
  ctx.drawImage(cropSource, centre.x - side / 2, centre.y - side / 2, side, side, 0, 0, PICTURE_SIDE, PICTURE_SIDE);
}

function centerCrop(): void {
  if (!cropSource) return;
  centre = { x: cropSource.width / 2, y: cropSource.height / 2 };
  elements().zoom.value = '1';
  renderCrop();
}

function clearCrop(): void {
  const e = elements();
  if (drag && cropCanvas?.hasPointerCapture(drag.pointerId)) cropCanvas.releasePointerCapture(drag.pointerId);
  cropSource = null;
  drag = null;
  e.adjust.hidden = true;
  e.zoom.disabled = true;
  e.preview.classList.remove('cropping');
  e.preview.setAttribute('role', 'img');
  if (cropCanvas) {
    context(cropCanvas).clearRect(0, 0, PICTURE_SIDE, PICTURE_SIDE);
    cropCanvas.remove();
  }
}

function resetAvatarEditor(): void {
  const e = elements();
  editorGeneration++;
  pendingEdit = '';
  busy = false;
  clearCrop();
  e.preview.replaceChildren();
  delete e.preview.dataset.avatar;
  e.feedback.textContent = '';
}

// Shows the picked image in the editor; false when its bytes break the size rules.
export function loadPickedPicture(bytes: ArrayBuffer | Uint8Array): boolean {
  const picked = parsePickedPicture(bytes);
  if (!picked || !cropCanvas) return false;
  const e = elements();
  const source = document.createElement('canvas');
  source.width = picked.width;
  source.height = picked.height;
  context(source).putImageData(new ImageData(rgbToRgba(picked.pixels), picked.width, picked.height), 0, 0);
  cropSource = source;
  drag = null;
  e.zoom.disabled = false;
  e.adjust.hidden = false;
  e.preview.replaceChildren(cropCanvas);
  delete e.preview.dataset.avatar;
  e.preview.classList.add('cropping');
  // An image's content is hidden from assistive technology; while it holds the crop canvas the
  // preview is a group, so the canvas keeps its own name and its place in the tab order.
  e.preview.setAttribute('role', 'group');
  centerCrop();
  return true;
}

// The 128 × 128 picture of the current crop, black outside the inscribed circle.
export function encodeAvatar(): Uint8Array<ArrayBuffer> {
  if (!cropCanvas) throw new Error('No crop');
  return maskedPicture(context(cropCanvas).getImageData(0, 0, PICTURE_SIDE, PICTURE_SIDE).data);
}

function openEditor(): void {
  const e = elements();
  const account = avatarAccount;
  if (!account || e.dialog.open) return;
  resetAvatarEditor();
  paintAvatar(e.preview, account.username);
  setEditorBusy(false);
  e.dialog.showModal();
}

async function chooseImage(): Promise<void> {
  const e = elements();
  const generation = editorGeneration;
  setEditorBusy(true);
  e.feedback.textContent = '';
  let answer: ArrayBuffer | null = null;
  try {
    answer = await invoke('pick_avatar');
  } catch {
    answer = null;
  }
  if (generation !== editorGeneration || !e.dialog.open) return;
  if (!(answer instanceof ArrayBuffer)) {
    e.feedback.textContent = 'Choose a PNG or JPEG up to 16 MiB and 16 megapixels.';
  } else if (answer.byteLength > 0) {
    if (loadPickedPicture(answer)) pendingEdit = 'crop';
    else e.feedback.textContent = 'Choose a PNG or JPEG up to 16 MiB and 16 megapixels.';
  }
  setEditorBusy(false);
}

function removePicture(): void {
  const e = elements();
  const account = avatarAccount;
  if (!account) return;
  pendingEdit = 'remove';
  clearCrop();
  e.preview.textContent = avatarLetter(account.username);
  delete e.preview.dataset.avatar;
  e.feedback.textContent = 'Save to remove your picture.';
  setEditorBusy(false);
}

async function saveChanges(): Promise<void> {
  const e = elements();
  const account = avatarAccount;
  const edit = pendingEdit;
  if (!account || !edit) return;
  const generation = editorGeneration;
  setEditorBusy(true);
  e.feedback.textContent = 'Saving…';
  try {
    if (edit === 'crop') {
      const bytes = encodeAvatar();
      await avatarRequest(account, 'PUT', '', bytes);
      if (generation !== editorGeneration || account !== avatarAccount) return;
      keepOwnPicture(account, bytes);
    } else {
      await avatarRequest(account, 'DELETE');
      if (generation !== editorGeneration || account !== avatarAccount) return;
      dropOwnPicture(account);
    }
  } catch {
    if (generation !== editorGeneration || account !== avatarAccount) return;
    e.feedback.textContent = 'Could not save your picture. Please try again.';
    setEditorBusy(false);
    return;
  }
  closeEditor();
  repaintAvatars(account.username);
}

// Every close resets the editor, at once: a close event arrives only later, maybe after the
// editor opened again.
function closeEditor(): void {
  const e = elements();
  if (e.dialog.open) e.dialog.close();
  resetAvatarEditor();
}

function makeCropCanvas(): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.id = 'avatar-crop';
  canvas.className = 'avatar-crop';
  canvas.width = PICTURE_SIDE;
  canvas.height = PICTURE_SIDE;
  canvas.tabIndex = 0;
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', 'Reposition picture with arrow keys or drag');
  return canvas;
}

// Moves the crop centre by `shift` and redraws.
function moveCrop(shift: Point): void {
  centre = { x: centre.x + shift.x, y: centre.y + shift.y };
  renderCrop();
}

function setupCropInput(canvas: HTMLCanvasElement): void {
  const active = () => !!cropSource && !elements().zoom.disabled;
  canvas.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || drag || !active()) return;
    try {
      canvas.setPointerCapture(event.pointerId);
    } catch {
      return;
    }
    drag = { pointerId: event.pointerId, x: event.clientX, y: event.clientY };
    event.preventDefault();
  });
  canvas.addEventListener('pointermove', (event) => {
    if (!drag || event.pointerId !== drag.pointerId || !active()) return;
    const shift = dragShift(event.clientX - drag.x, event.clientY - drag.y, currentSide(), canvas.clientWidth);
    drag = { pointerId: drag.pointerId, x: event.clientX, y: event.clientY };
    moveCrop(shift);
  });
  const end = (event: PointerEvent) => {
    if (drag && event.pointerId === drag.pointerId) drag = null;
  };
  canvas.addEventListener('pointerup', end);
  canvas.addEventListener('pointercancel', end);
  canvas.addEventListener('lostpointercapture', end);
  canvas.addEventListener('keydown', (event) => {
    if (!active()) return;
    const shift = arrowShift(event.key, event.shiftKey, currentSide());
    if (!shift) return;
    event.preventDefault();
    moveCrop(shift);
  });
}

export function setupAvatarEditor(): void {
  ui = {
    dialog: byId<HTMLDialogElement>('avatar-dialog'),
    preview: byId('avatar-preview'),
    adjust: byId('avatar-adjust'),
    zoom: byId<HTMLInputElement>('avatar-zoom'),
    center: byId<HTMLButtonElement>('avatar-center'),
    choose: byId<HTMLButtonElement>('avatar-choose'),
    remove: byId<HTMLButtonElement>('avatar-remove'),
    feedback: byId<HTMLOutputElement>('avatar-feedback'),
    cancel: byId<HTMLButtonElement>('avatar-cancel'),
    save: byId<HTMLButtonElement>('avatar-save'),
  };
  const e = ui;
  cropCanvas = makeCropCanvas();
  setupCropInput(cropCanvas);
  e.zoom.disabled = true;

  byId('identity').addEventListener('click', openEditor);
  byId('self-avatar').addEventListener('click', openEditor);
  e.zoom.addEventListener('input', renderCrop);
  e.center.addEventListener('click', centerCrop);
  e.choose.addEventListener('click', () => void chooseImage());
  e.remove.addEventListener('click', removePicture);
  e.save.addEventListener('click', () => void saveChanges());
  e.cancel.addEventListener('click', closeEditor);
  // Escape closes the editor only when "Cancel" could.
  e.dialog.addEventListener('cancel', (event) => {
    if (e.cancel.disabled) event.preventDefault();
  });
  // Escape, or a close from elsewhere (sign-out closes every dialog).
  e.dialog.addEventListener('close', () => {
    if (!e.dialog.open) resetAvatarEditor();
  });

  attachEditor({ previewIdle: () => e.dialog.open && pendingEdit === '', closeAndReset: closeEditor });
}
