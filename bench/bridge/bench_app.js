// Runs in the application's own page (the real desktop layer, window and bridge): the two chunk
// commands through the page's `invoke` (the byte lane), and the same calls over the command
// channel as today's bridge makes them (base64 both ways), plus the channel with the engine's own
// base64 (atob/btoa) as the tuned form of it. Each case runs `count` calls one after another and
// reports "bench <case> <ms per call>".
(async () => {
  const page = await import(new URL('assets/index.js', location.href).href);
  const channel = await window.__brindlecapBridge;
  const pending = new Map();
  // Ids far above the page's own, whose answers the page ignores.
  let nextCall = 1e9;
  channel.replied.connect((id, kind, payload) => {
    const resolve = pending.get(id);
    if (!resolve) return;
    pending.delete(id);
    resolve([kind, payload]);
  });
  const overChannel = (name, text) =>
    new Promise((resolve) => {
      const id = nextCall++;
      pending.set(id, resolve);
      channel.invoke(name, text, id);
    });

  const { decodeBase64, encodeBase64 } = channelCodec;
  const encodeArgs = (args, encode) =>
    JSON.stringify(args, (_k, v) => (v instanceof Uint8Array ? { $bytes: encode(v) } : v));

  // The engine's own base64: a binary string in slices, then btoa; atob and a copy back.
  function encodeNative(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return btoa(text);
  }
  function decodeNative(text) {
    const binary = atob(text);
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
    return out.buffer;
  }

  const chunk = Uint8Array.from({ length: 32768 }, (_, i) => (i * 131) & 255);
  const readArgs = { selectionId: 'selection-1', offset: 0, length: 32768 };
  const writeArgs = { profile: 'bench', id: '0123456789abcdef0123456789abcdef', offset: 0, bytes: chunk };
  const expectBytes = (buffer) => {
    if (!(buffer instanceof ArrayBuffer) || buffer.byteLength !== 32768) throw new Error('bad chunk');
    return buffer;
  };
  const tinyArgs = { selectionId: 'selection-1', offset: 0, length: 1 };
  const chunk64 = Uint8Array.from({ length: 65536 }, (_, i) => (i * 131) & 255);
  const read64Args = { ...readArgs, length: 65536 };
  const write64Args = { ...writeArgs, bytes: chunk64 };
  // `count` calls under way at once, as a transfer keeps them; one run is one call.
  const inFlight = (count, call) => () => Promise.all(Array.from({ length: count }, call));
  const cases = {
    'app-lane-read-1': () => page.invoke('read_selection_chunk', tinyArgs),
    'app-channel-read-1': () => overChannel('read_selection_chunk', encodeArgs(tinyArgs)),
    'app-lane-read-32k': () => page.invoke('read_selection_chunk', readArgs).then(expectBytes),
    'app-channel-read-32k': () =>
      overChannel('read_selection_chunk', encodeArgs(readArgs)).then(([, p]) => expectBytes(decodeBase64(p))),
    'app-tuned-channel-read-32k': () =>
      overChannel('read_selection_chunk', encodeArgs(readArgs)).then(([, p]) => expectBytes(decodeNative(p))),
    'app-lane-write-32k': () => page.invoke('receive_chunk', writeArgs),
    'app-channel-write-32k': () => overChannel('receive_chunk', encodeArgs(writeArgs, encodeBase64)),
    'app-tuned-channel-write-32k': () => overChannel('receive_chunk', encodeArgs(writeArgs, encodeNative)),
    'app-lane-read-64k': () => page.invoke('read_selection_chunk', read64Args),
    'app-lane-write-64k': () => page.invoke('receive_chunk', write64Args),
    'app-lane-read-32k-x8': inFlight(8, () => page.invoke('read_selection_chunk', readArgs).then(expectBytes)),
    'app-lane-write-32k-x8': inFlight(8, () => page.invoke('receive_chunk', writeArgs)),
  };
  // Calls each case makes in one run.
  const callsOf = (name) => (name.endsWith('-x8') ? 8 : 1);

  // A refused or failed call ends the case with "bench <case> failed <error>", for the harness to
  // stop on instead of waiting for a line that never comes.
  window.benchRun = async (name, count) => {
    try {
      const run = cases[name];
      await run(); // warm
      const start = performance.now();
      for (let i = 0; i < count; i++) await run();
      console.log(`bench ${name} ${(performance.now() - start) / (count * callsOf(name))}`);
    } catch (error) {
      console.log(`bench ${name} failed ${error instanceof Error ? error.message : JSON.stringify(error)}`);
    }
  };
  console.log('bench app ready');
})().catch((error) => console.log(`bench app failed ${error && error.stack}`));
