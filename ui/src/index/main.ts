// The page's first module: the viewer and the activity listeners, then the accounts module with
// its style sheet. Its exports are the page's shared helpers and the command bridge.
import '@fontsource/dm-sans/400.css';
import '@fontsource/dm-sans/500.css';
import '@fontsource/dm-sans/700.css';
import './index.css';
import { paintIcons } from '../base/icons.ts';
import { activity, gallery } from './media.ts';

export * from './api.ts';

// The sign-in form never submits by itself: before the accounts module has taken it over, the
// browser's own submission would put its fields, the password among them, into the page's URL.
document.getElementById('account-form')?.addEventListener('submit', (event) => event.preventDefault());

paintIcons();
gallery.setup();
activity.setup();

// The accounts module runs only once its script and its style sheet have both loaded; both are
// fetched at the same time, and a failure of either is raised here.
async function loadAccounts(): Promise<void> {
  const accounts = await import('../accounts/main.ts');
  await accounts.start();
}

export const accountsLoaded: Promise<void> = loadAccounts();
