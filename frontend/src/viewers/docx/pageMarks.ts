// The editor's document is not what the user sees: the pages are painted from it, each run of text
// tagged with the document positions it shows. Search matches are drawn onto those painted runs with
// the browser's custom highlights, and drawn again whenever the pages are painted again.

import type { DocRange, NoteMarks } from "./docxSearch";
import { paintedEndRanges, paintedNoteRanges } from "./noteSearch";

export const PAGE_MATCH_HIGHLIGHT = "ql-docx-search-match";
export const PAGE_ACTIVE_HIGHLIGHT = "ql-docx-search-active";

export type PageMark = DocRange & { active: boolean };

type HighlightWindow = Window & {
  CSS?: { highlights?: Map<string, unknown> };
  Highlight?: new (...ranges: AbstractRange[]) => unknown;
};

/** The index of the first mark that ends after a position (marks are in document order). */
function firstEndingAfter(marks: readonly PageMark[], at: number): number {
  let lo = 0;
  let hi = marks.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (marks[mid].to > at) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/**
 * Notes, headers and footers are painted from documents of their own, whose positions say nothing of
 * the body's.
 */
const OWN_POSITIONS = ".layout-footnote-area, .layout-page-header, .layout-page-footer";

/**
 * DOM ranges over the painted text of each mark: one per painted run of the body it touches. A run is
 * used only where its text has exactly as many characters as the document positions it stands for,
 * so a mark never lands on the wrong letters.
 */
export function paintedRanges(
  root: ParentNode,
  marks: readonly PageMark[],
  doc: Document = document,
): { others: Range[]; active: Range[] } {
  const out = { others: [] as Range[], active: [] as Range[] };
  if (!marks.length) return out;
  for (const run of root.querySelectorAll<HTMLElement>(".layout-page [data-pm-start][data-pm-end]")) {
    const text = run.firstChild;
    if (!text || text.nodeType !== Node.TEXT_NODE || run.childNodes.length !== 1) continue;
    if (run.closest(OWN_POSITIONS)) continue;
    const start = Number(run.dataset.pmStart);
    const end = Number(run.dataset.pmEnd);
    if (!(end > start) || (text as Text).length !== end - start) continue;
    for (let i = firstEndingAfter(marks, start); i < marks.length && marks[i].from < end; i++) {
      const m = marks[i];
      const range = doc.createRange();
      range.setStart(text, Math.max(m.from, start) - start);
      range.setEnd(text, Math.min(m.to, end) - start);
      (m.active ? out.active : out.others).push(range);
    }
  }
  return out;
}

/**
 * Shows the marks on the pages under `root`, and the matches in the notes painted there; nothing
 * where the page cannot take highlights.
 */
export function paintPageMarks(
  root: ParentNode,
  marks: readonly PageMark[],
  win: Window = window,
  notes: NoteMarks | null = null,
): void {
  const w = win as HighlightWindow;
  const registry = w.CSS?.highlights;
  if (!registry || !w.Highlight) return;
  registry.delete(PAGE_MATCH_HIGHLIGHT);
  registry.delete(PAGE_ACTIVE_HIGHLIGHT);
  const ranges = paintedRanges(root, marks, win.document);
  if (notes)
    for (const paint of [paintedNoteRanges, paintedEndRanges]) {
      const inNotes = paint(root, notes.query, notes.options, notes.active, win.document);
      ranges.others.push(...inNotes.others);
      ranges.active.push(...inNotes.active);
    }
  if (ranges.others.length) registry.set(PAGE_MATCH_HIGHLIGHT, new w.Highlight(...ranges.others));
  if (ranges.active.length) registry.set(PAGE_ACTIVE_HIGHLIGHT, new w.Highlight(...ranges.active));
}

const inPages = (node: Node) =>
  !!(node instanceof Element ? node : node.parentElement)?.closest(".paged-editor__pages, .layout-page");

/**
 * Keeps the current marks drawn on the pages under `root` while the pages are painted again (after
 * edits, and as pages scroll into view). `marks` answers them as they are at that moment.
 */
export function watchPageMarks(
  root: HTMLElement,
  marks: () => readonly PageMark[],
  win: Window = window,
  notes: () => NoteMarks | null = () => null,
) {
  let frame = 0;
  let shown = false;
  const paint = () => {
    frame = 0;
    const now = marks();
    const inNotes = notes();
    if (!now.length && !inNotes && !shown) return;
    shown = now.length > 0 || !!inNotes;
    paintPageMarks(root, now, win, inNotes);
  };
  const observer = new MutationObserver((records) => {
    if (shown && !frame && records.some((r) => inPages(r.target))) frame = win.requestAnimationFrame(paint);
  });
  observer.observe(root, { childList: true, subtree: true, characterData: true });
  return {
    refresh: paint,
    stop() {
      observer.disconnect();
      if (frame) win.cancelAnimationFrame(frame);
      if (shown) paintPageMarks(root, [], win);
    },
  };
}
