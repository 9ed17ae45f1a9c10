// Runs in the page of a test build: closes the window, opens it again from the tray menu, clicks
// an unknown item, then quits from the tray. The page itself goes on running throughout.
(async () => {
  const step = (line) =>
    new Promise((resolve) => setTimeout(() => { console.log(line); resolve(); }, 500));
  await step('brindlecap-test-close main');
  await step('brindlecap-test-tray show');
  await step('brindlecap-test-tray elsewhere');
  await step('brindlecap-test-tray quit');
})();
