// A first sign-in through the form of a fresh instance, as soon as the form takes it.
runScenario(async () => {
  const signedIn = await signInWithForm(E2E.username, E2E.password, false);
  check('first-sign-in', signedIn, $('auth-feedback').textContent);
});
