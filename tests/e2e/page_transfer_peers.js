// One of two real instances in the test's private network: signs in, opens the service's
// signalling socket and sends or receives bundles over direct connections, as E2E.role says.
//
// Sender (E2E.sends): each send is {files: [indexes of the picked files], caption, expect: the
// last text, dialog: null | "wait" (shows, then closes by itself) | "confirm", renew: replace
// this account's certificate record first}. Receiver (E2E.offers): one action per incoming
// offer: "accept", "cancel" or "confirm" (the dialog's buttons), or "ignore" (no answer at all).
// The receiver ends once the sender has gone offline.

const dialogsSeen = watchDeviceDialogs();

const fingerprintOf = (certificate) =>
  certificate.getFingerprints().find((f) => f.algorithm === 'sha-256').value.toUpperCase();

// The socket of this page's session, its presence and its relayed frames.
function openSocket(t, token) {
  const socket = new WebSocket(t.signalUrl());
  const state = { socket, online: new Set(), seen: new Set(), handlers: [], closed: false };
  socket.addEventListener('open', () => socket.send(JSON.stringify({ type: 'auth', token })));
  socket.addEventListener('close', () => (state.closed = true));
  socket.addEventListener('message', (event) => {
    const frame = JSON.parse(event.data);
    if (frame.type === 'presence' && Array.isArray(frame.online)) {
      state.online = new Set(frame.online);
      for (const name of frame.online) state.seen.add(name);
    }
    for (const handler of state.handlers) handler(frame);
  });
  return state;
}

// One connection's texts, progress and end.
function watch() {
  const call = { texts: [], progress: [], completed: null, ended: false };
  call.end = new Promise((resolve) => {
    call.finish = () => {
      call.ended = true;
      resolve();
    };
  });
  return call;
}

function reportDevices(own, record) {
  console.log(`transfer-device ${E2E.username} own=${own} record=${String(record).replace('\n', ',')}`);
}

async function sender(page, t, profile, link) {
  const records = await page.invoke('pick_source_files', {});
  if (!check('picked', Array.isArray(records) && records.length === E2E.files, show(records))) return;
  const sources = [];
  for (const record of records) {
    const size = await page.invoke('prepare_outbound', { selectionId: record.selectionId, compact: false });
    sources.push(t.transferSource(record.selectionId, size, record.kind));
  }
  check('prepared', sources.every((s, i) => s.sizeBytes === records[i].sizeBytes),
    show(records.map((r, i) => [r.displayLabel, r.kind, r.sizeBytes, sources[i].sizeBytes])));
  if (!check('peer-online', await waitFor(() => link.online.has(E2E.peer), 60000), show([...link.online]))) return;

  let current = null;
  link.handlers.push((frame) => {
    if (frame.type === 'answer' && frame.from === E2E.peer && current) current.answer(frame.sdp);
  });
  for (const [n, plan] of E2E.sends.entries()) {
    const name = `send-${n + 1}`;
    if (plan.renew) {
      const fresh = await RTCPeerConnection.generateCertificate({ name: 'ECDSA', namedCurve: 'P-256', expires: 86400000 });
      await t.deviceRecord(`certificate/${profile}`, fresh);
      check(`${name}-certificate-replaced`, fingerprintOf(await t.deviceCertificate(profile)) === fingerprintOf(fresh));
    }
    const recordKey = `verified/${profile}/${E2E.peer}`;
    const recordBefore = await t.deviceRecord(recordKey);
    const dialogsBefore = dialogsSeen.length;
    const watched = watch();
    const started = Date.now();
    let offered = 0;
    current = new t.DirectConnection(E2E.peer, link.socket, (text) => {
      watched.texts.push(text);
      if (text === 'Connecting directly…' && !offered) offered = Date.now();
    }, watched.finish, {
      sources: plan.files.map((i) => sources[i]),
      caption: plan.caption,
      progress: (done, total) => watched.progress.push([done, total]),
      completed: (kind) => (watched.completed = kind),
    }, profile);
    current.start();
    if (plan.dialog) {
      const dialog = await waitForDialog(dialogsSeen, dialogsBefore + 1, 60000);
      check(`${name}-dialog-shows`, dialog && dialog.querySelector('h2').textContent === `Device changed · ${E2E.peer}`,
        dialog ? dialog.textContent : 'no dialog');
      if (dialog) await screenshot(`device-changed-${E2E.username}`);
      if (dialog && plan.dialog === 'confirm') dialog.querySelector('.primary-button').click();
      if (dialog && plan.dialog === 'wait') {
        await within(60000, watched.end);
        check(`${name}-dialog-closes-with-the-connection`, !dialog.open && (await waitFor(() => !dialog.isConnected, 2000)));
      }
    }
    const ended = await within(plan.limit || 240000, watched.end);
    const seconds = ((Date.now() - started) / 1000).toFixed(1);
    console.log(`transfer-time ${name} ${seconds} s, ${show(watched.texts)}`);
    check(`${name}-ends`, ended !== 'timeout' && watched.texts.at(-1) === plan.expect, show(watched.texts));
    if (!plan.dialog)
      check(`${name}-shows-no-dialog`, dialogsSeen.length === dialogsBefore, String(dialogsSeen.length - dialogsBefore));
    const recordAfter = await t.deviceRecord(recordKey);
    const own = fingerprintOf(await t.deviceCertificate(profile));
    if (plan.dialog === 'wait')
      check(`${name}-keeps-the-old-record`, recordAfter === recordBefore, show([recordBefore, recordAfter]));
    if (plan.dialog === 'confirm')
      check(`${name}-stores-the-new-pair`, recordAfter !== recordBefore &&
        recordAfter.split('\n')[0] === own && recordAfter.split('\n')[1] === recordBefore.split('\n')[1],
        show([recordBefore, recordAfter, own]));
    if (plan.expect === 'Sent · SHA-256 verified') {
      const total = plan.files.reduce((sum, i) => sum + sources[i].sizeBytes, 0);
      const reports = watched.progress;
      check(`${name}-progress`, watched.completed === 'sent' && show(reports[0]) === show([0, total]) &&
        show(reports.at(-1)) === show([total, total]) && reports.every(([, all]) => all === total),
        show([reports.length, reports[0], reports.at(-1)]));
    }
    if (plan.expect === 'Direct connection timed out.') {
      const waited = (Date.now() - offered) / 1000;
      check(`${name}-waited-for-the-answer`, offered && waited >= 59.5 && waited < 70, String(waited));
    }
    current = null;
    // The receiver's side ends when the channel closes; give it a moment.
    await sleep(1000);
  }
  reportDevices(fingerprintOf(await t.deviceCertificate(profile)), await t.deviceRecord(`verified/${profile}/${E2E.peer}`));
  for (const record of records) await page.invoke('release_outbound', { selectionId: record.selectionId });
}

