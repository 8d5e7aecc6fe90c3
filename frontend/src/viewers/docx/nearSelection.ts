// The editor keeps a copy of the whole document in the page, out of sight, for the keyboard, the
// selection and input methods to work in; what shows are the pages it draws. The browser styled and
// laid out all of that copy, every paragraph of a long document, before the first page could show,
// and again as it changed. Only the blocks around the selection are now laid out there: the others
// are kept empty (see docxPane.css), which the copy's own work does not need. The band is wide
// enough that the browser's own caret moves (a line, a page) stay inside it, and it moves with the
// selection in the same update, before the selection is put into the page. The first and last few
// blocks are laid out too: the browser's typing looks for the first and last place a caret can be,
// and walked across every empty block to find them.

import { Plugin, PluginKey, type EditorState } from "prosemirror-state";
import { Decoration, DecorationSet } from "prosemirror-view";

/** How many top-level blocks either side of the selection are laid out. */
export const NEAR_BLOCKS = 64;
/** How many blocks at either end of the document are laid out wherever the selection is. */
export const END_BLOCKS = 4;
/** How close to the band's edge the selection comes before the band is moved to centre on it. */
const EDGE = 16;
/** The class of the editor's copy whose far blocks are not displayed, and that of a near block. */
export const NEAR_ONLY_CLASS = "ql-docx-near-only";
export const NEAR_CLASS = "ql-docx-near";

/** A band of top-level blocks, first to last by index. */
export type Band = { first: number; last: number };

/**
 * The band of blocks to lay out for a selection over the blocks `from` to `to` (by index) of a
 * document of `count` blocks: the band before while the selection stays well inside it, else one
 * of `around` blocks either side of the selection.
 */
export function nearBand(from: number, to: number, count: number, around: number, was?: Band): Band {
  const last = count - 1;
  if (
    was &&
    was.last <= last &&
    (from >= was.first + EDGE || was.first === 0) &&
    (to <= was.last - EDGE || was.last === last)
  )
    return was;
  return { first: Math.max(0, from - around), last: Math.min(last, to + around) };
}

type Near = Band & { set: DecorationSet };

// The editor draws its view's decorations on the pages too, unless told not to: these are for its
// own copy only.
const NOT_ON_PAGES = { noOverlay: true };

/** The band for `state`'s selection, with a node decoration on each of its blocks and the ends'. */
function nearOf(state: EditorState, was?: Near, docChanged = true): Near {
  const { doc, selection } = state;
  if (!doc.childCount) return { first: 0, last: -1, set: DecorationSet.empty };
  const index = (pos: number) => Math.min(doc.childCount - 1, doc.resolve(pos).index(0));
  const band = nearBand(index(selection.from), index(selection.to), doc.childCount, NEAR_BLOCKS, was);
  if (band === was && !docChanged) return was;
  const decos: Decoration[] = [];
  const count = doc.childCount;
  doc.forEach((child, pos, i) => {
    if (i < END_BLOCKS || (i >= band.first && i <= band.last) || i >= count - END_BLOCKS)
      decos.push(Decoration.node(pos, pos + child.nodeSize, { class: NEAR_CLASS }, NOT_ON_PAGES));
  });
  return { first: band.first, last: band.last, set: DecorationSet.create(doc, decos) };
}

const nearKey = new PluginKey<Near>("qlDocxNear");

/** Marks the blocks around the selection as those the editor's copy lays out. */
export function createNearSelection(): Plugin<Near> {
  return new Plugin<Near>({
    key: nearKey,
    state: {
      init: (_config, state) => nearOf(state),
      apply: (tr, was, _old, state) =>
        tr.docChanged || tr.selectionSet ? nearOf(state, was, tr.docChanged) : was,
    },
    props: {
      attributes: { class: NEAR_ONLY_CLASS },
      decorations: (state) => nearKey.getState(state)?.set,
    },
  });
}
