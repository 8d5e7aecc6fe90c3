// Find in the rendered Markdown: the visible text of the editor's blocks, a line break between two
// blocks so a match never runs from one into the next, shown with the page's custom highlights.

import {
  applyHighlights,
  clearHighlights,
  collectTextNodes,
  rangeForMatch,
  type TextNodeEntry,
} from "../../shared/findMarks";
import {
  NO_MATCH,
  computeMatches,
  type FindOptions,
  type FindResult,
  type SearchProvider,
} from "../../shared/search";

const isGroupElement = (node: Node) => node instanceof Element && node.classList.contains("ql-md-group");

/** The visible text under `root`, its top-level children parted by a line break, and its node index. */
export function previewText(root: HTMLElement): { text: string; index: TextNodeEntry[] } {
  const entries = collectTextNodes(root);
  const index: TextNodeEntry[] = [];
  const parts: string[] = [];
  let offset = 0;
  let block: Node | null = null;
  for (const e of entries) {
    let top: Node = e.node;
    // The blocks of a long document sit in groups; each block is one of the parts all the same.
    while (top.parentNode && top.parentNode !== root && !isGroupElement(top.parentNode)) top = top.parentNode;
    if (block !== null && top !== block) {
      parts.push("\n");
      offset += 1;
    }
    block = top;
    const length = e.end - e.start;
    index.push({ node: e.node, start: offset, end: offset + length });
    parts.push(e.node.data);
    offset += length;
  }
  return { text: parts.join(""), index };
}

export type PreviewSearch = SearchProvider & {
  /** Searches the stored query again at the stored index (after the document changed). */
  rerun(): void;
};

export function createPreviewSearch(root: () => HTMLElement | null): PreviewSearch {
  let query = "";
  let options: FindOptions = { matchCase: false, wholeWord: false };
  let active = -1;
  let count = 0;

  const show = (requested: number): FindResult => {
    const el = root();
    if (!el || !query) {
      clearHighlights();
      active = -1;
      count = 0;
      return NO_MATCH;
    }
    const { text, index } = previewText(el);
    const matches = computeMatches(text, query, options);
    count = matches.length;
    if (!count) {
      clearHighlights();
      active = -1;
      return NO_MATCH;
    }
    active = ((requested % count) + count) % count;
    const ranges = matches.map((m) => rangeForMatch(index, m, el.ownerDocument));
    applyHighlights(ranges, active, el.ownerDocument.defaultView ?? window);
    const target = ranges[active].startContainer.parentElement;
    target?.scrollIntoView?.({ block: "center" });
    return { count, activeIndex: active };
  };

  return {
    kind: "markdown-preview",
    canReplace: false,
    supportsMatchCase: true,
    supportsWholeWord: true,
    find(q, o) {
      query = q;
      options = o;
      return show(0);
    },
    next: () => show(active + 1),
    prev: () => show(active - 1),
    seek: (i) => show(i),
    close() {
      query = "";
      active = -1;
      count = 0;
      clearHighlights();
    },
    rerun() {
      if (query) show(Math.max(0, active));
    },
  };
}
