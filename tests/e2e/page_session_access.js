// One step of a newcomer's path through the sign-in form, chosen by E2E.step: ask for access,
// sign in once approved (remembered), find the session restored at the next start, and find it
// restored once the service comes back after being down at start.
runScenario(async (page) => {
  await page.accountsLoaded;
  const feedback = $('auth-feedback');
  const form = $('account-form');

  if (E2E.step === 'request') {
    check('remember-checked-at-load', $('remember').checked === true);
    check('environment-label', $('environment-label').textContent === E2E.serviceHost.split(':')[0],
      $('environment-label').textContent);
    check('form-enabled-without-saved-session',
      [...form.querySelectorAll('button')].every((button) => !button.disabled) && feedback.textContent === '',
      feedback.textContent);
    await screenshot('sign-in');

    // The form's own constraints come first: a name outside the pattern sends nothing.
    typeInto($('username'), 'no-hyphens');
    typeInto($('password'), E2E.password);
    form.requestSubmit(form.querySelector('button[value="register"]'));
    check('name-constraint', !form.checkValidity() && feedback.textContent === '', feedback.textContent);

    typeInto($('username'), E2E.typedName);
    $('remember').checked = false;
    form.requestSubmit(form.querySelector('button[value="register"]'));
    check('requesting-access', feedback.textContent === 'Requesting access…', feedback.textContent);
    const sent = await waitFor(() => feedback.textContent === 'Request sent. Sign in once an admin approves you.');
    check('request-sent', sent, feedback.textContent);
    check('form-reset-after-request',
      $('username').value === '' && $('password').value === '' && $('remember').checked === true);
    await screenshot('sign-in-request-sent');

    // Not approved yet: the service refuses the sign-in.
    typeInto($('username'), E2E.username);
    typeInto($('password'), E2E.password);
    form.requestSubmit(form.querySelector('button[value="login"]'));
    check('signing-in', feedback.textContent === 'Signing in…', feedback.textContent);
    const refused = await waitFor(() => feedback.textContent === 'Check your username, password and account approval.');
    check('unapproved-refused', refused, feedback.textContent);
    check('still-signed-out', !$('login-screen').hidden && $('app-shell').hidden);
    return;
  }

  if (E2E.step === 'sign-in') {
    const entered = await signInWithForm(E2E.typedName, E2E.password, true);
    check('signed-in-with-form', entered, feedback.textContent);
    check('identity', $('identity').textContent === E2E.username, $('identity').textContent);
    check('title', document.title === `Brindlecap · ${E2E.username}`, document.title);
    check('no-admin-button', $('open-admin').hidden);
    check('welcome-shown', !$('welcome').hidden && $('live-chat').hidden);
    const online = await waitFor(() => $('presence').textContent === 'Online' && $('presence').dataset.live === 'true');
    check('presence-online', online, $('presence').textContent);
    const saved = await settle(page.invoke('load_session', {}));
    check('token-saved', saved.ok && typeof saved.value === 'string' && saved.value.length === 64, show(saved));
    return;
  }

  if (E2E.step === 'restored') {
    const restored = await waitFor(() => !$('app-shell').hidden, 20000);
    check('restored-without-form', restored && $('login-screen').hidden, feedback.textContent);
    check('restored-identity', $('identity').textContent === E2E.username, $('identity').textContent);
    const online = await waitFor(() => $('presence').textContent === 'Online');
    check('restored-online', online, $('presence').textContent);
    return;
  }

  if (E2E.step === 'reconnecting') {
    const waiting = await waitFor(() => feedback.textContent === 'Reconnecting to your saved account…', 20000);
    check('reconnecting-while-down', waiting, feedback.textContent);
    check('form-enabled-while-waiting', !form.querySelector('button').disabled);
    await screenshot('sign-in-reconnecting');
    // The test starts the service again now; a later attempt gets through.
    console.log('step start-service');
    const restored = await waitFor(() => !$('app-shell').hidden, 45000);
    check('restored-once-back', restored, feedback.textContent);
    const online = await waitFor(() => $('presence').textContent === 'Online');
    check('online-once-back', online, $('presence').textContent);
  }
});
