// Seeds of fuzz_service_input: request bodies and signalling frames as a client sends them
// (JSON.stringify), after the byte that picks the reader (see fuzz/fuzz_service_input.cpp).
//   node fuzz/seeds/service_input.mjs OUT_DIR
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

const alice = 'a'.repeat(64);
const password = 'correct horse battery staple';
const frames = (...list) => list.map((f) => JSON.stringify(f)).join('\n');
const seeds = {
  'login': [0, JSON.stringify({ username: 'alice', password })],
  'login-wrong': [0, JSON.stringify({ username: 'alice', password: 'p'.repeat(15) })],
  'register': [1, JSON.stringify({ username: 'carol_9', password: 'ünïcødé pässwörd 😀' })],
  'friends-request': [2, JSON.stringify({ username: 'owner_one', action: 'request' })],
  'friends-remove': [2, JSON.stringify({ username: 'bob', action: 'remove' })],
  'groups': [3, JSON.stringify({ members: ['bob', 'owner_one'] })],
  'admin-ban': [4, JSON.stringify({ username: 'alice', action: 'ban' })],
  'admin-promote': [4, JSON.stringify({ username: 'bob', action: 'promote' })],
  'signal-answer': [5, frames({ type: 'auth', token: alice },
    { type: 'answer', to: 'bob', sdp: 'v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n' })],
  'signal-offer': [5, frames({ type: 'auth', token: alice },
    { type: 'offer', to: 'bob', sdp: 'v=0\r\n', groupId: '' },
    { type: 'cancel', to: 'bob' })],
  'signal-decline': [5, frames({ type: 'auth', token: alice }, { type: 'decline', to: 'bob' },
    { type: 'offer', to: 'bob', sdp: 'v=0', groupId: '0123456789abcdef0123456789abcdef' })],
  'signal-no-auth': [5, frames({ type: 'offer', to: 'bob', sdp: 'v=0' })],
};
for (const [name, [route, text]] of Object.entries(seeds)) {
  writeFileSync(join(process.argv[2], name),
    Buffer.concat([Buffer.from([route]), Buffer.from(text, 'utf8')]));
}
