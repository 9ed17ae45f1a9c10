// The compiled settings the desktop layer hands the page.

export interface PageSettings {
  // host[:port] of the service.
  serviceHost: string;
  // Host of the STUN server (port 19302); empty for none.
  stunHost: string;
}

declare global {
  interface Window {
    __brindlecapSettings?: Readonly<Partial<PageSettings>>;
  }
}

export function pageSettings(): PageSettings {
  const settings = globalThis.window?.__brindlecapSettings ?? {};
  return { serviceHost: settings.serviceHost ?? '', stunHost: settings.stunHost ?? '' };
}
