// The hybrid editor's keys: undo and redo, bold and italic, a line break, and lists that split,
// indent and end the way list items do.

import {
  baseKeymap,
  chainCommands,
  deleteSelection,
  joinBackward,
  joinForward,
  selectNodeBackward,
  selectNodeForward,
  splitBlock,
  toggleMark,
} from "prosemirror-commands";
import { redo, undo } from "prosemirror-history";
import { keymap } from "prosemirror-keymap";
import { liftListItem, sinkListItem, splitListItem } from "prosemirror-schema-list";
import { Fragment, Slice, type ResolvedPos } from "prosemirror-model";
import {
  EditorState,
  NodeSelection,
  Selection,
  TextSelection,
  type Command,
  type Plugin,
  type Transaction,
} from "prosemirror-state";
import { liftTarget, ReplaceAroundStep } from "prosemirror-transform";
import { isGroup } from "./blocks";
import { schema } from "./schema";

const item = schema.nodes.list_item;

const hardBreak: Command = (state, dispatch) => {
  if (dispatch) dispatch(state.tr.replaceSelectionWith(schema.nodes.hard_break.create()).scrollIntoView());
  return true;
};

/** Backspace at the very start of a list item lifts the item out of its list. */
const liftAtItemStart: Command = (state, dispatch) => {
  const { $from, empty } = state.selection;
  if (!empty || $from.parentOffset !== 0 || $from.depth < 2) return false;
  if ($from.node(-1).type !== item || $from.index(-1) !== 0) return false;
  return liftListItem(item)(state, dispatch);
};

/** Where joining backward (-1) or forward (1) from the caret would cut: the position between two blocks. */
function cutAt($pos: ResolvedPos, dir: -1 | 1): ResolvedPos | null {
  for (let i = $pos.depth - 1; i >= 0; i--) {
    if (dir < 0 ? $pos.index(i) > 0 : $pos.index(i) + 1 < $pos.node(i).childCount)
      return $pos.doc.resolve(dir < 0 ? $pos.before(i + 1) : $pos.after(i + 1));
  }
  return null;
}

/**
 * Backspace and Delete where two groups of blocks (or a group and a loose block) meet: the two are
 * made one group first, in the same step, so the key joins or deletes the blocks on either side as it
 * does between any two blocks; the groups are parted again later where they grew too long.
 */
function acrossGroups(dir: -1 | 1, command: Command): Command {
  return (state, dispatch) => {
    const { $from, $to, empty } = state.selection;
    const $pos = dir < 0 ? $from : $to;
    if (!empty || !$pos.parent.isTextblock) return false;
    if (dir < 0 ? $pos.parentOffset > 0 : $pos.parentOffset < $pos.parent.content.size) return false;
    const $cut = cutAt($pos, dir);
    // At the very start of the document there is nothing to join; the first group stays whole.
    if (!$cut) return dir < 0 && $pos.depth > 1 && isGroup($pos.node(1));
    if ($cut.depth !== 0) return false;
    const before = $cut.nodeBefore;
    const after = $cut.nodeAfter;
    if (!before || !after || (!isGroup(before) && !isGroup(after))) return false;
    const tr = state.tr;
    const cut = $cut.pos;
    if (isGroup(before) && isGroup(after)) tr.join(cut);
    else if (isGroup(before)) {
      // The loose block after the group moves in as its last block.
      const end = cut + after.nodeSize;
      const open = new Slice(Fragment.from(before.type.create()), 1, 0);
      tr.step(new ReplaceAroundStep(cut - 1, end, cut, end, open, 0, true));
    } else {
      // The loose block before the group moves in as its first block.
      const start = cut - before.nodeSize;
      const open = new Slice(Fragment.from(after.type.create()), 0, 1);
      tr.step(new ReplaceAroundStep(start, cut + 1, start, cut, open, 1, true));
    }
    const joined = EditorState.create({
      doc: tr.doc,
      selection: state.selection.map(tr.doc, tr.mapping),
      storedMarks: state.storedMarks,
    });
    let done: Transaction | null = null;
    if (!command(joined, (t) => (done = t))) return false;
    if (!dispatch) return true;
    const inner = done as Transaction | null;
    if (inner) {
      for (const step of inner.steps) tr.step(step);
      tr.setSelection(Selection.fromJSON(tr.doc, inner.selection.toJSON()));
      if (inner.storedMarks) tr.setStoredMarks(inner.storedMarks);
      if (inner.scrolledIntoView) tr.scrollIntoView();
    }
    dispatch(tr);
    return true;
  };
}

