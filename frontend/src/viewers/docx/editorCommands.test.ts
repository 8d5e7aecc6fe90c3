import { describe, expect, it } from "vitest";
import { Schema } from "prosemirror-model";
import { EditorState, type Transaction } from "prosemirror-state";
import { history, redo, undo } from "prosemirror-history";
import { createEditCounter, editCount } from "./editorCommands";

const schema = new Schema({
  nodes: { doc: { content: "paragraph+" }, paragraph: { content: "text*" }, text: {} },
});

describe("counting the user's edits", () => {
  it("counts typing, undo and redo, and not what loading does", () => {
    let state = EditorState.create({
      doc: schema.node("doc", null, [schema.node("paragraph", null, [schema.text("Hi")])]),
      plugins: [history(), createEditCounter()],
    });
    const apply = (tr: Transaction) => (state = state.apply(tr));
    const step = (cmd: typeof undo) => cmd(state, (tr) => apply(tr));
    // The editor's own tidying on load (ids, normalisation) stays out of the history.
    apply(state.tr.insertText("!", 3).setMeta("addToHistory", false));
    apply(state.tr.setMeta("someMeta", 1));
    expect(editCount(state)).toBe(0);
    apply(state.tr.insertText("x", 1));
    expect(editCount(state)).toBe(1);
    // Undoing back to the text as saved is a change from what is on disk too.
    step(undo);
    expect(editCount(state)).toBe(2);
    step(redo);
    expect(editCount(state)).toBe(3);
  });
});
