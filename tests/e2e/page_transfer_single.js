// Direct connections inside one page (in the test's private network): real session
// descriptions, data-channel acceptance, device trust with the real browser database and real
// certificates, and the SHA-256 measured in this engine.

const FP = (n) => Array.from({ length: 32 }, (_, i) => ((i * 7 + n * 13) & 255).toString(16).padStart(2, '0').toUpperCase()).join(':');
const FP1 = FP(1), FP2 = FP(2), FP3 = FP(3), FP4 = FP(4), FP5 = FP(5), FP6 = FP(6);

// Counts the peer connections the page makes from now on.
let madeConnections = 0;
{
  const Native = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends Native {
    constructor(...args) {
      super(...args);
      madeConnections++;
    }
  };
  window.RTCPeerConnection.generateCertificate = Native.generateCertificate.bind(Native);
}

const fingerprintOf = (certificate) =>
  certificate.getFingerprints().find((f) => f.algorithm === 'sha-256').value.toUpperCase();

const gathered = (pc) =>
  new Promise((resolve) => {
    if (pc.iceGatheringState === 'complete') return resolve();
    pc.addEventListener('icegatheringstatechange', () => pc.iceGatheringState === 'complete' && resolve());
  });

// A raw offer of a peer connection shaped by `shape(pc)`, complete with its candidates.
async function rawOffer(shape) {
  const pc = new RTCPeerConnection();
  shape(pc);
  await pc.setLocalDescription();
  await within(20000, gathered(pc));
  return { pc, sdp: pc.localDescription.sdp };
}

// Devices dialogs that appear in the page from now on.
const dialogsSeen = watchDeviceDialogs();

function memorySource(bytes, kind = 'file') {
  return { sizeBytes: bytes.length, kind, read: async (offset, length) => bytes.subarray(offset, offset + length) };
}

function memoryStorage() {
  const items = [];
  const receive = async (request) => {
    const item = { request, bytes: 0, committed: null, aborted: false };
    items.push(item);
    return {
      write: async (chunk) => {
        item.bytes += chunk.length;
      },
      commit: async (digest) => {
        item.committed = digest;
      },
      abort: async () => {
        item.aborted = true;
      },
    };
  };
  return { items, receive };
}

// A sending and a receiving connection of this page, their descriptions handed over by a
// stand-in signalling socket. Answers both sides' texts and a promise of both ends.
function linkInPage(t, sender, receiver, sending, receiving) {
  const url = t.signalUrl();
  const texts = { sender: [], receiver: [] };
  let endSender, endReceiver;
  const ended = Promise.all([new Promise((r) => (endSender = r)), new Promise((r) => (endReceiver = r))]);
  let a = null;
  let b = null;
  const toReceiver = { url, send: (text) => { const f = JSON.parse(text); if (f.type === 'offer') b.start(f.sdp); } };
  const toSender = { url, send: (text) => { const f = JSON.parse(text); if (f.type === 'answer') a.answer(f.sdp); } };
  a = new t.DirectConnection(receiver, toReceiver, (s) => texts.sender.push(s), endSender, sending, sender);
  b = new t.DirectConnection(sender, toSender, (s) => texts.receiver.push(s), endReceiver, receiving, receiver);
  a.start();
  return { a, b, texts, ended };
}

// A receiving connection given the raw offer; the answer goes back to the raw peer connection.
async function receiveRawOffer(t, raw, name) {
  const texts = [];
  let ended;
  const end = new Promise((r) => (ended = r));
  const socket = { url: t.signalUrl(), send: (text) => raw.pc.setRemoteDescription({ type: 'answer', sdp: JSON.parse(text).sdp }) };
  const call = new t.DirectConnection(name, socket, (s) => texts.push(s), ended, { receive: memoryStorage().receive }, 'rita');
  await call.start(raw.sdp);
  await within(30000, end);
  raw.pc.close();
  return texts;
}

