// Rules of the call registry and the send fan-out that need no socket or document.

// The chat an offer or answer belongs to: its group, else the direct chat with the sender. A
// malformed group id names no chat of ours, so such an offer is declined like any stranger's.
export function frameChatKey(from: string, groupId: unknown): string {
  // Whatever a malformed id turns into as text, it names no chat of ours.
  // eslint-disable-next-line @typescript-eslint/no-base-to-string
  return groupId ? `group:${String(groupId)}` : from;
}

export interface OfferCircumstances {
  updating: boolean;
  activeProfile: string;
  username: string;
  // The sender already has a call with this page, in either direction.
  hasCall: boolean;
  member: boolean;
}

// Whether an offer is refused at once with a `decline` frame.
export function declinesOffer(offer: OfferCircumstances): boolean {
  return offer.updating || offer.activeProfile !== offer.username || offer.hasCall || !offer.member;
}

// Members that are online and have no call, in member order.
export function sendRecipients(
  members: readonly string[],
  online: ReadonlySet<string>,
  busy: (name: string) => boolean,
): string[] {
  return members.filter((name) => online.has(name) && !busy(name));
}

// A recipient's own texts carry its name when a send goes to several.
export function recipientText(recipient: string, recipients: number, text: string): string {
  return recipients > 1 ? `${recipient} · ${text}` : text;
}

// The end of a send that reached someone in a chat of several members: who got it (in the order
// the transfers completed) and who did not (in member order, offline members included).
export function deliverySummary(members: readonly string[], delivered: readonly string[]): string {
  const missed = members.filter((name) => !delivered.includes(name));
  const summary = `Delivered to ${delivered.join(', ')}.`;
  return missed.length ? `${summary} No delivery to ${missed.join(', ')}.` : summary;
}
