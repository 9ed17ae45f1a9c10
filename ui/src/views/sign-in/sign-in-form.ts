// The sign-in form: its fields, its buttons and its feedback line.
import { byId } from '../../base/dom.ts';
import './sign-in.css';

// The tone only styles the line: under way, failed, or gone through.
export type Tone = 'progress' | 'error' | 'success' | 'plain';

const form = (): HTMLFormElement => byId<HTMLFormElement>('account-form');

export interface SignInRequest {
  username: string;
  password: string;
  register: boolean;
}

// A text field's value; the form has no file fields.
function fieldText(data: FormData, name: string): string {
  const value = data.get(name);
  return typeof value === 'string' ? value : '';
}

export class SignInForm {
  private readonly listeners = new AbortController();

  // `submitted` gets each submit; `signOut` the account bar's sign-out button.
  constructor(submitted: (request: SignInRequest) => void, signOut: () => void) {
    const { signal } = this.listeners;
    byId<HTMLInputElement>('remember').checked = true;
    form().addEventListener(
      'submit',
      (event) => {
        event.preventDefault();
        const data = new FormData(form());
        const submitter = event.submitter;
        const register = submitter instanceof HTMLButtonElement && submitter.value === 'register';
        const username = fieldText(data, 'username').toLowerCase();
        submitted({ username, password: fieldText(data, 'password'), register });
      },
      { signal },
    );
    byId('account-action').addEventListener('click', signOut, { signal });
  }

  showFeedback(text: string, tone: Tone = 'plain'): void {
    const feedback = byId('auth-feedback');
    feedback.textContent = text;
    feedback.dataset.tone = tone;
  }

  // Every button of the sign-in form.
  setBusy(busy: boolean): void {
    for (const button of form().querySelectorAll('button')) button.disabled = busy;
  }

  // Whether "Remember me" is checked.
  remember(): boolean {
    return byId<HTMLInputElement>('remember').checked;
  }

  // Empty fields, and "Remember me" checked again.
  reset(): void {
    form().reset();
    byId<HTMLInputElement>('remember').checked = true;
  }

  // The service the form signs in to.
  showService(domain: string): void {
    byId('environment-label').textContent = domain;
  }
}
