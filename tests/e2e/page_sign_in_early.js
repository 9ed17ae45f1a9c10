// The sign-in form before and after the accounts module owns it, in the real web view: nothing a
// person does early submits it, and the window refuses a submission that gets through anyway.
// This runs as soon as the document is ready, while the accounts module is still loading.
const form = $('account-form');
const buttons = [...form.querySelectorAll('button')];

if (location.href.includes('?')) {
  // A submission went through: the page was loaded again with the form's fields in its URL.
  check('form-stays-off-the-url', false, location.href);
  console.log('e2e done');
  console.log('brindlecap-test-exit 1');
} else {
  window.addEventListener('pagehide', () => check('page-stays', false, 'the page was left'));
  // The page's requests to the service (there is none here): a sign-in would ask for `login`.
  const asked = [];
  const realFetch = window.fetch;
  window.fetch = function (input, init) {
    asked.push(String(typeof input === 'string' ? input : input.url));
    return realFetch.call(this, input, init);
  };

  const early = document.documentElement.dataset.accounts !== 'ready';
  check('accounts-still-loading', early, 'the accounts module was ready before the page script ran');
  // As the markup has them: no script has touched them yet.
  check('buttons-off-before-ready', buttons.length === 2 && buttons.every((button) => button.disabled),
    show(buttons.map((button) => button.disabled)));
  typeInto($('username'), 'early_user');
  typeInto($('password'), 'an early password 123');
  // What Enter in a field does once the form may submit; before its owner is there the page
  // cancels it (this listener comes after the page's own).
  const prevented = [];
  form.addEventListener('submit', (event) => prevented.push(event.defaultPrevented));
  form.requestSubmit();
  check('early-submit-cancelled', show(prevented) === '[true]', show(prevented));

  runScenario(async (page) => {
    await page.accountsLoaded;
    // The session restore ends with the form live (it finds no saved session here).
    await waitFor(() => buttons.every((button) => !button.disabled), 20000);
    check('buttons-on-once-ready', buttons.every((button) => !button.disabled) &&
      document.documentElement.dataset.accounts === 'ready', show(buttons.map((button) => button.disabled)));
    check('early-submit-signed-nothing-in', !asked.some((url) => url.endsWith('/v1/login')) &&
      $('auth-feedback').textContent !== 'Signing in…', show(asked));

    // A submission that passes by every handler of the page (the form's own submit()) is refused
    // by the page's policy (form-action 'none'), and the window would refuse it after that: the
    // page stays, and its URL never holds the fields.
    typeInto($('username'), 'late_user');
    typeInto($('password'), 'a late password 12345');
    const refusals = [];
    policyViolationsExpected = true;
    const onViolation = (event) => refusals.push(event.violatedDirective);
    document.addEventListener('securitypolicyviolation', onViolation);
    HTMLFormElement.prototype.submit.call(form);
    // Nothing signals a refused navigation to the page; an accepted one leaves it within moments.
    await sleep(3000);
    document.removeEventListener('securitypolicyviolation', onViolation);
    policyViolationsExpected = false;
    check('policy-refuses-submission', refusals.includes('form-action'), show(refusals));
    check('native-submission-refused', !location.href.includes('?') && $('username').value === 'late_user', location.href);
  });
}
