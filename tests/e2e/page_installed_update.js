// The installed release's page, one step per start, chosen by E2E.step: sign in and keep a
// received file and a quota ("first-run"); find a tampered update refused ("tampered"); after
// the update, find the session, the file and the quota in the new version ("updated").
const updateFailed = 'The required update could not be verified or installed. Check your connection and retry.';

runScenario(async (page) => {
  const profile = E2E.username;

  // While an update is under way the accounts module's set-up does not end: the steps of the
  // update do not wait for it.
  if (E2E.step === 'first-run') {
    await page.accountsLoaded;
    check('no-update-yet', !$('update-dialog').open);
    check('signed-in', await signInWithForm(E2E.username, E2E.password, true), $('auth-feedback').textContent);
    const saved = await settle(page.invoke('load_session', {}));
    check('session-saved', saved.ok && typeof saved.value === 'string' && saved.value.length === 64, show(saved));
    const bytes = new TextEncoder().encode(E2E.fileText);
    const id = await page.invoke('receive_begin',
      { profile, peer: E2E.peer, sizeBytes: bytes.length, kind: 'file', caption: E2E.caption });
    await page.invoke('receive_chunk', { profile, id, offset: 0, bytes });
    const finished = await settle(page.invoke('receive_finish', { profile, id }));
    check('file-stored', finished.ok, show(finished));
    const quota = await settle(page.invoke('set_storage_quota', { profile, quotaBytes: E2E.quotaBytes, autoDelete: false }));
    check('quota-set', quota.ok, show(quota));
    await screenshot('installed-signed-in');
    return;
  }

  if (E2E.step === 'tampered') {
    const refused = await waitFor(() => $('update-dialog').open && $('update-status').textContent === updateFailed &&
      !$('update-retry').hidden, 60000);
    check('tampered-refused', refused, $('update-status').textContent);
    check('page-blocked', $('app-shell').hidden);
    await screenshot('installed-update-refused');
    return;
  }

  if (E2E.step === 'updated') {
    await page.accountsLoaded;
    const restored = await waitFor(() => !$('app-shell').hidden, 30000);
    check('session-restored', restored && $('identity').textContent === E2E.username, $('identity').textContent);
    check('no-update-offered', !$('update-dialog').open);
    const files = await settle(page.invoke('received_files', { profile, peer: E2E.peer }));
    check('file-kept', files.ok && files.value.length === 1 && files.value[0].caption === E2E.caption &&
      files.value[0].sizeBytes === E2E.fileText.length, show(files));
    const summary = await settle(page.invoke('storage_summary', { profile }));
    check('quota-kept', summary.ok && summary.value.quotaBytes === E2E.quotaBytes, show(summary));
    await screenshot('updated-signed-in');
  }
});
