// The transfer benchmark's page, in one of two real instances in the private network (E2E.role):
//   1. the raw ceiling: a data channel of the pages' own, the transfer's message pattern (32 KiB
//      chunks, "written:<count>" after every 8, the 512 KiB bufferedAmount guard), memory to
//      memory: no bridge, no hashing, no disk;
//   2. the real road: runFileTransfer through a DirectConnection, from the prepared file to a
//      stored item, hashed on both sides;
//   3. (sender) the page's incremental SHA-256 over the file's first E2E.hashBytes, read into
//      memory first.
// Lines for the bench: "bench-phase <name> start|end", "bench-rate <name> <bytes> <ms>",
// "bench-sha256 <bytes> <ms> <digest>".

const CHUNK = 32768;
const BATCH = 8;
const GUARD = 524288;

function openSocket(t, token) {
  const socket = new WebSocket(t.signalUrl());
  const state = { socket, online: new Set(), handlers: [], closed: false };
  socket.addEventListener('open', () => socket.send(JSON.stringify({ type: 'auth', token })));
  socket.addEventListener('close', () => (state.closed = true));
  socket.addEventListener('message', (event) => {
    const frame = JSON.parse(event.data);
    if (frame.type === 'presence' && Array.isArray(frame.online)) state.online = new Set(frame.online);
    for (const handler of state.handlers) handler(frame);
  });
  return state;
}

// The next offer or answer from the peer, in order.
function signals(link) {
  const queue = [];
  const waiting = [];
  link.handlers.push((frame) => {
    if ((frame.type !== 'offer' && frame.type !== 'answer') || frame.from !== E2E.peer) return;
    const next = waiting.shift();
    if (next) next(frame);
    else queue.push(frame);
  });
  return () => (queue.length ? Promise.resolve(queue.shift()) : new Promise((resolve) => waiting.push(resolve)));
}

async function describe(pc, link) {
  await pc.setLocalDescription();
  await waitFor(() => pc.iceGatheringState === 'complete', 20000);
  const description = pc.localDescription;
  link.socket.send(JSON.stringify({ type: description.type, to: E2E.peer, sdp: description.sdp }));
}

// Text frames of a channel, one at a time.
function texts(channel) {
  const queue = [];
  const waiting = [];
  channel.addEventListener('message', (event) => {
    if (typeof event.data !== 'string') return;
    const next = waiting.shift();
    if (next) next(event.data);
    else queue.push(event.data);
  });
  return () => (queue.length ? Promise.resolve(queue.shift()) : new Promise((resolve) => waiting.push(resolve)));
}

async function rawSender(t, link, nextSignal) {
  const pc = new RTCPeerConnection(t.iceConfiguration());
  const channel = pc.createDataChannel('bench-raw');
  channel.binaryType = 'arraybuffer';
  const nextText = texts(channel);
  await describe(pc, link);
  const answer = await nextSignal();
  await pc.setRemoteDescription({ type: 'answer', sdp: answer.sdp });
  if (!check('raw-open', await waitFor(() => channel.readyState === 'open', 30000), channel.readyState)) return;
  const source = new Uint8Array(CHUNK).map((_, i) => (i * 131) & 255);
  const total = E2E.rawBytes;
  console.log('bench-phase raw start');
  const start = performance.now();
  let sent = 0;
  let guardOk = true;
  while (sent < total) {
    for (let i = 0; i < BATCH && sent < total; i++) {
      const length = Math.min(CHUNK, total - sent);
      if (channel.bufferedAmount > GUARD) guardOk = false;
      channel.send(source.slice(0, length));
      sent += length;
    }
    const ack = await within(60000, nextText());
    if (ack !== `written:${sent}`) {
      check('raw-acknowledged', false, show(ack));
      return;
    }
  }
  const ms = performance.now() - start;
  console.log('bench-phase raw end');
  console.log(`bench-rate raw ${total} ${ms}`);
  check('raw-guard-held', guardOk);
  channel.close();
  pc.close();
}

async function rawReceiver(t, link, nextSignal) {
  const offer = await nextSignal();
  const pc = new RTCPeerConnection(t.iceConfiguration());
  const done = new Promise((resolve) => {
    pc.addEventListener('datachannel', ({ channel }) => {
      channel.binaryType = 'arraybuffer';
      let count = 0;
      let batch = 0;
      channel.addEventListener('message', (event) => {
        if (!(event.data instanceof ArrayBuffer)) return;
        count += event.data.byteLength;
        batch++;
        if (batch === BATCH || count === E2E.rawBytes) {
          batch = 0;
          channel.send(`written:${count}`);
        }
        if (count === E2E.rawBytes) resolve(count);
      });
    });
  });
  await pc.setRemoteDescription({ type: 'offer', sdp: offer.sdp });
  await describe(pc, link);
  check('raw-received', (await within(600000, done)) === E2E.rawBytes);
  // The sender closes the channel; the next offer is the real transfer's.
  await sleep(500);
  pc.close();
}

