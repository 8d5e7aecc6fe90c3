import { describe, expect, it, vi } from "vitest";
import { Schema, type Node as PMNode } from "prosemirror-model";
import { EditorState, TextSelection } from "prosemirror-state";
import { createEditGuard, keepNoteMarksApart } from "./editGuards";

// The editor's names for what these guards look at: note marks, the run style a note mark's run has,
// and text boxes as blocks of their own.
const schema = new Schema({
  nodes: {
    doc: { content: "block+" },
    paragraph: { group: "block", content: "text*" },
    textBox: { group: "block", content: "paragraph+" },
    text: {},
  },
  marks: {
    footnoteRef: { attrs: { id: { default: "1" } } },
    runStyle: { attrs: { styleId: { default: null } } },
    superscript: {},
    bold: {},
    comment: { attrs: { commentId: { default: 0 } } },
  },
});
keepNoteMarksApart(schema);

const noteMarks = () => [
  schema.marks.superscript.create(),
  schema.marks.footnoteRef.create(),
  schema.marks.runStyle.create({ styleId: "FootnoteReference" }),
];
const para = (...nodes: PMNode[]) => schema.node("paragraph", null, nodes);

function stateOf(doc: PMNode, onRefused = vi.fn()) {
  return { state: EditorState.create({ doc, plugins: [createEditGuard(onRefused)] }), onRefused };
}

/** The marks of the typed text, by name. */
function typedMarks(state: EditorState, text: string): string[] {
  let found: string[] | null = null;
  state.doc.descendants((node) => {
    if (node.isText && node.text!.includes(text)) found = node.marks.map((m) => m.type.name).sort();
  });
  return found ?? ["(not found)"];
}

describe("text typed beside a note mark", () => {
  const bold = schema.marks.bold.create();
  it.each([
    ["right after the mark", para(schema.text("Ouch", [bold]), schema.text("1", noteMarks())), 6, []],
    [
      "before a mark that opens the paragraph",
      para(schema.text("1", noteMarks()), schema.text(" rest")),
      1,
      [],
    ],
    [
      "after text that comes before the mark",
      para(schema.text("Ouch", [bold]), schema.text("1", noteMarks())),
      5,
      ["bold"],
    ],
  ])("%s is plain text, no part of the mark", (_name, paragraph, at, marks) => {
    const { state } = stateOf(schema.node("doc", null, [paragraph]));
    const typed = state
      .apply(state.tr.setSelection(TextSelection.create(state.doc, at)))
      .applyTransaction(state.tr.setSelection(TextSelection.create(state.doc, at)).insertText("word")).state;
    expect(typedMarks(typed, "word")).toEqual(marks);
    // The mark itself is untouched.
    expect(typedMarks(typed, "1")).toEqual(["footnoteRef", "runStyle", "superscript"]);
  });
});

describe("text boxes", () => {
  const doc = schema.node("doc", null, [
    schema.node("textBox", null, [para(schema.text("Boxed"))]),
    para(schema.text("Body")),
  ]);

  it("refuse typing and tell why", () => {
    const { state, onRefused } = stateOf(doc);
    const after = state.apply(state.tr.insertText("X", 3));
    expect(after.doc.eq(doc)).toBe(true);
    expect(onRefused).toHaveBeenCalledWith("textBox");
  });

  it("leave typing elsewhere alone", () => {
    const { state, onRefused } = stateOf(doc);
    const after = state.apply(state.tr.insertText("X", doc.child(0).nodeSize + 1));
    expect(after.doc.child(1).textContent).toBe("XBody");
    expect(onRefused).not.toHaveBeenCalled();
  });
});

describe("comments", () => {
  const comment = (id: number) => schema.marks.comment.create({ commentId: id });
  const doc = schema.node("doc", null, [para(schema.text("Noted", [comment(3)]), schema.text(" plain"))]);

  it.each([
    ["putting a comment on text", (s: EditorState) => s.tr.addMark(7, 12, comment(9))],
    ["taking a comment off its text", (s: EditorState) => s.tr.removeMark(1, 6, comment(3))],
  ])("%s is refused with a word why", (_name, edit) => {
    const { state, onRefused } = stateOf(doc);
    expect(state.apply(edit(state)).doc.eq(doc)).toBe(true);
    expect(onRefused).toHaveBeenCalledWith("comment");
  });

  it("leave other formatting and the editor's own bookkeeping alone", () => {
    const { state, onRefused } = stateOf(doc);
    const bolded = state.apply(state.tr.addMark(1, 6, schema.marks.bold.create()));
    expect(typedMarks(bolded, "Noted")).toEqual(["bold", "comment"]);
    const kept = state.apply(state.tr.addMark(7, 12, comment(9)).setMeta("addToHistory", false));
    expect(typedMarks(kept, "plain")).toEqual(["comment"]);
    expect(onRefused).not.toHaveBeenCalled();
  });
});
