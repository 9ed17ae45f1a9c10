// The native command table as the page sees it: each command's arguments and answer. A renamed
// field fails the type check here, not in front of a user.

export type MediaKind = 'image' | 'gif' | 'video' | 'file';
export type PreviewMode = 'image' | 'videoThumbnail' | 'videoPlayback';

// A chosen source file (also a file of a sent post).
export interface SelectionRecord {
  selectionId: string;
  displayLabel: string;
  sizeBytes: number;
  previewUrl: string | null;
  kind: MediaKind;
}

// The header of a stored item, as `received_files` lists it.
export interface Receipt {
  id: string;
  sizeBytes: number;
  createdAt: number;
  peer: string;
  groupId: string | null;
  kind: MediaKind;
  caption: string;
  bundleId: string;
}

export interface StorageItem {
  caption: string;
  id: string;
  peer: string;
  kind: MediaKind;
  sizeBytes: number;
  createdAt: number;
}

export interface StorageSummary {
  quotaBytes: number | null;
  autoDelete: boolean;
  usedBytes: number;
  items: StorageItem[];
}

export interface ExportResult {
  cancelled: boolean;
  exported: number;
  removed: number;
  error: string | null;
}

export interface SentPost {
  at: number;
  caption: string;
  sender: string;
  files: SelectionRecord[];
  missing: number;
}

type None = Record<string, never>;

export interface CommandMap {
  sent_posts: { args: { profile: string; peer: string }; answer: SentPost[] };
  pick_avatar: { args: None; answer: ArrayBuffer };
  check_update: { args: None; answer: string | null };
  save_session: { args: { token: string }; answer: null };
  load_session: { args: None; answer: string | null };
  receive_begin: {
    args: {
      profile: string;
      peer: string;
      sizeBytes: number;
      kind?: MediaKind | null;
      caption?: string | null;
      bundleId?: string | null;
      groupId?: string | null;
    };
    answer: string;
  };
  receive_chunk: {
    args: { profile: string; id: string; offset: number; bytes: Uint8Array | number[] };
    answer: null;
  };
  receive_abort: { args: { profile: string; id: string }; answer: null };
  remember_sent: {
    args: { profile: string; peer: string; caption: string; ids: string[]; at: number };
    answer: null;
  };
  clear_session: { args: None; answer: null };
  receive_finish: { args: { profile: string; id: string; digest?: string }; answer: null };
  received_files: { args: { profile: string; peer: string }; answer: Receipt[] };
  install_update: { args: { version: string }; answer: null };
  cancel_outbound: { args: { selectionId: string }; answer: null };
  storage_summary: { args: { profile: string }; answer: StorageSummary };
  remove_received: { args: { profile: string; id: string }; answer: null };
  export_received: { args: { profile: string; id: string }; answer: string };
  download_update: { args: { version: string }; answer: null };
  prepare_outbound: { args: { selectionId: string; compact: boolean }; answer: number };
  release_outbound: { args: { selectionId: string }; answer: null };
  activate_profile: { args: { token: string }; answer: string };
  set_storage_quota: {
    args: { profile: string; quotaBytes: number | null; autoDelete: boolean };
    answer: null;
  };
  pick_source_files: { args: None; answer: SelectionRecord[] | null };
  read_selection_chunk: {
    args: { selectionId: string; offset: number; length: number };
    answer: ArrayBuffer;
  };
  export_received_batch: {
    args: { profile: string; ids: string[]; removeAfter: boolean };
    answer: ExportResult;
  };
  prepare_media_preview: { args: { selectionId: string; mode: PreviewMode }; answer: string };
  clear_source_selection: { args: { selectionId: string }; answer: null };
}

export type CommandName = keyof CommandMap;
export type CommandArgs<C extends CommandName> = CommandMap[C]['args'];
export type CommandAnswer<C extends CommandName> = CommandMap[C]['answer'];

// The one event of the native side.
export interface EventMap {
  'outbound-progress': { selectionId: string; seconds: number; duration: number };
}
