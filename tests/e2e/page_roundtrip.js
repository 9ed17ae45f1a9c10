// Runs in the page of a test build. Reports "e2e <pass|fail|skip> <name> [detail]" lines on the
// console, then "e2e done", then asks the program to exit.
(async () => {
  let failures = 0;
  const report = (status, name, detail = '') => console.log(`e2e ${status} ${name} ${detail}`);
  const check = (name, ok, detail) => {
    report(ok ? 'pass' : 'fail', name, ok ? '' : detail);
    if (!ok) failures++;
  };
  const settle = (promise) => promise.then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }));
  const within = (ms, promise) =>
    Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve('timeout'), ms))]);
  // The rejection of a command that the build does not have yet.
  const notBuilt = (reply, name) => !reply.ok && reply.value === `Command ${name} not found`;

  try {
    const page = await import(new URL('assets/index.js', location.href).href);

    const unknown = await settle(page.invoke('nope', {}));
    check('unknown-command', !unknown.ok && unknown.value === 'Command nope not found', JSON.stringify(unknown));

    const refused = await settle(page.invoke('save_session', { token: 5 }));
    if (notBuilt(refused, 'save_session')) {
      report('skip', 'argument-refusal', 'save_session is not built');
    } else {
      check(
        'argument-refusal',
        !refused.ok &&
          refused.value ===
            'invalid args `token` for command `save_session`: invalid type: integer `5`, expected a string',
        JSON.stringify(refused),
      );
    }

    // The picker is cancelled by the test's dialog script: an empty raw answer.
    const raw = await settle(page.invoke('pick_avatar', {}));
    if (notBuilt(raw, 'pick_avatar')) {
      report('skip', 'raw-answer', 'pick_avatar is not built');
    } else {
      check('raw-answer', raw.ok && raw.value instanceof ArrayBuffer && raw.value.byteLength === 0,
        `${raw.ok} ${Object.prototype.toString.call(raw.value)}`);
    }

    check('utf8-page', document.characterSet === 'UTF-8', document.characterSet);

    const meta = document.querySelector('meta[http-equiv="Content-Security-Policy"]');
    const policy = meta ? meta.content : '';
    check('policy-meta', policy.includes("default-src 'self'") && policy.includes("script-src 'self'") &&
      /img-src [^;]*http:\/\/asset\.localhost:\d+/.test(policy), policy);
    // Nothing can plug in, re-root the page's links or post a form; no source is left that
    // nothing uses.
    const directives = new Map(policy.split(';').map((d) => d.trim().split(/\s+/)).map(([n, ...s]) => [n, s]));
    const closed = ['object-src', 'base-uri', 'form-action'].filter((d) => show(directives.get(d)) !== '["\'none\'"]');
    const unused = [...directives.values()].flat().filter((s) =>
      ['ipc:', 'asset:', 'data:', 'http://ipc.localhost', 'http://asset.localhost', 'http://receipt.localhost'].includes(s));
    check('policy-closed', closed.length === 0 && unused.length === 0, `${show(closed)} ${show(unused)} ${policy}`);

    const violations = [];
    policyViolationsExpected = true;
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.blockedURI));
    const image = new Image();
    const imageDone = new Promise((resolve) => {
      image.onload = () => resolve('loaded');
      image.onerror = () => resolve('error');
    });
    image.src = 'http://127.0.0.1:9/outside.png';
    const imageResult = await within(5000, imageDone);
    check('csp-blocks-outside-image',
      imageResult === 'error' && violations.some((u) => u.startsWith('http://127.0.0.1:9')),
      `${imageResult} ${JSON.stringify(violations)}`);

    const xhr = new XMLHttpRequest();
    const xhrDone = new Promise((resolve) => {
      xhr.onload = () => resolve('loaded');
      xhr.onerror = () => resolve('error');
    });
    try {
      xhr.open('GET', 'http://127.0.0.1:9/outside');
      xhr.send();
    } catch (e) {
      // Blocked before it was sent.
    }
    const xhrResult = await within(5000, xhrDone);
    check('csp-blocks-outside-connect',
      xhrResult !== 'loaded' && violations.some((u) => u.startsWith('http://127.0.0.1:9/outside')),
      `${xhrResult} ${JSON.stringify(violations)}`);
    policyViolationsExpected = false;

    // An event from native code reaches every listener of its name, once.
    const heard = [];
    const stop = page.listen('outbound-progress', (e) => heard.push(e.payload));
    page.listen('other-event', (e) => heard.push(e.payload));
    const eventArrived = new Promise((resolve) => page.listen('outbound-progress', resolve));
    console.log('brindlecap-test-emit outbound-progress {"selectionId":"selection-1","percent":42}');
    await within(5000, eventArrived);
    stop();
    check('bridge-event', heard.length === 1 && heard[0].selectionId === 'selection-1' &&
      heard[0].percent === 42, JSON.stringify(heard));

    await page.accountsLoaded;
    const title = document.getElementById('login-title');
    check('accounts-loaded', document.documentElement.dataset.accounts === 'ready' &&
      getComputedStyle(title).color === 'rgb(187, 138, 255)', getComputedStyle(title).color);

    // The page stays where it is: no new windows, no navigation away from its origin.
    const opened = window.open(new URL('index.html', location.href).href);
    await new Promise((resolve) => setTimeout(resolve, 500));
    check('no-new-windows', opened === null || opened.closed, 'a window opened');
    const before = location.href;
    location.href = 'http://127.0.0.1:9/elsewhere';
    await new Promise((resolve) => setTimeout(resolve, 1000));
    check('no-navigation-away', location.href === before, location.href);
  } catch (error) {
    check('page-script', false, String(error && error.stack || error));
  }
  console.log('e2e done');
  console.log(`brindlecap-test-exit ${failures ? 1 : 0}`);
})();
