// The mandatory update: check, download, install. A successful install ends the program, so
// this scenario reports "done" only when something failed.
runScenario(async (page) => {
  const offered = await settle(page.invoke('check_update', {}));
  if (!check('check-update', offered.ok && offered.value === E2E.version, show(offered))) return;
  const downloaded = await settle(page.invoke('download_update', { version: E2E.version }));
  if (!check('download-update', downloaded.ok && downloaded.value === null, show(downloaded)))
    return;
  console.log('e2e installing');
  const installed = await settle(page.invoke('install_update', { version: E2E.version }));
  check('install-update', false, `answered ${show(installed)} instead of ending the program`);
}, false).then((reported) => {
  if (!reported && failures) {
    console.log('e2e done');
    console.log('brindlecap-test-exit 1');
  }
});