// One connection's texts and end.
function watch() {
  const call = { texts: [], progress: 0, completed: null, started: 0, ended: 0 };
  call.end = new Promise((resolve) => (call.finish = resolve));
  return call;
}

async function roadSender(page, t, profile, link, nextSignal) {
  const records = await page.invoke('pick_source_files', {});
  if (!check('picked', Array.isArray(records) && records.length === 1, show(records))) return null;
  const selectionId = records[0].selectionId;
  const size = await page.invoke('prepare_outbound', { selectionId, compact: false });
  const plain = t.transferSource(selectionId, size, records[0].kind);
  // The time the chunk reads take, of the whole road's.
  const split = { calls: 0, ms: 0 };
  const source = {
    ...plain,
    read: async (offset, length) => {
      const start = performance.now();
      const bytes = await plain.read(offset, length);
      split.ms += performance.now() - start;
      split.calls++;
      return bytes;
    },
  };
  const watched = watch();
  const connection = new t.DirectConnection(E2E.peer, link.socket, (text) => watched.texts.push(text), watched.finish, {
    sources: [source],
    caption: '',
    progress: (done, all) => {
      if (done === 0 && !watched.started) {
        watched.started = performance.now();
        console.log('bench-phase road start');
      }
      if (done === all) watched.ended = performance.now();
    },
    completed: (kind) => (watched.completed = kind),
  }, profile);
  link.handlers.push((frame) => {
    if (frame.type === 'answer' && frame.from === E2E.peer) connection.answer(frame.sdp);
  });
  connection.start();
  await within(1800000, watched.end);
  console.log('bench-phase road end');
  check('road-sent', watched.texts.at(-1) === 'Sent · SHA-256 verified' && watched.completed === 'sent', show(watched.texts));
  console.log(`bench-rate road ${size} ${watched.ended - watched.started}`);
  console.log(`bench-split read ${split.calls} ${split.ms}`);
  return { source: plain, selectionId };
}

async function roadReceiver(t, profile, link, nextSignal) {
  const offer = await nextSignal();
  const watched = watch();
  // The time the chunk writes take, of the whole road's.
  const split = { calls: 0, ms: 0 };
  const receive = async (request) => {
    const sink = await t.openReceiveSink(profile, request, E2E.peer, null);
    return {
      ...sink,
      write: async (bytes) => {
        const start = performance.now();
        await sink.write(bytes);
        split.ms += performance.now() - start;
        split.calls++;
      },
    };
  };
  const call = new t.DirectConnection(E2E.peer, link.socket, (text) => watched.texts.push(text), watched.finish, {
    receive,
    completed: (kind) => (watched.completed = kind),
  }, profile);
  call.start(offer.sdp);
  await within(1800000, watched.end);
  check('road-received', watched.texts.at(-1) === 'Received · SHA-256 verified', show(watched.texts));
  console.log(`bench-split write ${split.calls} ${split.ms}`);
}

// The page's SHA-256 as the transfer feeds it (32 KiB updates), over bytes already in memory.
async function hashInPage(t, source) {
  const bytes = new Uint8Array(E2E.hashBytes);
  for (let offset = 0; offset < bytes.length; offset += 65536)
    bytes.set(await source.read(offset, Math.min(65536, bytes.length - offset)), offset);
  let best = Infinity;
  let digest = '';
  for (let run = 0; run < 3; run++) {
    const start = performance.now();
    const hash = t.createSha256();
    for (let offset = 0; offset < bytes.length; offset += CHUNK) hash.update(bytes.subarray(offset, offset + CHUNK));
    digest = hash.hex();
    best = Math.min(best, performance.now() - start);
  }
  console.log(`bench-sha256 ${bytes.length} ${best} ${digest}`);
}

runScenario(async (page) => {
  await page.accountsLoaded;
  const t = await accountsModule();
  const token = await signIn(E2E.username, E2E.password);
  const profile = await page.invoke('activate_profile', { token });
  if (!check('activated', profile === E2E.username, show(profile))) return;
  const link = openSocket(t, token);
  const nextSignal = signals(link);
  if (!check('peer-online', await waitFor(() => link.online.has(E2E.peer), 120000), show([...link.online]))) return;
  if (E2E.role === 'sender') {
    // The receiver listens for offers once it sees the sender.
    await sleep(1000);
    await rawSender(t, link, nextSignal);
    await sleep(1500);
    const road = await roadSender(page, t, profile, link, nextSignal);
    if (road) {
      await hashInPage(t, road.source);
      await page.invoke('release_outbound', { selectionId: road.selectionId });
    }
  } else {
    await rawReceiver(t, link, nextSignal);
    await roadReceiver(t, profile, link, nextSignal);
  }
});
