// The profile-picture editor: pick an image, position and zoom a square crop, upload or remove.
// One per page; every close resets it, and `editorGeneration` ends the steps of an earlier opening.
import './editor.css';
import { byId } from '../../base/dom.ts';
import { invoke } from '../../base/bridge.ts';
import { arrowShift, clampCentre, cropSide, dragShift, type Point } from './crop.ts';
import {
  avatarLetter,
  maskedPicture,
  parsePickedPicture,
  PICTURE_SIDE,
  rgbToRgba,
} from '../../services/pictures/picture-format.ts';
import { avatarRequest, type Pictures } from '../../services/pictures/pictures.ts';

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

function context(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('No 2D canvas');
  return ctx;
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

export class AvatarEditor {
  private ui: Elements | null = null;
  private cropCanvas: HTMLCanvasElement | null = null;
  private pendingEdit: PendingEdit = '';
  private editorGeneration = 0;
  private busy = false;
  // The picked image at its own size, and the crop centre in its pixels.
  private cropSource: HTMLCanvasElement | null = null;
  private centre: Point = { x: 0, y: 0 };
  private drag: { pointerId: number; x: number; y: number } | null = null;

  private elements(): Elements {
    if (!this.ui) throw new Error('The picture editor is not set up');
    return this.ui;
  }

  private setEditorBusy(flag: boolean): void {
    this.busy = flag;
    const e = this.elements();
    e.choose.disabled = this.busy;
    e.cancel.disabled = this.busy;
    e.zoom.disabled = this.busy || !this.cropSource;
    e.center.disabled = this.busy || !this.cropSource;
    e.remove.disabled =
      this.busy ||
      this.pendingEdit === 'remove' ||
      !this.pictures.avatarAccount ||
      !this.pictures.hasPicture(this.pictures.avatarAccount.username);
    e.save.disabled = this.busy || this.pendingEdit === '';
  }

  private currentSide(): number {
    if (!this.cropSource) return 0;
    return cropSide(this.cropSource.width, this.cropSource.height, Number(this.elements().zoom.value));
  }

  renderCrop(): void {
    const e = this.elements();
    if (!this.cropSource || !this.cropCanvas || e.zoom.disabled) return;
    const side = this.currentSide();
    this.centre = clampCentre(this.centre, this.cropSource.width, this.cropSource.height, side);
    const ctx = context(this.cropCanvas);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.clearRect(0, 0, PICTURE_SIDE, PICTURE_SIDE);
    ctx.drawImage(
      this.cropSource,
      this.centre.x - side / 2,
      this.centre.y - side / 2,
      side,
      side,
      0,
      0,
      PICTURE_SIDE,
      PICTURE_SIDE,
    );
  }

  private centerCrop(): void {
    if (!this.cropSource) return;
    this.centre = { x: this.cropSource.width / 2, y: this.cropSource.height / 2 };
    this.elements().zoom.value = '1';
    this.renderCrop();
  }

  private clearCrop(): void {
    const e = this.elements();
    if (this.drag && this.cropCanvas?.hasPointerCapture(this.drag.pointerId))
      this.cropCanvas.releasePointerCapture(this.drag.pointerId);
    this.cropSource = null;
    this.drag = null;
    e.adjust.hidden = true;
    e.zoom.disabled = true;
    e.preview.classList.remove('cropping');
    e.preview.setAttribute('role', 'img');
    if (this.cropCanvas) {
      context(this.cropCanvas).clearRect(0, 0, PICTURE_SIDE, PICTURE_SIDE);
      this.cropCanvas.remove();
    }
  }

  private resetAvatarEditor(): void {
    const e = this.elements();
    this.editorGeneration++;
    this.pendingEdit = '';
    this.busy = false;
    this.clearCrop();
    e.preview.replaceChildren();
    delete e.preview.dataset.avatar;
    e.feedback.textContent = '';
  }

  // Shows the picked image in the editor; false when its bytes break the size rules.
  loadPickedPicture(bytes: ArrayBuffer | Uint8Array): boolean {
    const picked = parsePickedPicture(bytes);
    if (!picked || !this.cropCanvas) return false;
    const e = this.elements();
    const source = document.createElement('canvas');
    source.width = picked.width;
    source.height = picked.height;
    context(source).putImageData(new ImageData(rgbToRgba(picked.pixels), picked.width, picked.height), 0, 0);
    this.cropSource = source;
    this.drag = null;
    e.zoom.disabled = false;
    e.adjust.hidden = false;
    e.preview.replaceChildren(this.cropCanvas);
    delete e.preview.dataset.avatar;
    e.preview.classList.add('cropping');
    // An image's content is hidden from assistive technology; while it holds the crop canvas the
    // preview is a group, so the canvas keeps its own name and its place in the tab order.
    e.preview.setAttribute('role', 'group');
    this.centerCrop();
    return true;
  }

  // The 128 × 128 picture of the current crop, black outside the inscribed circle.
  encodeAvatar(): Uint8Array<ArrayBuffer> {
    if (!this.cropCanvas) throw new Error('No crop');
    return maskedPicture(context(this.cropCanvas).getImageData(0, 0, PICTURE_SIDE, PICTURE_SIDE).data);
  }

  private openEditor(): void {
    const e = this.elements();
    const account = this.pictures.avatarAccount;
    if (!account || e.dialog.open) return;
    this.resetAvatarEditor();
    this.pictures.paintAvatar(e.preview, account.username);
    this.setEditorBusy(false);
    e.dialog.showModal();
  }

  private async chooseImage(): Promise<void> {
    const e = this.elements();
    const generation = this.editorGeneration;
    this.setEditorBusy(true);
    e.feedback.textContent = '';
    let answer: ArrayBuffer | null = null;
    try {
      answer = await invoke('pick_avatar');
    } catch {
      answer = null;
    }
    if (generation !== this.editorGeneration || !e.dialog.open) return;
    if (!(answer instanceof ArrayBuffer)) {
      e.feedback.textContent = 'Choose a PNG or JPEG up to 16 MiB and 16 megapixels.';
    } else if (answer.byteLength > 0) {
      if (this.loadPickedPicture(answer)) this.pendingEdit = 'crop';
      else e.feedback.textContent = 'Choose a PNG or JPEG up to 16 MiB and 16 megapixels.';
    }
    this.setEditorBusy(false);
  }

  private removePicture(): void {
    const e = this.elements();
    const account = this.pictures.avatarAccount;
    if (!account) return;
    this.pendingEdit = 'remove';
    this.clearCrop();
    e.preview.textContent = avatarLetter(account.username);
    delete e.preview.dataset.avatar;
    e.feedback.textContent = 'Save to remove your picture.';
    this.setEditorBusy(false);
  }

  private async saveChanges(): Promise<void> {
    const e = this.elements();
    const account = this.pictures.avatarAccount;
    const edit = this.pendingEdit;
    if (!account || !edit) return;
    const generation = this.editorGeneration;
    this.setEditorBusy(true);
    e.feedback.textContent = 'Saving…';
    try {
      if (edit === 'crop') {
        const bytes = this.encodeAvatar();
        await avatarRequest(account, 'PUT', '', bytes);
        if (generation !== this.editorGeneration || account !== this.pictures.avatarAccount) return;
        this.pictures.keepOwnPicture(account, bytes);
      } else {
        await avatarRequest(account, 'DELETE');
        if (generation !== this.editorGeneration || account !== this.pictures.avatarAccount) return;
        this.pictures.dropOwnPicture(account);
      }
    } catch {
      if (generation !== this.editorGeneration || account !== this.pictures.avatarAccount) return;
      e.feedback.textContent = 'Could not save your picture. Please try again.';
      this.setEditorBusy(false);
      return;
    }
    this.closeEditor();
    this.pictures.repaintAvatars(account.username);
  }

  // Every close resets the editor, at once: a close event arrives only later, maybe after the
  // editor opened again.
  private closeEditor(): void {
    const e = this.elements();
    if (e.dialog.open) e.dialog.close();
    this.resetAvatarEditor();
  }

  // Moves the crop centre by `shift` and redraws.
  private moveCrop(shift: Point): void {
    this.centre = { x: this.centre.x + shift.x, y: this.centre.y + shift.y };
    this.renderCrop();
  }

  private setupCropInput(canvas: HTMLCanvasElement): void {
    const active = () => !!this.cropSource && !this.elements().zoom.disabled;
    canvas.addEventListener('pointerdown', (event) => {
      if (event.button !== 0 || this.drag || !active()) return;
      try {
        canvas.setPointerCapture(event.pointerId);
      } catch {
        return;
      }
      this.drag = { pointerId: event.pointerId, x: event.clientX, y: event.clientY };
      event.preventDefault();
    });
    canvas.addEventListener('pointermove', (event) => {
      if (!this.drag || event.pointerId !== this.drag.pointerId || !active()) return;
      const shift = dragShift(
        event.clientX - this.drag.x,
        event.clientY - this.drag.y,
        this.currentSide(),
        canvas.clientWidth,
      );
      this.drag = { pointerId: this.drag.pointerId, x: event.clientX, y: event.clientY };
      this.moveCrop(shift);
    });
    const end = (event: PointerEvent) => {
      if (this.drag && event.pointerId === this.drag.pointerId) this.drag = null;
    };
    canvas.addEventListener('pointerup', end);
    canvas.addEventListener('pointercancel', end);
    canvas.addEventListener('lostpointercapture', end);
    canvas.addEventListener('keydown', (event) => {
      if (!active()) return;
      const shift = arrowShift(event.key, event.shiftKey, this.currentSide());
      if (!shift) return;
      event.preventDefault();
      this.moveCrop(shift);
    });
  }

  constructor(private readonly pictures: Pictures) {
    this.ui = {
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
    const e = this.ui;
    this.cropCanvas = makeCropCanvas();
    this.setupCropInput(this.cropCanvas);
    e.zoom.disabled = true;

    byId('identity').addEventListener('click', () => this.openEditor());
    byId('self-avatar').addEventListener('click', () => this.openEditor());
    e.zoom.addEventListener('input', () => this.renderCrop());
    e.center.addEventListener('click', () => this.centerCrop());
    e.choose.addEventListener('click', () => void this.chooseImage());
    e.remove.addEventListener('click', () => this.removePicture());
    e.save.addEventListener('click', () => void this.saveChanges());
    e.cancel.addEventListener('click', () => this.closeEditor());
    // Escape closes the editor only when "Cancel" could.
    e.dialog.addEventListener('cancel', (event) => {
      if (e.cancel.disabled) event.preventDefault();
    });
    // Escape, or a close from elsewhere (sign-out closes every dialog).
    e.dialog.addEventListener('close', () => {
      if (!e.dialog.open) this.resetAvatarEditor();
    });

    this.pictures.attachEditor({
      previewIdle: () => e.dialog.open && this.pendingEdit === '',
      closeAndReset: () => this.closeEditor(),
    });
  }
}
