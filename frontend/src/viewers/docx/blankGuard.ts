// Some documents hold text the page renderer lays out as blank pages. When that happens the pane
// shows the text it read instead, so a document is never mistaken for an empty one.

/** When the first check runs after the editor's view is ready, and how often it checks again. */
export const FIRST_CHECK_MS = 1200;
export const CHECK_EVERY_MS = 500;
/** The check after which a document still without laid-out pages is shown as text. */
export const LAST_CHECK = 6;

const CJK = /[\u3400-\u9fff\uf900-\ufaff]/;

export type GuardInput = {
  /** The document's text, as read from the editor's document. */
  text: string;
  /** How many pages are laid out. */
  pages: number;
  /** The text of the laid-out pages, joined. */
  pageText: string;
  /** Which check this is, from 1. */
  check: number;
};

/** Whether to show the text instead of the pages, and whether to look again later. */
export type GuardStep = { fallback: boolean; again: boolean };

export function blankGuardStep({ text, pages, pageText, check }: GuardInput): GuardStep {
  if (!text.trim()) return { fallback: false, again: false };
  // Han text is shown as text from the first check, whatever the pages show.
  if (CJK.test(text)) return { fallback: true, again: false };
  // Without pages yet, wait; past the last check the text is shown until pages with text appear.
  if (pages === 0) return { fallback: check >= LAST_CHECK, again: true };
  // Blank pages: the text is shown, and taken away again once the pages show text.
  if (!pageText.trim()) return { fallback: true, again: true };
  return { fallback: false, again: false };
}

/** The delay before a check: the first after the view is ready, the others on a steady beat. */
export const checkDelay = (check: number) => (check <= 1 ? FIRST_CHECK_MS : CHECK_EVERY_MS);
