// Seeds of fuzz_command_args: each command's arguments as the page's bridge encodes them (its
// own encodeArgs), after the byte that picks the command from the table.
//   node fuzz/seeds/command_args.mjs OUT_DIR
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { encodeArgs } from '../../ui/bridge.js';

// The dispatcher's table, in order (src/lib/commands.hpp).
const table = [
  'sent_posts', 'pick_avatar', 'check_update', 'save_session', 'load_session', 'receive_begin',
  'receive_chunk', 'receive_abort', 'remember_sent', 'clear_session', 'receive_finish',
  'received_files', 'install_update', 'cancel_outbound', 'storage_summary', 'remove_received',
  'export_received', 'download_update', 'prepare_outbound', 'release_outbound', 'activate_profile',
  'set_storage_quota', 'pick_source_files', 'read_selection_chunk', 'export_received_batch',
  'prepare_media_preview', 'clear_source_selection',
];

const id = '00112233445566778899aabbccddeeff';
const token = 'f'.repeat(64);
const chunk = new Uint8Array(300).map((_, i) => (i * 37) & 255);
const calls = [
  ['sent_posts', { profile: 'alice', peer: 'bob' }],
  ['pick_avatar', {}],
  ['check_update', {}],
  ['save_session', { token }],
  ['load_session', {}],
  ['receive_begin', { profile: 'alice', peer: 'bob', sizeBytes: 1048576, kind: 'image',
    caption: 'Beach', bundleId: 'b-1_x', groupId: null }],
  ['receive_begin', { profile: 'alice', peer: 'bob', sizeBytes: 12, kind: 'file',
    groupId: '0123456789abcdef0123456789abcdef' }],
  ['receive_chunk', { profile: 'alice', id, offset: 0, bytes: chunk }],
  ['receive_chunk', { profile: 'alice', id, offset: 65536, bytes: Array.from(chunk.slice(0, 40)) }],
  ['receive_abort', { profile: 'alice', id }],
  ['remember_sent', { profile: 'alice', peer: 'group:0123456789abcdef0123456789abcdef',
    caption: 'Ünïcødé “caption”', ids: ['1', '2'], at: 1767000000123 }],
  ['clear_session', {}],
  ['receive_finish', { profile: 'alice', id }],
  ['received_files', { profile: 'alice', peer: 'bob' }],
  ['install_update', { version: '0.2.0' }],
  ['cancel_outbound', { selectionId: '1' }],
  ['storage_summary', { profile: 'alice' }],
  ['remove_received', { profile: 'alice', id }],
  ['export_received', { profile: 'alice', id }],
  ['download_update', { version: '0.2.0' }],
  ['prepare_outbound', { selectionId: '1', compact: true }],
  ['release_outbound', { selectionId: '1' }],
  ['activate_profile', { token }],
  ['set_storage_quota', { profile: 'alice', quotaBytes: 1073741824, autoDelete: true }],
  ['set_storage_quota', { profile: 'alice', quotaBytes: null }],
  ['pick_source_files', {}],
  ['read_selection_chunk', { selectionId: '1', offset: 8589934591, length: 65536 }],
  ['export_received_batch', { profile: 'alice', ids: [id, id], removeAfter: false }],
  ['prepare_media_preview', { selectionId: '1', mode: 'videoThumbnail' }],
  ['clear_source_selection', { selectionId: '1' }],
];

const out = process.argv[2];
const seen = new Map();
for (const [name, args] of calls) {
  const index = table.indexOf(name);
  if (index < 0) throw new Error(`not in the table: ${name}`);
  const n = (seen.get(name) ?? 0) + 1;
  seen.set(name, n);
  const text = Buffer.from(encodeArgs(args), 'utf8');
  writeFileSync(join(out, `${name}-${n}`), Buffer.concat([Buffer.from([index]), text]));
}
