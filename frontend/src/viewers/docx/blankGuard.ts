// Some documents hold text the page renderer lays out as blank pages. When that happens the pane
// shows the text it read instead, so a document is never mistaken for an empty one. Whether a page
// is blank is decided by what was drawn on it (text that takes up room on the screen), whatever the
// script of its characters.

/** When the first check runs after the editor's view is ready, and how often it checks again. */
export const FIRST_CHECK_MS = 1200;
export const CHECK_EVERY_MS = 500;
/** The check after which a document still without laid-out pages is shown as text. */
export const LAST_CHECK = 6;

export type GuardInput = {
  /** The document's text, as read from the editor's document. */
  text: string;
  /** How many pages are laid out. */
  pages: number;
  /** The text drawn on the laid-out pages (text that takes up room), joined. */
  pageText: string;
  /** Which check this is, from 1. */
  check: number;
};

/** Whether to show the text instead of the pages, and whether to look again later. */
export type GuardStep = { fallback: boolean; again: boolean };

export function blankGuardStep({ text, pages, pageText, check }: GuardInput): GuardStep {
  if (!text.trim()) return { fallback: false, again: false };
  // Without pages yet, wait; past the last check the text is shown until pages with text appear.
  if (pages === 0) return { fallback: check >= LAST_CHECK, again: true };
  // Blank pages: the text is shown, and taken away again once the pages show text.
  if (!pageText.trim()) return { fallback: true, again: true };
  return { fallback: false, again: false };
}

/** The delay before a check: the first after the view is ready, the others on a steady beat. */
export const checkDelay = (check: number) => (check <= 1 ? FIRST_CHECK_MS : CHECK_EVERY_MS);

/** The text drawn under `root`: that of text whose element takes up room on the screen. */
export function drawnText(root: Node): string {
  const doc = root.ownerDocument ?? (root as Document);
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  let out = "";
  const drawn = new Map<Element, boolean>();
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.nodeValue ?? "";
    const el = n.parentElement;
    if (!text.trim() || !el) continue;
    let seen = drawn.get(el);
    if (seen === undefined) {
      seen = [...el.getClientRects()].some((r) => r.width > 0 && r.height > 0);
      drawn.set(el, seen);
    }
    if (seen) out += text;
  }
  return out;
}
