// The transfer benchmark's page, in one of two real instances in the private network (E2E.role).
// Both instances run the same phases in the same order:
//   1. raw: the raw ceiling, a data channel of the pages' own with the transfer's message pattern
//      (32 KiB chunks, "written:<count>" after every 8, the 512 KiB bufferedAmount guard), memory
//      to memory: no bridge, no hashing, no disk;
//   2. road: runFileTransfer through a DirectConnection, from a prepared file to a stored item,
//      hashed on both sides; then (sender) the page's incremental SHA-256 over the file's first
//      E2E.hashBytes, read into memory first;
//   3. when E2E.delayMs is set, the test delays every packet between the two by that much each way
//      ("bench-delay on"), and raw-delayed and road-delayed repeat 1 and 2 over that link; a probe
//      connection then waits for the delay to be gone ("bench-delay off");
//   4. whole: the whole road as a person sees it, through the real page: signed in with the form,
//      the file attached with "＋", "Send" pressed, until "Sent · SHA-256 verified" (preparation
//      and connection set-up included).
// Lines for the bench: "bench-phase <name> start|end", "bench-rate <name> <bytes> <ms>",
// "bench-split <name> <calls> <ms>", "bench-rtt <name> <ms>", "bench-sha256 <bytes> <ms> <digest>",
// "bench-whole <bytes> <total ms> <preparing ms> <setting up ms> <sending ms> <verifying ms>",
// "bench-delay on|off".

const CHUNK = 32768;
const BATCH = 8;
const GUARD = 524288;

// When each frame of a batch goes and comes, on every data channel of the page (the transfer's
// and the raw pattern's alike), for the phase under way. Sender: from an acknowledgement to the
// first chunk of the next batch (turnaround), first to last chunk sent (sending), last chunk to
// the next acknowledgement (waiting). Receiver: first to last chunk taken in (arriving), last
// chunk to "written:" sent (storing), "written:" to the next batch's first chunk (away).
const batches = (() => {
  const phases = new Map();
  let current = null;
  const now = () => performance.now();
  const record = () => {
    if (!current) return null;
    let times = phases.get(current);
    if (!times) phases.set(current, (times = { out: [], in: [], acksOut: [], acksIn: [] }));
    return times;
  };
  const isAck = (data) => typeof data === 'string' && data.startsWith('written:');
  const send = RTCDataChannel.prototype.send;
  RTCDataChannel.prototype.send = function (data) {
    const times = record();
    if (times) {
      if (isAck(data)) times.acksOut.push(now());
      else if (typeof data !== 'string') times.out.push(now());
    }
    return send.call(this, data);
  };
  const listen = (channel) =>
    channel.addEventListener('message', ({ data }) => {
      const times = record();
      if (!times) return;
      if (isAck(data)) times.acksIn.push(now());
      else if (typeof data !== 'string') times.in.push(now());
    });
  const create = RTCPeerConnection.prototype.createDataChannel;
  RTCPeerConnection.prototype.createDataChannel = function (...args) {
    const channel = create.apply(this, args);
    listen(channel);
    return channel;
  };
  const Native = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('datachannel', ({ channel }) => listen(channel));
    }
  };
  window.RTCPeerConnection.generateCertificate = Native.generateCertificate.bind(Native);
  const mean = (values) => (values.length ? values.reduce((a, b) => a + b, 0) / values.length : 0);
  return {
    start(name) {
      current = name;
    },
    // "bench-batches <name> <batches> <three mean ms>", as the side saw them.
    report(name) {
      current = null;
      const times = phases.get(name);
      if (!times) return;
      const groups = (list) => Array.from({ length: Math.ceil(list.length / BATCH) }, (_, k) => list.slice(k * BATCH, k * BATCH + BATCH));
      if (times.out.length) {
        const sent = groups(times.out);
        const acks = times.acksIn;
        const turn = sent.slice(1).map((batch, k) => batch[0] - acks[k]);
        const sending = sent.map((batch) => batch.at(-1) - batch[0]);
        const waiting = sent.map((batch, k) => acks[k] - batch.at(-1)).filter((v) => v >= 0);
        console.log(`bench-batches ${name}-sender ${sent.length} ${mean(turn)} ${mean(sending)} ${mean(waiting)}`);
      } else if (times.in.length) {
        const taken = groups(times.in);
        const acks = times.acksOut;
        const arriving = taken.map((batch) => batch.at(-1) - batch[0]);
        const storing = taken.map((batch, k) => acks[k] - batch.at(-1)).filter((v) => v >= 0);
        const away = taken.slice(1).map((batch, k) => batch[0] - acks[k]);
        console.log(`bench-batches ${name}-receiver ${taken.length} ${mean(arriving)} ${mean(storing)} ${mean(away)}`);
      }
    },
  };
})();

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

