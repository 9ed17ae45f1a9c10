// Shared part of every page-side test script. Reports "e2e <pass|fail|skip> <name> [detail]"
// lines on the console; the harness reads them from the program's standard output.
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
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const show = (value) => {
  if (value instanceof ArrayBuffer) return `ArrayBuffer(${value.byteLength})`;
  try {
    return JSON.stringify(value);
  } catch (e) {
    return String(value);
  }
};
const $ = (id) => document.getElementById(id);

// Whatever the page's content-security policy refuses is a fault, unless a scenario provokes a
// refusal on purpose (and then checks it itself).
let policyViolationsExpected = false;
document.addEventListener('securitypolicyviolation', (e) => {
  if (!policyViolationsExpected)
    check('content-security-policy', false, `${e.violatedDirective} refused ${e.blockedURI}`);
});

// Waits until `predicate()` is truthy (checked every 50 ms); answers its value, or false after
// `ms`.
async function waitFor(predicate, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    let value;
    try {
      value = predicate();
    } catch (e) {
      value = false;
    }
    if (value) return value;
    if (Date.now() > end) return false;
    await sleep(50);
  }
}

// Saves a picture of the window as build/screenshots/<name>.png once the page has painted.
async function screenshot(name) {
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  await sleep(250);
  console.log(`brindlecap-test-screenshot ${name}`);
  await sleep(400);
}

// Types into a field as a person would: the value, then the input and change events.
function typeInto(field, text) {
  field.focus();
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  field.dispatchEvent(new Event('change', { bubbles: true }));
}

// The accounts module, the same instance the page runs.
const accountsModule = () => import(new URL('assets/accounts.js', location.href).href);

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
