// The page's first module: the shell, then the accounts module with its style sheet.
import { invoke, listen } from './bridge.js';

export { invoke, listen };

// Exported for the accounts module; the shared helpers of the page.
export function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} bytes`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

// The accounts module runs only once its script and its style sheet have both loaded; both are
// fetched at the same time (the build preloads the sheet with the module).
async function loadAccounts() {
  const accounts = await import('./accounts.js');
  await accounts.start();
}

export const accountsLoaded = loadAccounts();
