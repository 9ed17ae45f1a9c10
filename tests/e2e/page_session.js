// Sign-in against the service, activation with the token, and the saved session.
runScenario(async (page) => {
  // The page's own start (update check, session restore) first.
  await page.accountsLoaded;
  const token = await signIn(E2E.username, E2E.password);
  check('signed-in', /^[0-9a-fA-F]{64}$/.test(token), token.length);

  const activated = await settle(page.invoke('activate_profile', { token }));
  check('activate-answers-user', activated.ok && activated.value === E2E.username, show(activated));

  // Unknown to the service, or not of the token's form at all.
  const refused = [['unknown', 'ab'.repeat(32)], ['short', token.slice(1)], ['long', `${token}0`],
    ['not-hex', `${token.slice(1)}g`]];
  for (const [what, wrongToken] of refused) {
    const wrong = await settle(page.invoke('activate_profile', { token: wrongToken }));
    check(`activate-refuses-${what}-token`,
      !wrong.ok && wrong.value === 'Could not verify the Brindlecap session.', show(wrong));
  }
  // After a refusal no profile is active.
  const storage = await settle(page.invoke('pick_source_files', {}));
  check('no-profile-after-refusal',
    !storage.ok && storage.value === 'Could not access Brindlecap storage.', show(storage));

  const again = await settle(page.invoke('activate_profile', { token }));
  check('activate-again', again.ok && again.value === E2E.username, show(again));

  if (!E2E.keyring) {
    report('skip', 'session-round-trip', 'no session bus with a keyring');
    return;
  }
  const saved = await settle(page.invoke('save_session', { token }));
  check('save-session', saved.ok && saved.value === null, show(saved));
  const loaded = await settle(page.invoke('load_session', {}));
  check('load-session', loaded.ok && loaded.value === token, show(loaded));
  const cleared = await settle(page.invoke('clear_session', {}));
  check('clear-session', cleared.ok && cleared.value === null, show(cleared));
  const gone = await settle(page.invoke('load_session', {}));
  check('load-after-clear', gone.ok && gone.value === null, show(gone));
});
