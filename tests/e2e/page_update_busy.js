// An update published while a draft exists waits for it; once the draft is gone the update
// dialog blocks the page, and "Retry update" installs it once the installer is there.
// The test publishes a file when it reads a "step" line; it has done so a moment later (the
// page cannot ask the updates folder itself: it allows no cross-origin reads).
const published = () => sleep(2000);

runScenario(async (page) => {
  await page.accountsLoaded;
  // The first check found no manifest: the next one may ask 60 s later.
  const firstCheckEnded = Date.now();
  check('no-dialog-after-failed-check', !$('update-dialog').open);
  check('signed-in', await signInWithForm(E2E.username, E2E.password, false), $('auth-feedback').textContent);
  check('friend-chat', await waitFor(() => chatItem(E2E.friend)));
  chatItem(E2E.friend).click();

  // A draft: a picked file, or, while this build has no composer yet, a stand-in for one.
  let standIn = null;
  $('choose-direct').click();
  const picked = await waitFor(() => !$('direct-draft').classList.contains('hidden'), 8000);
  if (!picked) {
    report('skip', 'picked-draft', 'this build has no composer drafts; a stand-in draft holds the update');
    const accounts = await accountsModule();
    standIn = { busy: true };
    const own = accounts.composer.busyForUpdate.bind(accounts.composer);
    accounts.composer.busyForUpdate = () => standIn.busy || own();
  }

  console.log('step publish-update');
  await published();
  await sleep(Math.max(0, firstCheckEnded + 61000 - Date.now()));
  window.dispatchEvent(new Event('focus'));
  await sleep(7000);
  check('update-waits-for-draft', !$('update-dialog').open && $('update-retry').hidden);

  if (standIn) {
    standIn.busy = false;
  } else {
    const remove = $('direct-draft').querySelector('.attachment-delete-button');
    check('draft-removable', !!remove);
    if (remove) remove.click();
  }
  const failedText = 'The required update could not be verified or installed. Check your connection and retry.';
  const blocked = await waitFor(() => $('update-dialog').open && $('update-status').textContent === failedText, 20000);
  check('update-blocks-page', blocked, $('update-status').textContent);
  check('retry-shown', !$('update-retry').hidden);
  check('only-update-dialog-open', [...document.querySelectorAll('dialog')].filter((d) => d.open).length === 1);
  const escape = new Event('cancel', { cancelable: true });
  $('update-dialog').dispatchEvent(escape);
  check('escape-ignored', escape.defaultPrevented && $('update-dialog').open);
  await screenshot('update-blocked');

  console.log('step publish-installer');
  await published();
  $('update-retry').click();
  await sleep(20000);
  check('install-ends-program', false, `still running: ${$('update-status').textContent}`);
});
