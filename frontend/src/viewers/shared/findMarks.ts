// Matches found in the joined text of a rendered page, mapped back onto its text nodes and shown:
// with the browser's custom highlights where the page can take them, or wrapped in spans inside
// frames and documents whose ranges the application cannot hold.

import type { Match } from "./matches";

/** A text node and its offsets in the joined text of the subtree it was collected from. */
export type TextNodeEntry = { node: Text; start: number; end: number };

export const FIND_SPAN_CLASS = "ql-find-span";
export const FIND_SPAN_ACTIVE_CLASS = "ql-find-span-active";
export const HIGHLIGHT_MATCH = "search-match";
export const HIGHLIGHT_ACTIVE = "search-match-active";
export const HIGHLIGHT_STYLE_ID = "quillet-search-highlight-styles";

const SKIPPED_TAGS = new Set(["SCRIPT", "STYLE", "NOSCRIPT"]);

// A typeset formula keeps a copy of itself as MathML, with its TeX source, for assistive technology
// only: what a reader sees is its drawn twin.
const SKIPPED_CLASSES = ["katex-mathml"];

function isHidden(el: Element, win: Window): boolean {
  if (SKIPPED_TAGS.has(el.tagName.toUpperCase())) return true;
  if (SKIPPED_CLASSES.some((c) => el.classList.contains(c))) return true;
  const style = win.getComputedStyle(el);
  return style.display === "none" || style.visibility === "hidden";
}

/** The visible text nodes under `root` in document order, with their offsets in the joined text. */
export function collectTextNodes(root: Node, win: Window = window): TextNodeEntry[] {
  const out: TextNodeEntry[] = [];
  let offset = 0;
  const visit = (node: Node) => {
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === Node.TEXT_NODE) {
        const length = (child as Text).data.length;
        if (length === 0) continue;
        out.push({ node: child as Text, start: offset, end: offset + length });
        offset += length;
      } else if (child.nodeType === Node.ELEMENT_NODE) {
        if (!child.firstChild || isHidden(child as Element, win)) continue;
        visit(child);
      }
    }
  };
  visit(root);
  return out;
}

/** The joined text of an index. */
export function indexText(index: readonly TextNodeEntry[]): string {
  return index.map((e) => e.node.data).join("");
}

/**
 * The text node and the offset inside it of an offset into the joined text. An offset on a boundary
 * belongs to the node it ends; one past every node maps to the end of the last.
 */
export function offsetToNode(
  index: readonly TextNodeEntry[],
  offset: number,
): { node: Text; offset: number } {
  if (!index.length) throw new Error("No text nodes found to map offset");
  const at = Math.max(0, offset);
  for (const e of index) if (e.start <= at && at <= e.end) return { node: e.node, offset: at - e.start };
  const last = index[index.length - 1];
  return { node: last.node, offset: last.end - last.start };
}

/** A range over a match of the joined text of an index. */
export function rangeForMatch(
  index: readonly TextNodeEntry[],
  match: Match,
  doc: Document = document,
): Range {
  // The start goes to the node the match begins in, not the one that ends just before it.
  const start = index.find((e) => e.start <= match.start && match.start < e.end) ?? null;
  const from = start
    ? { node: start.node, offset: match.start - start.start }
    : offsetToNode(index, match.start);
  const to = offsetToNode(index, match.end);
  const range = doc.createRange();
  range.setStart(from.node, from.offset);
  range.setEnd(to.node, to.offset);
  return range;
}

type HighlightWindow = Window & {
  CSS?: { highlights?: Map<string, unknown> };
  Highlight?: new (...ranges: AbstractRange[]) => unknown;
};

function highlightsOf(win: Window) {
  const w = win as HighlightWindow;
  const registry = w.CSS?.highlights;
  const Highlight = w.Highlight;
  return registry && Highlight ? { registry, Highlight } : null;
}

