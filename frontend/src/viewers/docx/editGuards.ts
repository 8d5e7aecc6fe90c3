// What the editor lets the caret reach but cannot write back, kept from being edited or mended as it
// is typed:
//   - A note mark is a run of its own in the file. Text typed next to it would take the mark on (the
//     editor's marks extend to typing by default) and be written as part of the mark, that is, not
//     at all; so the note marks do not extend, and text typed beside one is written as plain text.
//   - Text boxes are shown but written back as the file had them, so their text takes no edits.
//   - Comments are shown as the file has them (the save writes none of the editor's), so none is
//     added to text or taken off it.

import { Plugin, PluginKey, type EditorState, type Transaction } from "prosemirror-state";
import { AddMarkStep, RemoveMarkStep } from "prosemirror-transform";
import type { Mark, MarkType, Node as PMNode, Schema } from "prosemirror-model";

const NOTE_MARK = /^(foot|end)noteRef$/;
const NOTE_STYLE = /^(Footnote|Endnote)Reference$/i;

/** Keeps the note marks of `schema` from extending over text typed at their edges. */
export function keepNoteMarksApart(schema: Schema): void {
  for (const [name, type] of Object.entries(schema.marks) as [string, MarkType][])
    if (NOTE_MARK.test(name)) (type.spec as { inclusive?: boolean }).inclusive = false;
}

/** Whether a text's marks are those of a note mark's run while it is no note mark itself. */
function notePlainMarks(marks: readonly Mark[]): Mark[] | null {
  if (marks.some((m) => NOTE_MARK.test(m.type.name))) return null;
  const style = marks.find(
    (m) => m.type.name === "runStyle" && NOTE_STYLE.test(String(m.attrs.styleId ?? "")),
  );
  if (!style) return null;
  return marks.filter((m) => m !== style && m.type.name !== "superscript");
}

/**
 * Takes the marks of a note's run off text in [from, to) that is no note mark, so that text typed
 * beside a mark is written as plain text. Whether there was any.
 */
export function plainTextBesideNotes(
  tr: { doc: PMNode; removeMark(from: number, to: number, mark: Mark): unknown },
  from: number,
  to: number,
): boolean {
  let changed = false;
  const found: { from: number; to: number; drop: Mark[] }[] = [];
  tr.doc.nodesBetween(from, to, (node, pos) => {
    if (!node.isText) return true;
    const keep = notePlainMarks(node.marks);
    if (keep)
      found.push({ from: pos, to: pos + node.nodeSize, drop: node.marks.filter((m) => !keep.includes(m)) });
    return false;
  });
  for (const f of found)
    for (const mark of f.drop) {
      tr.removeMark(Math.max(f.from, from), Math.min(f.to, to), mark);
      changed = true;
    }
  return changed;
}

/** Whether a transaction changes anything inside a text box of `state`'s document. */
export function editsTextBox(state: EditorState, tr: Transaction): boolean {
  if (!tr.docChanged) return false;
  const boxes: [number, number][] = [];
  state.doc.forEach((node, offset) => {
    if (node.type.name === "textBox") boxes.push([offset, offset + node.nodeSize]);
  });
  if (!boxes.length) return false;
  let hits = false;
  for (const step of tr.steps) {
    step.getMap().forEach((oldStart, oldEnd) => {
      for (const [from, to] of boxes) if (oldStart < to && oldEnd > from) hits = true;
    });
    if (hits) break;
  }
  return hits;
}

/** Whether a transaction puts a comment on text or takes one off. */
export function editsComments(tr: Transaction): boolean {
  return tr.steps.some(
    (step) =>
      (step instanceof AddMarkStep || step instanceof RemoveMarkStep) && step.mark.type.name === "comment",
  );
}

export const EDIT_GUARD = new PluginKey("qlDocxEditGuard");

/**
 * The plugin that refuses edits to text boxes and to comments (telling `onRefused`) and writes text
 * typed beside a note mark as plain text.
 */
export function createEditGuard(onRefused: (what: "textBox" | "comment") => void): Plugin {
  return new Plugin({
    key: EDIT_GUARD,
    filterTransaction(tr, state) {
      // The editor's own bookkeeping (kept out of the undo history) passes; what the user does is
      // checked.
      if (tr.getMeta("addToHistory") === false) return true;
      const refused = editsComments(tr) ? "comment" : editsTextBox(state, tr) ? "textBox" : null;
      if (!refused) return true;
      onRefused(refused);
      return false;
    },
    appendTransaction(trs, _old, state) {
      // The stretch of the new document the transactions changed.
      let from = Infinity;
      let to = -Infinity;
      trs.forEach((t, ti) => {
        t.mapping.maps.forEach((map, i) =>
          map.forEach((_a, _b, start, end) => {
            let s = t.mapping.slice(i + 1).map(start, -1);
            let e = t.mapping.slice(i + 1).map(end, 1);
            for (const later of trs.slice(ti + 1)) {
              s = later.mapping.map(s, -1);
              e = later.mapping.map(e, 1);
            }
            from = Math.min(from, s);
            to = Math.max(to, e);
          }),
        );
      });
      if (!(to > from)) return null;
      const tr = state.tr;
      const size = tr.doc.content.size;
      return plainTextBesideNotes(tr, Math.max(0, from), Math.min(size, to)) ? tr : null;
    },
  });
}
