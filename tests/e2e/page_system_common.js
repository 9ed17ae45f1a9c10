// Shared part of the whole-system page scripts. The test puts `const E2E = {...}` (its settings)
// in front of this text and a scenario after it. Reports "e2e <pass|fail|skip> <name> [detail]"
// lines on the console, then "e2e done", then asks the program to exit.
let failures = 0;
const report = (status, name, detail = '') => console.log(`e2e ${status} ${name} ${detail}`);
const check = (name, ok, detail) => {
  report(ok ? 'pass' : 'fail', name, ok ? '' : detail);
  if (!ok) failures++;
  return ok;
};
const settle = (promise) =>
  promise.then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }));
const within = (ms, promise) =>
  Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve('timeout'), ms))]);
const show = (value) => {
  if (value instanceof ArrayBuffer) return `ArrayBuffer(${value.byteLength})`;
  try {
    return JSON.stringify(value);
  } catch (e) {
    return String(value);
  }
};

// Signs in with the service as the page does: a JSON POST from the page's origin.
async function signIn(username, password) {
  const response = await fetch(`https://${E2E.serviceHost}/v1/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password }),
    cache: 'no-store',
  });
  const body = await response.json();
  if (response.status !== 200 || typeof body.token !== 'string')
    throw new Error(`sign-in answered ${response.status} ${JSON.stringify(body)}`);
  return body.token;
}

// Runs `scenario(page)` with the page's own module, then reports the end; `finish` false leaves
// ending the program to the scenario. Answers whether the end was reported.
async function runScenario(scenario, finish = true) {
  try {
    const page = await import(new URL('assets/index.js', location.href).href);
    await scenario(page);
  } catch (error) {
    check('page-script', false, String((error && error.stack) || show(error)));
    finish = true;
  }
  if (finish) {
    console.log('e2e done');
    console.log(`brindlecap-test-exit ${failures ? 1 : 0}`);
  }
  return finish;
}
