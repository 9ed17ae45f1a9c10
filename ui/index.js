// The page's first module: the shell, then the accounts module with its style sheet.
import { invoke, listen } from './bridge.js';
import { formatSize } from './format.js';

// The command bridge and the page's shared helpers, for the accounts module.
export { formatSize, invoke, listen };

// The accounts module runs only once its script and its style sheet have both loaded; both are
// fetched at the same time (the build preloads the sheet with the module).
async function loadAccounts() {
  const accounts = await import('./accounts.js');
  await accounts.start();
}

export const accountsLoaded = loadAccounts();