// The median round trip of five pings, in ms.
async function roundTrip(channel, nextText) {
  const times = [];
  for (let i = 0; i < 5; i++) {
    const start = performance.now();
    channel.send(`ping:${i}`);
    if ((await within(10000, nextText())) !== `pong:${i}`) throw new Error('no pong');
    times.push(performance.now() - start);
  }
  return times.sort((a, b) => a - b)[2];
}

// The raw pattern over a channel of the pages' own, once its round trip passes `linkReady`
// (the link the test set up is in place); `total` 0 only probes the link.
async function rawSender(t, link, nextSignal, name, total, linkReady) {
  const pc = new RTCPeerConnection(t.iceConfiguration());
  const channel = pc.createDataChannel('bench-raw');
  channel.binaryType = 'arraybuffer';
  const nextText = texts(channel);
  await describe(pc, link);
  const answer = await nextSignal();
  await pc.setRemoteDescription({ type: 'answer', sdp: answer.sdp });
  if (!check(`${name}-open`, await waitFor(() => channel.readyState === 'open', 30000), channel.readyState)) return;
  let rtt = await roundTrip(channel, nextText);
  const deadline = performance.now() + 30000;
  while (!linkReady(rtt) && performance.now() < deadline) {
    await sleep(200);
    rtt = await roundTrip(channel, nextText);
  }
  console.log(`bench-rtt ${name} ${rtt}`);
  if (!check(`${name}-link`, linkReady(rtt), `round trip ${rtt} ms`)) return;
  const source = new Uint8Array(CHUNK).map((_, i) => (i * 131) & 255);
  console.log(`bench-phase ${name} start`);
  batches.start(name);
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
      check(`${name}-acknowledged`, false, show(ack));
      return;
    }
  }
  const ms = performance.now() - start;
  batches.report(name);
  console.log(`bench-phase ${name} end`);
  if (total > 0) {
    console.log(`bench-rate ${name} ${total} ${ms}`);
    check(`${name}-guard-held`, guardOk);
  }
  channel.send('end');
  await sleep(200);
  channel.close();
  pc.close();
}

async function rawReceiver(t, link, nextSignal, name, total) {
  const offer = await nextSignal();
  const pc = new RTCPeerConnection(t.iceConfiguration());
  const done = new Promise((resolve) => {
    pc.addEventListener('datachannel', ({ channel }) => {
      channel.binaryType = 'arraybuffer';
      let count = 0;
      let batch = 0;
      channel.addEventListener('message', (event) => {
        if (typeof event.data === 'string') {
          if (event.data.startsWith('ping:')) channel.send(`pong:${event.data.slice(5)}`);
          else if (event.data === 'end') resolve(count);
          return;
        }
        count += event.data.byteLength;
        batch++;
        if (batch === BATCH || count === total) {
          batch = 0;
          channel.send(`written:${count}`);
        }
      });
    });
  });
  await pc.setRemoteDescription({ type: 'offer', sdp: offer.sdp });
  batches.start(name);
  await describe(pc, link);
  check(`${name}-received`, (await within(900000, done)) === total);
  batches.report(name);
  // The sender closes the channel; the next offer is the next phase's.
  await sleep(500);
  pc.close();
}

// One connection's texts and end.
function watch() {
  const call = { texts: [], progress: 0, completed: null, started: 0, ended: 0 };
  call.end = new Promise((resolve) => (call.finish = resolve));
  return call;
}

async function roadSender(page, t, profile, link, nextSignal, name) {
  const records = await page.invoke('pick_source_files', {});
  if (!check(`${name}-picked`, Array.isArray(records) && records.length === 1, show(records))) return null;
  const selectionId = records[0].selectionId;
  const size = await page.invoke('prepare_outbound', { selectionId, compact: false });
  const plain = t.transferSource(selectionId, size, records[0].kind);
  // The time the chunk reads take (they overlap: reads run ahead of the sends).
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
        batches.start(name);
        console.log(`bench-phase ${name} start`);
      }
      if (done === all) watched.ended = performance.now();
    },
    completed: (kind) => (watched.completed = kind),
  }, profile);
  // The answer is the peer's next signal, as in every phase.
  void nextSignal().then((frame) => connection.answer(frame.sdp));
  connection.start();
  await within(1800000, watched.end);
  batches.report(name);
  console.log(`bench-phase ${name} end`);
  check(`${name}-sent`, watched.texts.at(-1) === 'Sent · SHA-256 verified' && watched.completed === 'sent', show(watched.texts));
  console.log(`bench-rate ${name} ${size} ${watched.ended - watched.started}`);
  console.log(`bench-split ${name}-read ${split.calls} ${split.ms}`);
  return { source: plain, selectionId };
}

