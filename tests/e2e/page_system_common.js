// Shared part of the whole-system page scripts, after page_common.js. The test puts
// `const E2E = {...}` (its settings) in front and a scenario after it; the scenario reports, then
// "e2e done", then asks the program to exit.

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
