// The page-wide state of the signed-in page, one value each. Every value has one owner, the only
// module that calls its setter; everyone else reads the live binding and keeps no copy.
import type { Composer } from '../../views/composer/composer.ts';
import type { DirectConnection } from '../transfer/connection.ts';
import type { UnreadTracker } from './unread.ts';

export interface Session {
  username: string;
  token: string;
  admin: boolean;
  owner: boolean;
  pending?: boolean;
  [key: string]: unknown;
}

export interface CallEntry {
  key: string;
  call: DirectConnection;
  sending: boolean;
}

// Owned by the session (sign-in, restore, sign-out).
export let currentSession: Session | null = null;
export let activeProfile = '';
export let updating = false;
export function setCurrentSession(session: Session | null): void {
  currentSession = session;
}
export function setActiveProfile(profile: string): void {
  activeProfile = profile;
}
export function setUpdating(): void {
  updating = true;
}

// Owned by the chats.
export let openChat = '';
export const chats = new Map<string, string[]>();
export function setOpenChat(key: string): void {
  openChat = key;
}
export let unread: UnreadTracker;
export function setUnread(tracker: UnreadTracker): void {
  unread = tracker;
}

// Owned by the signalling.
export const onlineUsers = new Set<string>();
export const calls = new Map<string, CallEntry>();
export let sendingChat = '';
export let signalSocket: WebSocket | null = null;
export let reconnectTimer: ReturnType<typeof setTimeout> | undefined;
export function setSendingChat(key: string): void {
  sendingChat = key;
}
export function setSignalSocket(socket: WebSocket | null): void {
  signalSocket = socket;
}
export function setReconnectTimer(timer: ReturnType<typeof setTimeout> | undefined): void {
  reconnectTimer = timer;
}

// Owned by the send fan-out's activity callback; read by the chat list.
export const chatActivity = new Map<string, number>();
export let activityCounter = 0;
export function nextActivity(): number {
  return ++activityCounter;
}

// The one composer, made when the module loads.
export let composer: Composer;
export function setComposer(value: Composer): void {
  composer = value;
}
