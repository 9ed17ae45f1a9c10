// The transfer benchmark's page, in one of two real instances in the private network (E2E.role).
// Both instances run the same phases in the same order:
//   1. raw: the raw ceiling, a data channel of the pages' own with the transfer's message pattern
//      (32 KiB chunks, "written:<count>" after every 8, the 512 KiB bufferedAmount guard), memory
//      to memory: no bridge, no hashing, no disk;
//   2. road: runFileTransfer through a DirectConnection, from a prepared file to a stored item,
//      hashed on both sides; then (sender) the page's incremental SHA-256 over the file's first
//      E2E.hashBytes, read into memory first;
//   3. for each of E2E.links ({name, delayMs, loss}), the test delays (and drops) the packets
//      between the two ("bench-link <name> on"), and over that link: flow-<name>, the free-flowing
//      channel (no acknowledgements, only the engine's own buffer limit), raw-<name> and
//      road-<name> as 1 and 2; a probe connection then waits for the plain link ("bench-link
//      off");
//   4. whole: the whole road as a person sees it, through the real page: signed in with the form,
//      the file attached with "＋", "Send" pressed, until "Sent · SHA-256 verified" (preparation
//      and connection set-up included).
// With E2E.rawBytes 0, phases 1, 2 and 4 are left out.
// Lines for the bench: "bench-phase <name> start|end", "bench-rate <name> <bytes> <ms>",
// "bench-split <name> <calls> <ms>", "bench-rtt <name> <ms>", "bench-sha256 <bytes> <ms> <digest>",
// "bench-whole <bytes> <total ms> <preparing ms> <setting up ms> <sending ms> <verifying ms>",
// "bench-link <name> on|off", "bench-stats <name> <side> <json>" (the engine's figures),
// "bench-timeline <name> <side> <json>" (one batch, every event in ms since the epoch).

const CHUNK = 32768;
const BATCH = 8;
const GUARD = 524288;

