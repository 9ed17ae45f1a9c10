// URLs of the resource hosts. The desktop layer hands the page each host's base (its per-run port
// and key included); the page never writes a host's address itself.

function base(host: 'receipt' | 'asset'): string {
  const value = globalThis.window?.__brindlecapHosts?.[host];
  if (!value) throw new Error(`No ${host} host`);
  return value.endsWith('/') ? value : `${value}/`;
}

// A stored item of a profile, served by the received-file host.
export function receiptUrl(profile: string, id: string): string {
  return `${base('receipt')}${encodeURIComponent(profile)}/${encodeURIComponent(id)}`;
}

// True when a URL is one of the received-file host's.
export function isReceiptUrl(url: string): boolean {
  try {
    return url.startsWith(base('receipt'));
  } catch {
    return false;
  }
}
