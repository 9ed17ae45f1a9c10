// An update published before the start: the page's own first check installs it at once, and the
// installation ends the program. If this script runs before that, it sees the blocking dialog.
runScenario(async () => {
  const text = `Updating Brindlecap to ${E2E.version}. The app will restart automatically.`;
  const shown = await waitFor(() => $('update-dialog').open && $('update-status').textContent === text, 20000);
  check('update-dialog-shows-version', shown, $('update-status').textContent);
  await sleep(20000);
  check('install-ends-program', false, 'the program is still running');
});
