// The mandatory-update loop.

// Sets the loop up and answers when its forced first pass ends.
export async function setupUpdateLoop(): Promise<void> {}

export async function checkForUpdate(_forced = false): Promise<void> {}