async function roadReceiver(t, profile, link, nextSignal, name) {
  const offer = await nextSignal();
  const watched = watch();
  // The time the chunk writes take (they overlap: each is made as its chunk arrives).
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
  batches.start(name);
  call.start(offer.sdp);
  await within(1800000, watched.end);
  batches.report(name);
  check(`${name}-received`, watched.texts.at(-1) === 'Received · SHA-256 verified', show(watched.texts));
  console.log(`bench-split ${name}-write ${split.calls} ${split.ms}`);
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

// The chat's status line, each text with the time it appeared.
function watchStatus() {
  const seen = [];
  const line = $('direct-state');
  new MutationObserver(() => {
    const text = line.textContent;
    if (text && seen.at(-1)?.text !== text) seen.push({ text, at: performance.now() });
  }).observe(line, { childList: true, characterData: true, subtree: true });
  return seen;
}

async function openChatWith(name) {
  const item = await waitFor(() => document.querySelector(`#directory .chat-item[title="${name}"]`), 30000);
  if (!check('whole-chat', !!item, $('directory').textContent)) return false;
  item.click();
  return check('whole-composer', await waitFor(() => !$('direct-composer').hidden, 15000), '');
}

// The peer switches from the bench's signalling socket to its page's own: seen here as the
// peer going offline and coming back.
async function awaitPeerSwitch(link) {
  check('peer-left', await waitFor(() => !link.online.has(E2E.peer), 60000), show([...link.online]));
  check('peer-back', await waitFor(() => link.online.has(E2E.peer), 60000), show([...link.online]));
}

async function wholeSender(page) {
  if (!check('whole-signed-in', await signInWithForm(E2E.username, E2E.password, false), $('auth-feedback').textContent)) return;
  if (!(await openChatWith(E2E.peer))) return;
  const status = watchStatus();
  const send = $('send-direct');
  if (!check('whole-peer-online', await waitFor(() => send.textContent === 'Send', 60000), send.textContent)) return;
  const tiles = () => $('direct-draft').querySelectorAll('.media-tile').length;
  $('choose-direct').click();
  if (!check('whole-attached', await waitFor(() => tiles() === 1 && !$('choose-direct').disabled, 60000), $('direct-state').textContent)) return;
  const from = status.length;
  const pressed = performance.now();
  send.click();
  const sent = await waitFor(() => status.slice(from).some((s) => s.text === 'Sent · SHA-256 verified'), 900000);
  const texts = status.slice(from);
  if (!check('whole-sent', sent, texts.map((s) => s.text).join(' | '))) return;
  // Preparing until the connection starts, setting up until the first progress text (0 bytes),
  // sending until the last bytes are acknowledged, verifying until the end.
  const at = (predicate) => texts.find((s) => predicate(s.text))?.at;
  const connecting = at((text) => text === 'Gathering connection details…');
  const sending = at((text) => text.startsWith('Sending'));
  const verifying = at((text) => text.startsWith('Verifying transfer'));
  const end = at((text) => text === 'Sent · SHA-256 verified');
  console.log(`bench-whole ${E2E.wholeBytes} ${end - pressed} ${connecting - pressed} ${sending - connecting} ` +
    `${verifying - sending} ${end - verifying}`);
  console.log(`bench-whole-texts ${texts.map((s) => `${Math.round(s.at - pressed)}:${s.text}`).join(' | ')}`);
}

async function wholeReceiver() {
  if (!check('whole-signed-in', await signInWithForm(E2E.username, E2E.password, false), $('auth-feedback').textContent)) return;
  if (!(await openChatWith(E2E.peer))) return;
  check('whole-received', await waitFor(() => $('direct-state').textContent === 'Received · SHA-256 verified', 900000),
    $('direct-state').textContent);
}

// A round trip that shows the delay is off, or on (each way, twice per round trip).
const plainLink = (rtt) => !E2E.delayMs || rtt < E2E.delayMs / 2;
const delayedLink = (rtt) => rtt >= 1.8 * E2E.delayMs;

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
    await rawSender(t, link, nextSignal, 'raw', E2E.rawBytes, plainLink);
    await sleep(1500);
    const road = await roadSender(page, t, profile, link, nextSignal, 'road');
    if (road) {
      await hashInPage(t, road.source);
      await page.invoke('release_outbound', { selectionId: road.selectionId });
    }
    if (E2E.delayMs) {
      console.log('bench-delay on');
      await rawSender(t, link, nextSignal, 'raw-delayed', E2E.delayedBytes, delayedLink);
      await sleep(1500);
      const delayed = await roadSender(page, t, profile, link, nextSignal, 'road-delayed');
      if (delayed) await page.invoke('release_outbound', { selectionId: delayed.selectionId });
      console.log('bench-delay off');
      await rawSender(t, link, nextSignal, 'probe', 0, plainLink);
    }
    await awaitPeerSwitch(link);
    link.socket.close();
    await wholeSender(page);
  } else {
    await rawReceiver(t, link, nextSignal, 'raw', E2E.rawBytes);
    await roadReceiver(t, profile, link, nextSignal, 'road');
    if (E2E.delayMs) {
      await rawReceiver(t, link, nextSignal, 'raw-delayed', E2E.delayedBytes);
      await roadReceiver(t, profile, link, nextSignal, 'road-delayed');
      await rawReceiver(t, link, nextSignal, 'probe', 0);
    }
    link.socket.close();
    await wholeReceiver();
  }
});