// When each frame of a batch goes and comes, on every data channel of the page (the transfer's
// and the raw pattern's alike), for the phase under way. Sender: from an acknowledgement to the
// first chunk of the next batch (turnaround), first to last chunk sent (sending), last chunk to
// the next acknowledgement (waiting). Receiver: first to last chunk taken in (arriving), last
// chunk to "written:" sent (storing), "written:" to the next batch's first chunk (away).
// Times are ms since the epoch, the clock both instances (and the delayed link) share.
const batches = (() => {
  const phases = new Map();
  let current = null;
  const now = () => performance.timeOrigin + performance.now();
  const record = () => {
    if (!current) return null;
    let times = phases.get(current);
    if (!times)
      phases.set(current, (times = { out: [], buffered: [], drained: [], in: [], acksOut: [], acksIn: [], stored: [] }));
    return times;
  };
  const isAck = (data) => typeof data === 'string' && data.startsWith('written:');
  const send = RTCDataChannel.prototype.send;
  RTCDataChannel.prototype.send = function (data) {
    const times = record();
    const result = send.call(this, data);
    if (times) {
      if (isAck(data)) times.acksOut.push(now());
      else if (typeof data !== 'string') {
        times.out.push(now());
        times.buffered.push(this.bufferedAmount);
      }
    }
    return result;
  };
  const listen = (channel) => {
    // The moment the engine has taken every queued byte (bufferedAmount back at 0).
    channel.bufferedAmountLowThreshold = 0;
    channel.addEventListener('bufferedamountlow', () => record()?.drained.push(now()));
    channel.addEventListener('message', ({ data }) => {
      const times = record();
      if (!times) return;
      if (isAck(data)) times.acksIn.push(now());
      else if (typeof data !== 'string') times.in.push(now());
    });
  };
  const live = new Set();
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
      live.add(this);
      this.addEventListener('datachannel', ({ channel }) => listen(channel));
      this.addEventListener('connectionstatechange', () => {
        if (this.connectionState === 'closed' || this.connectionState === 'failed') live.delete(this);
      });
    }
    close() {
      live.delete(this);
      super.close();
    }
  };
  window.RTCPeerConnection.generateCertificate = Native.generateCertificate.bind(Native);
  // The engine's own figures of the connections under way, sampled while a phase runs (a
  // connection's figures are gone once it closes): the selected candidate pair's round trip,
  // bytes and packets of the transport, messages of the data channels.
  let sampled = null;
  const sample = async () => {
    for (const pc of live) {
      if (pc.connectionState !== 'connected') continue;
      let report;
      try {
        report = await pc.getStats();
      } catch {
        continue;
      }
      const figures = {};
      for (const stat of report.values()) {
        if (stat.type === 'transport')
          figures.transport = {
            bytesSent: stat.bytesSent, bytesReceived: stat.bytesReceived,
            packetsSent: stat.packetsSent, packetsReceived: stat.packetsReceived,
          };
        else if (stat.type === 'candidate-pair' && stat.nominated && stat.state === 'succeeded')
          figures.pair = {
            currentRoundTripTime: stat.currentRoundTripTime, totalRoundTripTime: stat.totalRoundTripTime,
            responsesReceived: stat.responsesReceived, bytesSent: stat.bytesSent,
            bytesReceived: stat.bytesReceived, packetsSent: stat.packetsSent,
            packetsReceived: stat.packetsReceived, availableOutgoingBitrate: stat.availableOutgoingBitrate,
          };
        else if (stat.type === 'data-channel')
          figures[`channel-${stat.label}`] = { messagesSent: stat.messagesSent, bytesSent: stat.bytesSent,
            messagesReceived: stat.messagesReceived, bytesReceived: stat.bytesReceived };
      }
      if (figures.transport && current) sampled = { phase: current, figures, rtts: [...(sampled?.phase === current ? sampled.rtts : []), figures.pair?.currentRoundTripTime] };
    }
  };
  setInterval(() => void sample(), 500);
  const mean = (values) => (values.length ? values.reduce((a, b) => a + b, 0) / values.length : 0);
  const side = () => E2E.role;
  return {
    start(name) {
      current = name;
      sampled = null;
    },
    stored() {
      record()?.stored.push(now());
    },
    // "bench-batches <name> <batches> <three mean ms>", as the side saw them; the engine's last
    // figures; the timeline of one batch from the middle of the phase.
    report(name) {
      current = null;
      if (sampled?.phase === name) {
        const rtts = sampled.rtts.filter((v) => typeof v === 'number').sort((a, b) => a - b);
        console.log(`bench-stats ${name} ${side()} ${JSON.stringify({ ...sampled.figures, medianRtt: rtts[rtts.length >> 1] })}`);
      }
      const times = phases.get(name);
      if (!times) return;
      const groups = (list) => Array.from({ length: Math.ceil(list.length / BATCH) }, (_, k) => list.slice(k * BATCH, k * BATCH + BATCH));
      const middle = (count) => Math.max(0, Math.floor(count / 2));
      if (times.out.length) {
        const sent = groups(times.out);
        const acks = times.acksIn;
        const turn = sent.slice(1).map((batch, k) => batch[0] - acks[k]);
        const sending = sent.map((batch) => batch.at(-1) - batch[0]);
        const waiting = sent.map((batch, k) => acks[k] - batch.at(-1)).filter((v) => v >= 0);
        console.log(`bench-batches ${name}-sender ${sent.length} ${mean(turn)} ${mean(sending)} ${mean(waiting)}`);
        if (acks.length) {
          const k = middle(sent.length);
          const from = sent[k][0];
          const to = acks[k] ?? from;
          console.log(`bench-timeline ${name} sender ${JSON.stringify({
            batch: k,
            previousAck: acks[k - 1],
            sent: sent[k],
            bufferedAfterSend: times.buffered.slice(k * BATCH, k * BATCH + BATCH),
            drained: times.drained.filter((at) => at >= from && at <= to),
            ack: acks[k],
          })}`);
        }
      } else if (times.in.length) {
        const taken = groups(times.in);
        const acks = times.acksOut;
        const arriving = taken.map((batch) => batch.at(-1) - batch[0]);
        const storing = taken.map((batch, k) => acks[k] - batch.at(-1)).filter((v) => v >= 0);
        const away = taken.slice(1).map((batch, k) => batch[0] - acks[k]);
        console.log(`bench-batches ${name}-receiver ${taken.length} ${mean(arriving)} ${mean(storing)} ${mean(away)}`);
        if (acks.length) {
          const k = middle(taken.length);
          const from = taken[k][0];
          console.log(`bench-timeline ${name} receiver ${JSON.stringify({
            batch: k,
            arrived: taken[k],
            stored: times.stored.filter((at) => at >= from && at <= (acks[k] ?? from)),
            ack: acks[k],
          })}`);
        }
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
// (the link the test set up is in place); `total` 0 only probes the link. With `flow`, the
// free-flowing channel instead: no acknowledgements, the channel kept at most FLOW_BUFFERED
// ahead, until the receiver has every byte ("flowed:<count>").
const FLOW_BUFFERED = 4 * 1024 * 1024;
async function rawSender(t, link, nextSignal, name, total, linkReady, flow = false) {
  const pc = new RTCPeerConnection(t.iceConfiguration());
  const channel = pc.createDataChannel(flow ? 'bench-flow' : 'bench-raw');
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
  if (flow) {
    // Refilled whenever the engine's buffer falls below half.
    while (sent < total) {
      while (sent < total && channel.bufferedAmount < FLOW_BUFFERED) {
        const length = Math.min(CHUNK, total - sent);
        channel.send(source.slice(0, length));
        sent += length;
      }
      if (sent < total) {
        await new Promise((resolve) => {
          const low = () => {
            if (channel.bufferedAmount > FLOW_BUFFERED / 2) return;
            channel.removeEventListener('bufferedamountlow', low);
            resolve();
          };
          channel.addEventListener('bufferedamountlow', low);
          // The shared threshold is 0 (the batch timeline); a poll catches the half-way mark.
          const poll = setInterval(() => {
            if (channel.bufferedAmount <= FLOW_BUFFERED / 2) {
              clearInterval(poll);
              channel.removeEventListener('bufferedamountlow', low);
              resolve();
            }
          }, 2);
        });
      }
    }
    const done = await within(600000, nextText());
    if (!check(`${name}-flowed`, done === `flowed:${total}`, show(done))) return;
  }
  while (!flow && sent < total) {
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
    if (!flow) check(`${name}-guard-held`, guardOk);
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
      const flow = channel.label === 'bench-flow';
      let count = 0;
      let batch = 0;
      channel.addEventListener('message', (event) => {
        if (typeof event.data === 'string') {
          if (event.data.startsWith('ping:')) channel.send(`pong:${event.data.slice(5)}`);
          else if (event.data === 'end') resolve(count);
          return;
        }
        count += event.data.byteLength;
        if (flow) {
          if (count === total) channel.send(`flowed:${count}`);
          return;
        }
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
        batches.stored();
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

// A round trip that shows the delay is off, or that this link's delay is on (each way, twice per
// round trip; the engines' own timers and a lost ping may add some).
const plainLink = (rtt) => rtt < 3;
const delayedLink = (delayMs) => (rtt) => rtt >= 1.8 * delayMs && rtt < 2.6 * delayMs + 10;

runScenario(async (page) => {
  await page.accountsLoaded;
  const t = await accountsModule();
  const token = await signIn(E2E.username, E2E.password);
  const profile = await page.invoke('activate_profile', { token });
  if (!check('activated', profile === E2E.username, show(profile))) return;
  const link = openSocket(t, token);
  const nextSignal = signals(link);
  if (!check('peer-online', await waitFor(() => link.online.has(E2E.peer), 120000), show([...link.online]))) return;
  const links = E2E.links ?? [];
  if (E2E.role === 'sender') {
    // The receiver listens for offers once it sees the sender.
    await sleep(1000);
    if (E2E.rawBytes) {
      await rawSender(t, link, nextSignal, 'raw', E2E.rawBytes, plainLink);
      await sleep(1500);
      const road = await roadSender(page, t, profile, link, nextSignal, 'road');
      if (road) {
        await hashInPage(t, road.source);
        await page.invoke('release_outbound', { selectionId: road.selectionId });
      }
    }
    for (const { name, delayMs } of links) {
      console.log(`bench-link ${name} on`);
      await rawSender(t, link, nextSignal, `flow-${name}`, E2E.flowBytes, delayedLink(delayMs), true);
      await sleep(500);
      await rawSender(t, link, nextSignal, `raw-${name}`, E2E.delayedBytes, delayedLink(delayMs));
      await sleep(1500);
      const delayed = await roadSender(page, t, profile, link, nextSignal, `road-${name}`);
      if (delayed) await page.invoke('release_outbound', { selectionId: delayed.selectionId });
      await sleep(500);
    }
    if (links.length) {
      console.log('bench-link - off');
      await rawSender(t, link, nextSignal, 'probe', 0, plainLink);
    }
    if (!E2E.rawBytes) return;
    await awaitPeerSwitch(link);
    link.socket.close();
    await wholeSender(page);
  } else {
    if (E2E.rawBytes) {
      await rawReceiver(t, link, nextSignal, 'raw', E2E.rawBytes);
      await roadReceiver(t, profile, link, nextSignal, 'road');
    }
    for (const { name } of links) {
      await rawReceiver(t, link, nextSignal, `flow-${name}`, E2E.flowBytes);
      await rawReceiver(t, link, nextSignal, `raw-${name}`, E2E.delayedBytes);
      await roadReceiver(t, profile, link, nextSignal, `road-${name}`);
    }
    if (links.length) await rawReceiver(t, link, nextSignal, 'probe', 0);
    if (!E2E.rawBytes) return;
    link.socket.close();
    await wholeReceiver();
  }
});