/**
 * Enter where a block's place in its group would change what it does: in an empty paragraph of a
 * group (which would be lifted out of the group rather than followed by a new one) and on a selected
 * protected block that starts a group (which gets its new paragraph above only at the document's start).
 */
const enterInGroup: Command = (state, dispatch) => {
  const sel = state.selection;
  const { $from, $to } = sel;
  if (sel instanceof NodeSelection) {
    if (!isGroup($from.parent) || $from.parentOffset !== 0 || $from.index(0) === 0) return false;
    if (dispatch) {
      const tr = state.tr.insert($to.pos, schema.nodes.paragraph.create());
      tr.setSelection(TextSelection.create(tr.doc, $to.pos + 1));
      dispatch(tr.scrollIntoView());
    }
    return true;
  }
  if (!sel.empty || !$from.parent.isTextblock || $from.parent.content.size > 0 || $from.depth < 2)
    return false;
  if (!isGroup($from.node(-1))) return false;
  return splitBlock(state, dispatch);
};

const blankOrBreak = (leaf: { type: unknown }) => (leaf.type === schema.nodes.soft_break ? " " : "\uFFFC");

/**
 * Enter inside the text of a paragraph or heading parts it there, and the blanks and line breaks at
 * the split go: Markdown could not keep them at the end of one block or the start of the next.
 * At either end of the text the default Enter applies (a new paragraph before or after).
 */
export const splitParagraph: Command = (state, dispatch) => {
  const { $from, $to } = state.selection;
  const parent = $from.parent;
  if (!parent.isTextblock || !$from.sameParent($to) || parent.type.spec.code) return false;
  const text = parent.textBetween(0, parent.content.size, null, blankOrBreak);
  let from = $from.parentOffset;
  let to = $to.parentOffset;
  while (from > 0 && /[ \t]/.test(text[from - 1])) from--;
  while (to < text.length && /[ \t]/.test(text[to])) to++;
  if (from === 0 || to === text.length) return false;
  if (dispatch) {
    const start = $from.start();
    const tr = state.tr.delete(start + from, start + to);
    tr.split(start + from, 1, [{ type: parent.type, attrs: { ...parent.attrs, prefix: "" } }]);
    tr.setSelection(TextSelection.create(tr.doc, start + from + 2));
    dispatch(tr.scrollIntoView());
  }
  return true;
};

/** Lifting a block out of its group, or selecting a whole group, would do nothing the user can see. */
const liftInGroup: Command = (state) => {
  const range = state.selection.$from.blockRange(state.selection.$to);
  return !!range && isGroup(range.parent) && liftTarget(range) !== null;
};

const selectGroup: Command = (state) => {
  const { $from, to } = state.selection;
  const depth = $from.sharedDepth(to);
  return depth > 0 && isGroup($from.node(depth));
};

const backward = chainCommands(deleteSelection, joinBackward, selectNodeBackward);
const forward = chainCommands(deleteSelection, joinForward, selectNodeForward);

export function editorKeys(): Plugin[] {
  return [
    keymap({
      "Mod-z": undo,
      "Mod-y": redo,
      "Mod-Shift-z": redo,
      "Mod-b": toggleMark(schema.marks.strong),
      "Mod-i": toggleMark(schema.marks.em),
      "Shift-Enter": hardBreak,
      Tab: sinkListItem(item),
      "Shift-Tab": liftListItem(item),
      Backspace: chainCommands(liftAtItemStart, acrossGroups(-1, backward)),
      "Mod-Backspace": acrossGroups(-1, backward),
      "Shift-Backspace": acrossGroups(-1, backward),
      Delete: acrossGroups(1, forward),
      Enter: chainCommands(splitListItem(item), enterInGroup, splitParagraph),
      "Mod-[": liftInGroup,
      Escape: selectGroup,
      "Mod-Delete": acrossGroups(1, forward),
    }),
    keymap(baseKeymap),
  ];
}
