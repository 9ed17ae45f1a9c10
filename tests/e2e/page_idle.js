// Runs in the page of a test build and does nothing: the program stays up for the test.
console.log('e2e idle');
