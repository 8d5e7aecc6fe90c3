// Search marks on a page's text layer. Each span of the layer holds one text item; a span with matches
// is rebuilt from its item's text, split around the pieces, and every piece carries the index of its
// match so all pieces of the active match light up together.

import { ACTIVE_MATCH_COLOR, MATCH_COLOR } from "./pdfLogic";
import type { ItemPiece } from "./pdfSearch";

export const MARK_CLASS = "ql-pdf-match";
const MARKED = "qlMarked";

/** Rebuilds the spans of a text layer: marks where `pieces` has them, plain text elsewhere. */
export function markTextLayer(
  spans: readonly HTMLElement[],
  items: readonly string[],
  pieces: readonly (readonly ItemPiece[])[] | null,
  active: number,
): void {
  const n = Math.min(spans.length, items.length);
  for (let i = 0; i < n; i++) {
    const span = spans[i];
    const mine = pieces?.[i] ?? [];
    if (mine.length === 0) {
      if (span.dataset[MARKED] !== undefined) {
        span.textContent = items[i];
        delete span.dataset[MARKED];
      }
      continue;
    }
    const text = items[i];
    const doc = span.ownerDocument;
    const parts: Node[] = [];
    let at = 0;
    for (const p of mine) {
      if (p.start > at) parts.push(doc.createTextNode(text.slice(at, p.start)));
      const mark = doc.createElement("span");
      mark.className = MARK_CLASS;
      mark.dataset.match = String(p.match);
      mark.style.borderRadius = "2px";
      mark.style.backgroundColor = p.match === active ? ACTIVE_MATCH_COLOR : MATCH_COLOR;
      mark.textContent = text.slice(p.start, p.end);
      parts.push(mark);
      at = p.end;
    }
    if (at < text.length) parts.push(doc.createTextNode(text.slice(at)));
    span.replaceChildren(...parts);
    span.dataset[MARKED] = "";
  }
}

/** The marks of one match inside a page's layer, in document order. */
export function marksOf(layer: ParentNode, match: number): HTMLElement[] {
  return [...layer.querySelectorAll<HTMLElement>(`.${MARK_CLASS}[data-match="${match}"]`)];
}

/** Gives the previous active match its plain colour back and this one the active colour. */
export function setActiveMarks(root: ParentNode, previous: number, active: number): HTMLElement[] {
  if (previous >= 0 && previous !== active)
    for (const m of marksOf(root, previous)) m.style.backgroundColor = MATCH_COLOR;
  const now = active >= 0 ? marksOf(root, active) : [];
  for (const m of now) m.style.backgroundColor = ACTIVE_MATCH_COLOR;
  return now;
}