function ensureHighlightStyles(doc: Document) {
  if (doc.getElementById(HIGHLIGHT_STYLE_ID)) return;
  const style = doc.createElement("style");
  style.id = HIGHLIGHT_STYLE_ID;
  style.textContent =
    `::highlight(${HIGHLIGHT_MATCH}){background-color:color-mix(in srgb,var(--copper,#0c6aa5) 40%,transparent);}` +
    `::highlight(${HIGHLIGHT_ACTIVE}){background-color:var(--copper,#0c6aa5);color:var(--paper,#faf8f4);}`;
  (doc.head ?? doc.documentElement).appendChild(style);
}

/** Shows the ranges as the page's custom highlights, the active one apart; nothing without support. */
export function applyHighlights(ranges: readonly AbstractRange[], activeIndex: number, win: Window = window) {
  const support = highlightsOf(win);
  if (!support) return;
  ensureHighlightStyles(win.document);
  support.registry.delete(HIGHLIGHT_MATCH);
  support.registry.delete(HIGHLIGHT_ACTIVE);
  if (!ranges.length) return;
  const others = ranges.filter((_, i) => i !== activeIndex);
  if (ranges[activeIndex]) support.registry.set(HIGHLIGHT_ACTIVE, new support.Highlight(ranges[activeIndex]));
  if (others.length) support.registry.set(HIGHLIGHT_MATCH, new support.Highlight(...others));
}

export function clearHighlights(win: Window = window) {
  const support = highlightsOf(win);
  if (!support) return;
  support.registry.delete(HIGHLIGHT_MATCH);
  support.registry.delete(HIGHLIGHT_ACTIVE);
}

/** Merges the neighbouring text nodes among an element's own children. */
function mergeTextChildren(parent: Node) {
  let child = parent.firstChild;
  while (child) {
    const next: ChildNode | null = child.nextSibling;
    if (child.nodeType === Node.TEXT_NODE && next?.nodeType === Node.TEXT_NODE) {
      (child as Text).appendData((next as Text).data);
      next.remove();
      continue;
    }
    child = next;
  }
}

/** Unwraps every find span under `root`, joining the text it split. */
export function clearFindSpans(root: ParentNode) {
  const parents = new Set<Node>();
  for (const span of Array.from(root.querySelectorAll(`span.${FIND_SPAN_CLASS}`))) {
    const parent = span.parentNode;
    if (!parent) continue;
    while (span.firstChild) parent.insertBefore(span.firstChild, span);
    span.remove();
    parents.add(parent);
  }
  for (const parent of parents) mergeTextChildren(parent);
}

/**
 * Wraps each match in one span per text node it touches; the active match's spans carry the active
 * class too, and its first span is scrolled to the middle of the view.
 */
export function applyFindSpans(
  root: Element | Document | DocumentFragment,
  matches: readonly Match[],
  activeIndex: number,
  win: Window = window,
  index?: readonly TextNodeEntry[],
) {
  clearFindSpans(root);
  if (!matches.length) return;
  const entries = index ?? collectTextNodes(root, win);
  if (!entries.length) return;
  const doc = (root as Node).ownerDocument ?? (root as Document);
  let activeFirst: HTMLElement | null = null;
  // From the last match to the first, and inside one from its last node to its first: a node keeps
  // its leading text when split, so the offsets of everything before stay valid.
  let last = entries.length - 1;
  for (let m = matches.length - 1; m >= 0; m--) {
    const { start, end } = matches[m];
    if (end <= start) continue;
    while (last >= 0 && entries[last].start >= end) last--;
    const active = m === activeIndex;
    for (let i = last; i >= 0 && entries[i].end > start; i--) {
      const e = entries[i];
      const from = Math.max(start, e.start) - e.start;
      const to = Math.min(end, e.end) - e.start;
      let piece = e.node;
      if (from > 0) piece = piece.splitText(from);
      if (to - from < piece.data.length) piece.splitText(to - from);
      const span = doc.createElement("span");
      span.className = active ? `${FIND_SPAN_CLASS} ${FIND_SPAN_ACTIVE_CLASS}` : FIND_SPAN_CLASS;
      piece.parentNode?.insertBefore(span, piece);
      span.appendChild(piece);
      if (active) activeFirst = span;
    }
  }
  const target = activeFirst as HTMLElement | null;
  target?.scrollIntoView?.({ block: "center", inline: "nearest" });
}
