// The top-level blocks of the hybrid editor's document. A long document holds its blocks in runs
// (block groups) so that neither the engine's layout nor the editor's view update walks thousands of
// siblings on each keystroke; everything that reads the document as Markdown sees one flat list of
// blocks through these helpers, whether they are grouped or not.

import { Fragment, NodeRange, Slice, type Node as PMNode } from "prosemirror-model";
import { Plugin } from "prosemirror-state";
import { schema } from "./schema";

/** Documents with more blocks than this hold them in groups. */
export const GROUP_ABOVE = 512;
/** How many blocks a new group holds. */
export const GROUP_SIZE = 128;
/** A group that edits made longer than this is parted again. */
export const GROUP_MAX = 4 * GROUP_SIZE;

export function isGroup(node: PMNode): boolean {
  return node.type === schema.nodes.block_group;
}

const flat = new WeakMap<PMNode, readonly PMNode[]>();

/** The document's blocks in order, groups opened. */
export function topBlocks(doc: PMNode): readonly PMNode[] {
  let hit = flat.get(doc);
  if (hit) return hit;
  const out: PMNode[] = [];
  doc.forEach((child) => {
    if (isGroup(child)) child.forEach((block) => out.push(block));
    else out.push(child);
  });
  hit = out;
  flat.set(doc, hit);
  return hit;
}

/** Calls `fn` with each block of the document, its position and its index in the flat list. */
export function forEachTopBlock(doc: PMNode, fn: (block: PMNode, pos: number, index: number) => void): void {
  let index = 0;
  doc.forEach((child, offset) => {
    if (isGroup(child)) child.forEach((block, inner) => fn(block, offset + 1 + inner, index++));
    else fn(child, offset, index++);
  });
}

/** The document's first and last blocks. */
export function firstTopBlock(doc: PMNode): PMNode | null {
  const first = doc.firstChild;
  return first && isGroup(first) ? first.firstChild : first;
}

export function lastTopBlock(doc: PMNode): PMNode | null {
  const last = doc.lastChild;
  return last && isGroup(last) ? last.lastChild : last;
}

/** Blocks as the document's children: as they are when few, else in groups of `GROUP_SIZE`. */
export function groupBlocks(blocks: readonly PMNode[], grouped = blocks.length > GROUP_ABOVE): PMNode[] {
  if (!grouped) return [...blocks];
  const out: PMNode[] = [];
  for (let i = 0; i < blocks.length; i += GROUP_SIZE)
    out.push(schema.nodes.block_group.create(null, blocks.slice(i, i + GROUP_SIZE)));
  return out;
}

/** A document of `blocks` with `attrs`. */
export function docOfBlocks(attrs: Record<string, unknown>, blocks: readonly PMNode[]): PMNode {
  return schema.nodes.doc.create(attrs, groupBlocks(blocks));
}

/**
 * The document `blocks` make, reusing every child of `doc` (group or block) whose blocks are still
 * the same nodes in the same places: only the changed run is grouped anew, so the view redraws
 * nothing else.
 */
export function withBlocks(doc: PMNode, blocks: readonly PMNode[], attrs = doc.attrs): PMNode {
  const old = topBlocks(doc);
  const n = blocks.length;
  const m = old.length;
  const shorter = Math.min(n, m);
  let head = 0;
  while (head < shorter && blocks[head] === old[head]) head++;
  let tail = 0;
  while (tail < shorter - head && blocks[n - 1 - tail] === old[m - 1 - tail]) tail++;
  const children: PMNode[] = [];
  // The old children before the change, those after it, and the flat range between them.
  let at = 0;
  let i = 0;
  for (; i < doc.childCount; i++) {
    const child = doc.child(i);
    const size = isGroup(child) ? child.childCount : 1;
    if (at + size > head) break;
    children.push(child);
    at += size;
  }
  const midStart = at;
  const after: PMNode[] = [];
  let end = m;
  for (let j = doc.childCount - 1; j >= i; j--) {
    const child = doc.child(j);
    const size = isGroup(child) ? child.childCount : 1;
    if (end - size < m - tail || end - size < midStart) break;
    after.push(child);
    end -= size;
  }
  const mid = blocks.slice(midStart, n - (m - end));
  const grouped = doc.childCount !== m || n > GROUP_ABOVE;
  children.push(...groupBlocks(mid, grouped));
  for (let j = after.length - 1; j >= 0; j--) children.push(after[j]);
  if (!children.length) children.push(schema.nodes.paragraph.create());
  return schema.nodes.doc.create(attrs, children);
}

/**
 * Keeps the groups of a long document short enough: a group that edits made longer than `GROUP_MAX`
 * is parted into runs of `GROUP_SIZE`, and loose blocks beside groups (a long document's first
 * screen, once its rest is in) or many of them go into groups too: the engine lays out again every
 * group after a child of the document that is put in anew, so a grouped document keeps its edits
 * inside groups. Out of the undo history: it changes nothing the user sees or saves. `keepLoose`
 * names the blocks that must stay children of the document.
 */
export function groupBalance(keepLoose: (node: PMNode) => boolean): Plugin {
  return new Plugin({
    appendTransaction(trs, _old, state) {
      if (!trs.some((t) => t.docChanged)) return null;
      const doc = state.doc;
      // Splits and wraps, by position in `doc`; applied from the end so none moves another.
      const edits: { at: number; run?: [number, number] }[] = [];
      let wrapLoose = doc.childCount > GROUP_ABOVE;
      doc.forEach((child) => (wrapLoose ||= isGroup(child)));
      let runStart = -1;
      doc.forEach((child, offset) => {
        const loose = !isGroup(child) && !keepLoose(child);
        if (wrapLoose && loose && runStart < 0) runStart = offset;
        if (wrapLoose && !loose && runStart >= 0) {
          edits.push({ at: runStart, run: [runStart, offset] });
          runStart = -1;
        }
        if (!isGroup(child) || child.childCount <= GROUP_MAX) return;
        let pos = offset + 1;
        child.forEach((block, _o, i) => {
          if (i > 0 && i % GROUP_SIZE === 0) edits.push({ at: pos });
          pos += block.nodeSize;
        });
      });
      if (runStart >= 0) edits.push({ at: runStart, run: [runStart, doc.content.size] });
      if (!edits.length) return null;
      const tr = state.tr;
      edits.sort((a, b) => b.at - a.at);
      for (const e of edits) {
        if (!e.run) tr.split(e.at);
        else {
          const range = new NodeRange(tr.doc.resolve(e.run[0]), tr.doc.resolve(e.run[1]), 0);
          tr.wrap(range, [{ type: schema.nodes.block_group }]);
        }
      }
      return tr.setMeta("addToHistory", false);
    },
  });
}

/** A slice without groups: copied or dragged blocks go in among the blocks where they land. */
export function ungroupSlice(slice: Slice): Slice {
  let grouped = false;
  slice.content.forEach((c) => (grouped ||= isGroup(c)));
  if (!grouped) return slice;
  const out: PMNode[] = [];
  slice.content.forEach((c) => (isGroup(c) ? c.forEach((b) => out.push(b)) : out.push(c)));
  const first = slice.content.firstChild!;
  const last = slice.content.lastChild!;
  const openStart = isGroup(first) && slice.openStart > 0 ? slice.openStart - 1 : slice.openStart;
  const openEnd = isGroup(last) && slice.openEnd > 0 ? slice.openEnd - 1 : slice.openEnd;
  return new Slice(Fragment.from(out), openStart, openEnd);
}
