import { describe, expect, it } from "vitest";
import { Schema } from "prosemirror-model";
import { EditorState, type Transaction } from "prosemirror-state";
import { history, redo, undo } from "prosemirror-history";
import type { Document } from "@eigenpal/docx-editor-core/types/document";
import { createEditCounter, editCount, listKind, selectionFormatting } from "./editorCommands";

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

describe("the list the toolbar shows", () => {
  const lvl = (ilvl: number, numFmt: string) => ({ ilvl, numFmt, lvlText: "" });
  // numId 1 is numbered here, numId 2 bulleted, numId 3 bulleted but numbered at level 1 by an override.
  const doc = {
    package: {
      numbering: {
        abstractNums: [
          { abstractNumId: 0, levels: [lvl(0, "decimal"), lvl(1, "lowerLetter")] },
          { abstractNumId: 5, levels: [lvl(0, "bullet"), lvl(1, "bullet")] },
        ],
        nums: [
          { numId: 1, abstractNumId: 0 },
          { numId: 2, abstractNumId: 5 },
          { numId: 3, abstractNumId: 5, levelOverrides: [{ ilvl: 1, lvl: lvl(1, "decimal") }] },
        ],
      },
    },
  } as unknown as Document;

  it.each([
    [doc, 1, 0, "numbered"],
    [doc, 2, 1, "bullet"],
    [doc, 3, 0, "bullet"],
    [doc, 3, 1, "numbered"],
    // Without the definitions, the editor's own first list is its bullets.
    [null, 1, 0, "bullet"],
    [null, 2, 0, "numbered"],
  ])("list %#", (d, numId, level, kind) => {
    expect(listKind(d, numId, level)).toBe(kind);
  });

  it("a numbering reference of 0 is no list", () => {
    const state = {
      paragraphFormatting: { numPr: { numId: 0, ilvl: 0 } },
      textFormatting: {},
      styleId: null,
    };
    expect(selectionFormatting(state as never, doc).listState).toBeUndefined();
  });
});
