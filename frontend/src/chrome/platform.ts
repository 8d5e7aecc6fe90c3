// Which platform the page runs on, and shortcut hints written the way that platform writes them.

type NavigatorLike = { userAgentData?: { platform?: string }; platform?: string };

/** The browser's reported platform names a Mac (its user-agent platform hint first, then its platform text). */
export function isMacPlatform(
  nav: NavigatorLike | undefined = globalThis.navigator as NavigatorLike,
): boolean {
  const platform = nav?.userAgentData?.platform || nav?.platform || "";
  return platform.toLowerCase().includes("mac");
}

const MAC_GLYPHS: Record<string, string> = { Ctrl: "⌘", Control: "⌘", Alt: "⌥", Shift: "⇧", Esc: "esc" };

/** A shortcut hint with Mac glyphs on a Mac ("Ctrl+Shift+S" becomes "⌘+⇧+S"); elsewhere unchanged. */
export function shortcutLabel(text: string, mac: boolean = isMacPlatform()): string {
  if (!mac) return text;
  return text.replace(/\b(Ctrl|Control|Alt|Shift|Esc)\b/g, (word) => MAC_GLYPHS[word]);
}