async function receiver(page, t, profile, link) {
  const calls = [];
  let offers = 0;
  link.handlers.push((frame) => {
    if (frame.type !== 'offer' || frame.from !== E2E.peer) return;
    const n = ++offers;
    const action = E2E.offers[n - 1] || 'ignore';
    console.log(`transfer-offer ${n} ${action}`);
    if (action === 'ignore') return;
    const watched = watch();
    watched.action = action;
    watched.dialogsBefore = dialogsSeen.length;
    watched.recordBefore = t.deviceRecord(`verified/${profile}/${E2E.peer}`);
    calls.push(watched);
    const groupId = typeof frame.groupId === 'string' ? frame.groupId : null;
    const ended = () => {
      watched.dialogsAfter = dialogsSeen.length;
      watched.finish();
    };
    const call = new t.DirectConnection(frame.from, link.socket, (text) => watched.texts.push(text), ended, {
      receive: (request) => t.openReceiveSink(profile, request, frame.from, groupId),
      progress: (done, total) => watched.progress.push([done, total]),
      completed: (kind) => (watched.completed = kind),
    }, profile);
    call.start(frame.sdp);
    if (action === 'cancel' || action === 'confirm') {
      void (async () => {
        const dialog = await waitForDialog(dialogsSeen, watched.dialogsBefore + 1, 60000);
        check(`offer-${n}-dialog-shows`, dialog && dialog.querySelector('h2').textContent === `Device changed · ${E2E.peer}` &&
          dialog.querySelector('pre').textContent.startsWith(`${E2E.peer}\n`), dialog ? dialog.textContent : 'no dialog');
        if (!dialog) return;
        await screenshot(`device-changed-${E2E.username}`);
        dialog.querySelector(action === 'cancel' ? '.text-button' : '.primary-button').click();
      })();
    }
  });

  check('peer-online', await waitFor(() => link.online.has(E2E.peer), 120000), show([...link.online]));
  // The sender's page leaves once it is done.
  await waitFor(() => link.seen.has(E2E.peer) && !link.online.has(E2E.peer), E2E.limitMs || 280000);
  await waitFor(() => calls.every((c) => c.ended), 15000);
  check('offers', offers === E2E.offers.length, String(offers));
  const expected = { accept: 'Received · SHA-256 verified', confirm: 'Received · SHA-256 verified', cancel: 'Connection declined.' };
  for (const [i, watched] of calls.entries()) {
    const name = `offer-${i + 1}`;
    check(`${name}-ends`, watched.ended && watched.texts.at(-1) === expected[watched.action], show(watched.texts));
    if (watched.action === 'accept')
      check(`${name}-shows-no-dialog`, watched.dialogsAfter === watched.dialogsBefore);
    const before = await watched.recordBefore;
    const after = calls[i + 1] ? await calls[i + 1].recordBefore : await t.deviceRecord(`verified/${profile}/${E2E.peer}`);
    if (watched.action === 'cancel') check(`${name}-keeps-the-old-record`, after === before, show([before, after]));
    if (watched.action === 'confirm')
      check(`${name}-stores-the-new-pair`, after !== before && after.split('\n')[0] === before.split('\n')[0],
        show([before, after]));
    if (watched.texts.at(-1) === 'Received · SHA-256 verified')
      check(`${name}-completed`, watched.completed === 'received' && watched.progress.length >= 2);
  }
  const items = await page.invoke('received_files', { profile, peer: E2E.peer });
  check('received-items', Array.isArray(items) && items.length === E2E.items, show(items && items.length));
  console.log(`transfer-items ${show(items.map((item) => [item.kind, item.sizeBytes, item.caption]))}`);
  reportDevices(fingerprintOf(await t.deviceCertificate(profile)), await t.deviceRecord(`verified/${profile}/${E2E.peer}`));
}

runScenario(async (page) => {
  await page.accountsLoaded;
  const t = await accountsModule();
  const token = await signIn(E2E.username, E2E.password);
  const profile = await page.invoke('activate_profile', { token });
  if (!check('activated', profile === E2E.username, show(profile))) return;
  const link = openSocket(t, token);
  if (E2E.role === 'sender') await sender(page, t, profile, link);
  else await receiver(page, t, profile, link);
  check('socket-stayed-open', !link.closed);
});
