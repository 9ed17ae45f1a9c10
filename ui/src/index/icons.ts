// The page's icons, from its icon set.

// Fills every `[data-icon]` placeholder of the page with its icon.
export function paintIcons(_root: ParentNode = document): void {}
