// The accounts module: sign-in, session restore and the application shell.
import './accounts.css';
import { invoke } from './index.js';

// Run by the index module once this module and its style sheet have both loaded.
export async function start() {
  document.documentElement.dataset.accounts = 'ready';
  return invoke;
}
