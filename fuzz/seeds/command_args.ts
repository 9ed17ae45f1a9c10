// Seeds of fuzz_command_args: one call of each command with the arguments the page's own types
// allow, encoded by the page's bridge (encodeArgs), after the byte that picks the command from
// the dispatcher's table. Run by fuzz/make-seeds.sh with ui/'s vite-node:
//   vite-node fuzz/seeds/command_args.ts OUT_DIR
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { encodeArgs } from '../../ui/src/index/bridge.ts';
import type { CommandArgs, CommandName } from '../../ui/src/index/commands.ts';

// The dispatcher's table, in order (src/backend/commands.hpp).
const table: CommandName[] = [
  'sent_posts', 'pick_avatar', 'check_update', 'save_session', 'load_session', 'receive_begin',
  'receive_chunk', 'receive_abort', 'remember_sent', 'clear_session', 'receive_finish',
  'received_files', 'install_update', 'cancel_outbound', 'storage_summary', 'remove_received',
  'export_received', 'download_update', 'prepare_outbound', 'release_outbound', 'activate_profile',
  'set_storage_quota', 'pick_source_files', 'read_selection_chunk', 'export_received_batch',
  'prepare_media_preview', 'clear_source_selection',
];

const calls: [CommandName, unknown][] = [];
function call<C extends CommandName>(name: C, args: CommandArgs<C>): void {
  calls.push([name, args]);
}

const id = '00112233445566778899aabbccddeeff';
const token = 'f'.repeat(64);
const chunk = new Uint8Array(300).map((_, i) => (i * 37) & 255);
call('sent_posts', { profile: 'alice', peer: 'bob' });
call('pick_avatar', {});
call('check_update', {});
call('save_session', { token });
call('load_session', {});
call('receive_begin', { profile: 'alice', peer: 'bob', sizeBytes: 1048576, kind: 'image',
  caption: 'Beach', bundleId: 'b-1_x', groupId: null });
call('receive_begin', { profile: 'alice', peer: 'bob', sizeBytes: 12, kind: 'file',
  groupId: '0123456789abcdef0123456789abcdef' });
call('receive_chunk', { profile: 'alice', id, offset: 0, bytes: chunk });
call('receive_chunk', { profile: 'alice', id, offset: 65536, bytes: Array.from(chunk.slice(0, 40)) });
call('receive_abort', { profile: 'alice', id });
call('remember_sent', { profile: 'alice', peer: 'group:0123456789abcdef0123456789abcdef',
  caption: 'Ünïcødé “caption”', ids: ['1', '2'], at: 1767000000123 });
call('clear_session', {});
call('receive_finish', { profile: 'alice', id });
call('received_files', { profile: 'alice', peer: 'bob' });
call('install_update', { version: '0.2.0' });
call('cancel_outbound', { selectionId: '1' });
call('storage_summary', { profile: 'alice' });
call('remove_received', { profile: 'alice', id });
call('export_received', { profile: 'alice', id });
call('download_update', { version: '0.2.0' });
call('prepare_outbound', { selectionId: '1', compact: true });
call('release_outbound', { selectionId: '1' });
call('activate_profile', { token });
call('set_storage_quota', { profile: 'alice', quotaBytes: 1073741824, autoDelete: true });
call('set_storage_quota', { profile: 'alice', quotaBytes: null, autoDelete: false });
call('pick_source_files', {});
call('read_selection_chunk', { selectionId: '1', offset: 8589934591, length: 65536 });
call('export_received_batch', { profile: 'alice', ids: [id, id], removeAfter: false });
call('prepare_media_preview', { selectionId: '1', mode: 'videoThumbnail' });
call('clear_source_selection', { selectionId: '1' });

const out = process.argv[2]!;
const seen = new Map<string, number>();
for (const [name, args] of calls) {
  const n = (seen.get(name) ?? 0) + 1;
  seen.set(name, n);
  const text = Buffer.from(encodeArgs(args), 'utf8');
  writeFileSync(join(out, `${name}-${n}`), Buffer.concat([Buffer.from([table.indexOf(name)]), text]));
}
