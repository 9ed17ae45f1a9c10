// The owner approves a pending access request in the admin panel.
runScenario(async (page) => {
  watchPageRequests();
  await page.accountsLoaded;
  const entered = await signInWithForm(E2E.username, E2E.password, false);
  check('owner-signed-in', entered, $('auth-feedback').textContent);
  const admin = $('open-admin');
  check('admin-button-shown', !admin.hidden);
  const badge = await waitFor(() => admin.classList.contains('has-requests'));
  check('admin-badge', badge && admin.title === 'Admin panel · Access requests pending' &&
    admin.getAttribute('aria-label') === 'Admin panel · Access requests pending', admin.title);

  admin.click();
  check('admin-screen-shown', !$('admin-screen').hidden && $('welcome').hidden);
  check('admin-button-active', $('app-shell').dataset.screen === 'admin-screen');
  const listed = await waitFor(() => memberRow('admin-pending', E2E.newcomer));
  check('pending-listed', !!listed);
  const pending = memberRow('admin-pending', E2E.newcomer);
  check('pending-actions', pending && [...pending.querySelectorAll('button')].map((b) => b.textContent).join() === 'Approve,Ban',
    pending && pending.textContent);
  const own = memberRow('admin-members', E2E.username);
  check('own-row', own && own.querySelector('strong').textContent === `${E2E.username} · Owner` &&
    own.querySelectorAll('button').length === 0, own && own.textContent);
  check('banned-empty', $('admin-banned').children.length === 0);

  // A failed reload of the account list says so; reopening the panel tries again, and once that
  // worked the failure is no longer shown.
  const refreshFailed = 'Could not refresh the account list. Reopen the panel to retry.';
  pageRequests.fail.set('admin', 400);
  admin.click();
  check('admin-refresh-failure-shown', await waitFor(() => $('admin-feedback').textContent === refreshFailed),
    $('admin-feedback').textContent);
  const adminBefore = answeredCount('admin');
  admin.click();
  await waitFor(() => answeredCount('admin') > adminBefore && !!memberRow('admin-pending', E2E.newcomer));
  await sleep(100);
  check('admin-reopen-clears-refresh-failure', $('admin-feedback').textContent === '', $('admin-feedback').textContent);
  await screenshot('admin-panel');

  // Cancelling the confirmation sends nothing.
  rowButton(pending, 'Approve').click();
  check('approval-title', await waitFor(() => $('approval-title').textContent === `Approve ${E2E.newcomer}?`),
    $('approval-title').textContent);
  check('approval-info', $('approval-info').textContent === 'This applies across Brindlecap.');
  await screenshot('admin-approval');
  await answerApproval('cancel');
  await sleep(500);
  check('cancel-sends-nothing', !!memberRow('admin-pending', E2E.newcomer) && $('admin-feedback').textContent === '');

  rowButton(memberRow('admin-pending', E2E.newcomer), 'Approve').click();
  await answerApproval('confirm');
  check('account-updated', await waitFor(() => $('admin-feedback').textContent === 'Account updated.'),
    $('admin-feedback').textContent);
  const moved = await waitFor(() => memberRow('admin-members', E2E.newcomer));
  check('approved-is-member', !!moved && $('admin-pending').children.length === 0);
  const member = memberRow('admin-members', E2E.newcomer);
  check('member-actions', member && [...member.querySelectorAll('button')].map((b) => b.textContent).join() === 'Promote,Ban',
    member && member.textContent);
  check('badge-off', await waitFor(() => !admin.classList.contains('has-requests') && admin.title === 'Admin panel'));
  await screenshot('admin-panel-approved');

  $('account-action').click();
  check('signed-out', await waitFor(() => $('auth-feedback').textContent === 'Signed out'), $('auth-feedback').textContent);
  check('signed-out-layout', !$('login-screen').hidden && $('app-shell').hidden && document.title === 'Brindlecap');
});