runScenario(async (page) => {
  await page.accountsLoaded;
  const t = await accountsModule();

  // Real descriptions.
  const plain = await rawOffer((pc) => pc.createDataChannel('probe'));
  const hosts = plain.sdp.split(/\r?\n/).filter((l) => / typ host\b/.test(l)).length;
  check('real-offer-has-candidates', hosts > 0, plain.sdp);
  check('real-offer-passes', t.checkSessionDescription(plain.sdp), plain.sdp);
  check('relay-candidate-fails', !t.checkSessionDescription(plain.sdp.replace(' typ host', ' typ relay')));
  check('relay-candidate-in-upper-case-fails', !t.checkSessionDescription(plain.sdp.replace(' typ host', ' TYP Relay')));
  check('no-fingerprint-fails', !t.checkSessionDescription(plain.sdp.replace(/a=fingerprint:[^\r\n]*\r?\n/g, '')));
  plain.pc.close();
  const twoSections = await rawOffer((pc) => {
    pc.createDataChannel('probe');
    pc.addTransceiver('audio');
  });
  check('two-m-lines-fail', !t.checkSessionDescription(twoSections.sdp), twoSections.sdp);
  const audio = await rawOffer((pc) => pc.addTransceiver('audio'));
  check('audio-section-fails', !t.checkSessionDescription(audio.sdp), audio.sdp);

  // An unacceptable offer makes no peer connection.
  {
    const before = madeConnections;
    const texts = [];
    const call = new t.DirectConnection('mallory', { url: t.signalUrl(), send() {} }, (s) => texts.push(s), () => {},
      { receive: memoryStorage().receive }, 'rita');
    await call.start(twoSections.sdp);
    check('unacceptable-offer-makes-no-connection', madeConnections === before &&
      show(texts) === show(['Unable to start a direct connection.']), `${madeConnections - before} ${show(texts)}`);
  }
  twoSections.pc.close();
  audio.pc.close();

  // Stopped while its certificate is made: no peer connection.
  {
    const before = madeConnections;
    const texts = [];
    let ended = 0;
    const call = new t.DirectConnection('bob', { url: t.signalUrl(), send() {} }, (s) => texts.push(s), () => ended++,
      { sources: [memorySource(new Uint8Array(1))] }, 'stopped_early');
    const started = call.start();
    call.stop('Send cancelled.');
    await started;
    await sleep(200);
    check('stop-during-certificate-makes-no-connection', madeConnections === before && ended === 1 &&
      show(texts) === show(['Send cancelled.']), `${madeConnections - before} ${ended} ${show(texts)}`);
  }

  // A bundle between two accounts of this page: first contact is trusted silently, as mirror
  // images on the two sides; the same devices again show no dialog either.
  const bytes = new Uint8Array(300001).map((_, i) => (i * 131) & 255);
  for (const round of ['first', 'again']) {
    const storage = memoryStorage();
    const run = linkInPage(t, 'alice', 'bob', { sources: [memorySource(bytes, 'video')], caption: 'in one page' },
      { receive: storage.receive });
    const ended = await within(60000, run.ended);
    check(`${round}-transfer-completes`, ended !== 'timeout' &&
      run.texts.sender.at(-1) === 'Sent · SHA-256 verified' &&
      run.texts.receiver.at(-1) === 'Received · SHA-256 verified' &&
      storage.items.length === 1 && storage.items[0].bytes === bytes.length && storage.items[0].committed,
      show({ texts: run.texts, items: storage.items }));
    check(`${round}-transfer-texts`, show(run.texts.sender.slice(0, 3)) ===
      show(['Gathering connection details…', 'Connecting directly…', 'Connecting directly…']) &&
      run.texts.sender.includes('Checking the direct connection…'), show(run.texts));
    check(`${round}-transfer-shows-no-dialog`, dialogsSeen.length === 0, String(dialogsSeen.length));
  }
  const alice = fingerprintOf(await t.deviceCertificate('alice'));
  const bob = fingerprintOf(await t.deviceCertificate('bob'));
  check('first-contact-stored-as-mirror-images',
    (await t.deviceRecord('verified/alice/bob')) === `${alice}\n${bob}` &&
      (await t.deviceRecord('verified/bob/alice')) === `${bob}\n${alice}`,
    show([alice, bob, await t.deviceRecord('verified/alice/bob'), await t.deviceRecord('verified/bob/alice')]));

  // Channels the receiving side does not take.
  for (const [name, shape] of [
    ['second-channel', (pc) => { pc.createDataChannel('brindlecap-local-files-v1'); pc.createDataChannel('brindlecap-local-files-v1'); }],
    ['wrong-label', (pc) => pc.createDataChannel('brindlecap-chat')],
    ['unordered-channel', (pc) => pc.createDataChannel('brindlecap-local-files-v1', { ordered: false })],
  ]) {
    const raw = await rawOffer(shape);
    const texts = await receiveRawOffer(t, raw, `peer_${name.replaceAll('-', '_')}`);
    check(`${name}-refused`, texts.at(-1) === 'Unexpected data channel.', show(texts));
  }

  // Certificates.
  const short = async (ms) => RTCPeerConnection.generateCertificate({ name: 'ECDSA', namedCurve: 'P-256', expires: ms });
  {
    const old = await short(59000);
    await t.deviceRecord('certificate/carol', old);
    const now = await t.deviceCertificate('carol');
    const stored = await t.deviceRecord('certificate/carol');
    check('certificate-with-59s-left-replaced', fingerprintOf(now) !== fingerprintOf(old) &&
      fingerprintOf(stored) === fingerprintOf(now) && now.expires > Date.now() + 364 * 86400000,
      show([fingerprintOf(old), fingerprintOf(now), now.expires]));
  }
  {
    // Well over the minute, so a slow store on a loaded machine does not bring it under.
    const kept = await short(75000);
    await t.deviceRecord('certificate/dora', kept);
    const now = await t.deviceCertificate('dora');
    check('certificate-with-75s-left-reused', fingerprintOf(now) === fingerprintOf(kept), show(now.expires));
  }
  {
    const [x, y] = await Promise.all([t.deviceCertificate('erin'), t.deviceCertificate('erin')]);
    const later = await t.deviceCertificate('erin');
    check('connections-share-one-new-certificate', x === y && fingerprintOf(later) === fingerprintOf(x) &&
      fingerprintOf(await t.deviceRecord('certificate/erin')) === fingerprintOf(x));
    // Two connections of one send that start together present that one certificate.
    const certificates = [];
    const Native = window.RTCPeerConnection;
    window.RTCPeerConnection = class extends Native {
      constructor(configuration) {
        super(configuration);
        certificates.push(configuration.certificates[0]);
      }
    };
    const calls = ['u1', 'u2'].map((name) => new t.DirectConnection(name, { url: t.signalUrl(), send() {} },
      () => {}, () => {}, { sources: [memorySource(new Uint8Array(1))] }, 'frank'));
    await Promise.all(calls.map((call) => call.start()));
    for (const call of calls) call.stop();
    window.RTCPeerConnection = Native;
    check('group-connections-share-one-certificate', certificates.length === 2 && certificates[0] === certificates[1] &&
      fingerprintOf(await t.deviceRecord('certificate/frank')) === fingerprintOf(certificates[0]));
  }

  // The device check and its dialog.
  const signal = () => new AbortController().signal;
  check('first-contact-sender', (await t.verifyDevice('gus', 'hal', `${FP1}\n${FP2}`, true, signal())) === true &&
    (await t.deviceRecord('verified/gus/hal')) === `${FP1}\n${FP2}`);
  check('first-contact-receiver', (await t.verifyDevice('hal', 'gus', `${FP1}\n${FP2}`, false, signal())) === true &&
    (await t.deviceRecord('verified/hal/gus')) === `${FP2}\n${FP1}`);
  check('no-dialog-for-known-devices', dialogsSeen.length === 0);

  let seen = 0;
  {
    const verdict = t.verifyDevice('gus', 'hal', `${FP1}\n${FP3}`, true, signal());
    const dialog = await waitForDialog(dialogsSeen, ++seen);
    const buttons = dialog ? [...dialog.querySelectorAll('button')] : [];
    check('dialog-shows-both-codes', dialog && dialog.classList.contains('network-dialog') &&
      dialog.querySelector('h2').textContent === 'Device changed · hal' &&
      dialog.querySelector('p').textContent ===
        'Call hal and compare both full codes. Cancel if either differs or this transfer is unexpected.' &&
      dialog.querySelector('pre').textContent === `gus\n${FP1}\n\nhal\n${FP3}` &&
      show(buttons.map((b) => [b.textContent, b.className])) ===
        show([['Cancel', 'text-button'], ['Both codes match', 'primary-button']]) &&
      dialog.parentElement === document.body,
      dialog ? dialog.outerHTML : 'no dialog');
    const pre = dialog && dialog.querySelector('pre');
    const style = pre && getComputedStyle(pre);
    check('codes-wrap-and-can-be-selected', style && style.whiteSpace === 'pre-wrap' &&
      style.overflowWrap === 'anywhere' && style.userSelect !== 'none' && pre.scrollWidth <= pre.clientWidth + 1,
      style && `${style.whiteSpace} ${style.overflowWrap} ${style.userSelect} ${pre.scrollWidth}/${pre.clientWidth}`);
    await screenshot('device-changed-dialog');
    buttons[0]?.click();
    check('cancel-declines-and-keeps-the-record', (await verdict) === false &&
      (await t.deviceRecord('verified/gus/hal')) === `${FP1}\n${FP2}` && !dialog.isConnected);
  }
  {
    const verdict = t.verifyDevice('gus', 'hal', `${FP1}\n${FP3}`, true, signal());
    const dialog = await waitForDialog(dialogsSeen, ++seen);
    dialog.querySelector('.primary-button').click();
    check('confirm-stores-the-new-pair', (await verdict) === true &&
      (await t.deviceRecord('verified/gus/hal')) === `${FP1}\n${FP3}` && !dialog.isConnected);
  }
  {
    const verdict = t.verifyDevice('hal', 'gus', `${FP4}\n${FP2}`, false, signal());
    const dialog = await waitForDialog(dialogsSeen, ++seen);
    check('receiver-shows-the-sender-first', dialog.querySelector('h2').textContent === 'Device changed · gus' &&
      dialog.querySelector('pre').textContent === `gus\n${FP4}\n\nhal\n${FP2}`, dialog.querySelector('pre').textContent);
    // Closing it any other way than the confirming button (as Escape does) declines.
    dialog.close();
    check('closing-otherwise-declines', (await verdict) === false &&
      (await t.deviceRecord('verified/hal/gus')) === `${FP2}\n${FP1}` && !dialog.isConnected);
  }
  {
    const controller = new AbortController();
    const verdict = t.verifyDevice('gus', 'hal', `${FP1}\n${FP4}`, true, controller.signal);
    const dialog = await waitForDialog(dialogsSeen, ++seen);
    controller.abort();
    check('abort-closes-the-dialog', (await within(2000, verdict)) === false && !dialog.isConnected &&
      (await t.deviceRecord('verified/gus/hal')) === `${FP1}\n${FP3}`);
  }
  {
    const verdict = t.verifyDevice('gus', 'hal', `${FP1}\n${FP5}`, true, signal());
    const dialog = await waitForDialog(dialogsSeen, ++seen);
    await t.deviceRecord('verified/gus/hal', `${FP1}\n${FP6}`);
    dialog.querySelector('.primary-button').click();
    check('a-third-value-meanwhile-makes-confirming-false', (await verdict) === false &&
      (await t.deviceRecord('verified/gus/hal')) === `${FP1}\n${FP6}`);
  }
  {
    const controller = new AbortController();
    controller.abort();
    check('aborted-compare-and-set-writes-nothing',
      (await t.compareAndSetDevice('verified/gus/ivy', FP1, controller.signal)) === undefined &&
        (await t.deviceRecord('verified/gus/ivy')) === undefined);
    const refused = await settle(t.verifyDevice('gus', 'hal', `${FP1}\n${FP1}`, true, signal()));
    check('malformed-pair-refused', !refused.ok && refused.value.message === 'Invalid device fingerprints' &&
      (await t.deviceRecord('verified/gus/hal')) === `${FP1}\n${FP6}`, show(String(refused.value)));
  }

  // The SHA-256 in this engine: the same digest as Web Crypto, and its speed.
  {
    const data = new Uint8Array(64 * 1048576);
    let state = 0x2545f491;
    for (let i = 0; i < data.length; i += 4) {
      state ^= state << 13; state ^= state >>> 17; state ^= state << 5;
      data[i] = state; data[i + 1] = state >>> 8; data[i + 2] = state >>> 16; data[i + 3] = state >>> 24;
    }
    const expected = [...new Uint8Array(await crypto.subtle.digest('SHA-256', data))]
      .map((b) => b.toString(16).padStart(2, '0')).join('');
    let best = Infinity;
    let digest = '';
    for (let round = 0; round < 3; round++) {
      const hash = t.createSha256();
      const started = performance.now();
      for (let at = 0; at < data.length; at += 32768) hash.update(data.subarray(at, at + 32768));
      digest = hash.hex();
      best = Math.min(best, performance.now() - started);
    }
    console.log(`sha256-throughput ${(64 / (best / 1000)).toFixed(0)} MiB/s in the web view (64 MiB in 32 KiB chunks, best of 3)`);
    check('sha256-matches-web-crypto', digest === expected, `${digest} ${expected}`);
  }
});
