// The byte lane in the real program: the chunk commands that `invoke` sends over the lane answer
// exactly what the same calls answer over the command channel (values and refusal texts), and
// every lane call really took the lane.

// Counts the lane's sockets and frames; the page makes its socket on the first chunk call.
const lane = { sockets: 0, frames: 0 };
{
  const NativeSocket = window.WebSocket;
  window.WebSocket = class extends NativeSocket {
    constructor(...args) {
      super(...args);
      if (String(args[0]).startsWith('ws://lane.localhost:')) {
        lane.sockets++;
        const send = this.send.bind(this);
        this.send = (data) => {
          lane.frames++;
          send(data);
        };
      }
    }
  };
}

// A call over the command channel itself, as the bridge makes it (a Uint8Array in the binary
// form), answering { ok, value } with raw answers as an ArrayBuffer.
let nextChannelCall = 1e9;
async function overChannel(name, args) {
  const channel = await window.__brindlecapBridge;
  const text = JSON.stringify(args, (_key, value) =>
    value instanceof Uint8Array ? { $bytes: btoa(String.fromCharCode(...value)) } : value);
  return new Promise((resolve) => {
    const callId = nextChannelCall++;
    channel.replied.connect(function answer(id, kind, payload) {
      if (id !== callId) return;
      channel.replied.disconnect(answer);
      if (kind === 1) {
        resolve({ ok: true, value: Uint8Array.from(atob(payload), (c) => c.charCodeAt(0)).buffer });
      } else {
        resolve({ ok: kind === 0, value: JSON.parse(payload) });
      }
    });
    channel.invoke(name, text, callId);
  });
}

const same = (a, b) => {
  if (a.ok !== b.ok) return false;
  if (a.value instanceof ArrayBuffer || b.value instanceof ArrayBuffer) {
    if (!(a.value instanceof ArrayBuffer && b.value instanceof ArrayBuffer)) return false;
    const x = new Uint8Array(a.value);
    const y = new Uint8Array(b.value);
    return x.length === y.length && x.every((v, i) => v === y[i]);
  }
  return JSON.stringify(a.value) === JSON.stringify(b.value);
};

runScenario(async (page) => {
  await page.accountsLoaded;
  const hosts = window.__brindlecapHosts;
  const laneOrigin = /^(ws:\/\/lane\.localhost:\d+)\/[0-9a-f]{64}\/main$/.exec(hosts.lane || '');
  if (!check('lane-base', laneOrigin, show(hosts))) return;
  const policy = document.querySelector('meta[http-equiv="Content-Security-Policy"]').content;
  check('lane-in-policy', new RegExp(`connect-src [^;]*${laneOrigin[1]}`).test(policy), policy);

  const token = await signIn(E2E.username, E2E.password);
  const profile = await page.invoke('activate_profile', { token });
  check('activated', profile === E2E.username, show(profile));
  const records = await page.invoke('pick_source_files', {});
  if (!check('picked', Array.isArray(records) && records.length === 2, show(records))) return;
  const [prepared, unprepared] = records.map((r) => r.selectionId);
  const size = await page.invoke('prepare_outbound', { selectionId: prepared, compact: false });
  check('prepared', size === E2E.size, show(size));

  let laneCalls = 0;
  const compare = async (name, label, args, channelArgs = args) => {
    laneCalls++;
    const viaLane = await settle(page.invoke(name, args));
    const viaChannel = await overChannel(name, channelArgs);
    check(`${label}-same`, same(viaLane, viaChannel), `lane ${show(viaLane)} channel ${show(viaChannel)}`);
    return viaLane;
  };

  const read = (selectionId, offset, length) => ({ selectionId, offset, length });
  const first = await compare('read_selection_chunk', 'read-chunk', read(prepared, 0, 32768));
  check('read-chunk-bytes', first.ok && first.value.byteLength === 32768 &&
    new Uint8Array(first.value)[0] === E2E.firstByte, show(first));
  await compare('read_selection_chunk', 'read-largest', read(prepared, 1000, 65536));
  await compare('read_selection_chunk', 'read-past-end', read(prepared, size - 100, 101));
  await compare('read_selection_chunk', 'read-length-zero', read(prepared, 0, 0));
  await compare('read_selection_chunk', 'read-not-prepared', read(unprepared, 0, 10));
  await compare('read_selection_chunk', 'read-unknown', read('selection-999', 0, 10));
  await compare('read_selection_chunk', 'read-fraction', read(prepared, 1.5, 10));
  const missing = await compare('read_selection_chunk', 'read-missing-key', { selectionId: prepared, offset: 0 });
  check('read-missing-key-text', missing.value ===
    'invalid args `length` for command `read_selection_chunk`: command read_selection_chunk missing required key length',
  show(missing));

  // Two receives driven by the same calls, one over each transport; every answer must agree.
  const begin = () => page.invoke('receive_begin', { profile, peer: 'e2e_friend', sizeBytes: 100000, kind: 'file' });
  const ids = [await begin(), await begin()];
  const chunk = new Uint8Array(first.value);
  const steps = [
    ['write', (id) => ({ profile, id, offset: 0, bytes: chunk })],
    ['byte-out-of-range', (id) => ({ profile, id, offset: 32768, bytes: [1, 256] })],
    ['bytes-not-array', (id) => ({ profile, id, offset: 32768, bytes: 'x' })],
    ['missing-offset', (id) => ({ profile, id, bytes: chunk })],
    ['too-large', (id) => ({ profile, id, offset: 32768, bytes: new Uint8Array(65537) })],
    ['after-refusal', (id) => ({ profile, id, offset: 32768, bytes: chunk })],
  ];
  for (const [label, args] of steps) {
    laneCalls++;
    const viaLane = await settle(page.invoke('receive_chunk', args(ids[0])));
    const viaChannel = await overChannel('receive_chunk', args(ids[1]));
    check(`write-${label}-same`, same(viaLane, viaChannel), `lane ${show(viaLane)} channel ${show(viaChannel)}`);
  }
  const other = await compare('receive_chunk', 'write-wrong-profile', { profile: 'nobody', id: ids[0], offset: 0, bytes: chunk });
  check('write-wrong-profile-text', other.value === 'Could not access Brindlecap storage.', show(other));

  check('lane-used', lane.sockets === 1 && lane.frames === laneCalls, `${lane.sockets} sockets ${lane.frames} frames of ${laneCalls}`);
});
