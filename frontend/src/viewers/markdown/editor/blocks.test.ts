import { describe, expect, test } from "vitest";
import type { Node as PMNode } from "prosemirror-model";
import { EditorState, NodeSelection, Selection, TextSelection, type Transaction } from "prosemirror-state";
import { history, undo } from "prosemirror-history";
import {
  GROUP_ABOVE,
  GROUP_MAX,
  GROUP_SIZE,
  groupBalance,
  groupBlocks,
  isGroup,
  topBlocks,
  ungroupSlice,
} from "./blocks";
import { documentReferences } from "./documentContext";
import { editorKeys } from "./keys";
import { editorDocToMarkdown, markdownToEditorDoc } from "./markdownDoc";
import { previewText } from "./previewSearch";
import { schema } from "./schema";
import { reparseWindow } from "./windowedParse";

// Blocks of every kind, so that a group edge falls between all sorts of neighbours.
const kinds = [
  (i: number) => `Paragraph *${i}* with **bold** text.`,
  (i: number) => `## Heading ${i}`,
  (i: number) => `- item ${i}\n- second ${i}`,
  (i: number) => "```js\nconst x = " + i + ";\n```",
  (i: number) => `> quoted ${i}`,
  (i: number) => `1. first ${i}\n2. second ${i}`,
  (i: number) => `| a | b |\n| - | - |\n| ${i} | x |`,
];

/** A text of `count` blocks; block `i` is of kind `kindAt(i)`. */
function textOf(count: number, kindAt: (i: number) => number = (i) => i % kinds.length): string {
  const blocks: string[] = [];
  for (let i = 0; i < count; i++) blocks.push(kinds[kindAt(i)](i));
  return blocks.join("\n\n") + "\n";
}

/** An editor state of `doc`, keeping its groups balanced when it has any. */
function stateOf(doc: PMNode): EditorState {
  const grouped = doc.firstChild !== null && isGroup(doc.firstChild);
  const balance = grouped ? [groupBalance(() => false)] : [];
  return EditorState.create({ doc, plugins: [history(), ...editorKeys(), ...balance] });
}

/** The same blocks as children of the document itself. */
function ungrouped(doc: PMNode): PMNode {
  return schema.nodes.doc.create(doc.attrs, topBlocks(doc));
}

/** The document position of the start of flat block `index`'s first text, or of the block. */
function blockPos(doc: PMNode, index: number, where: "start" | "end"): number {
  let found = -1;
  let seen = -1;
  const visit = (node: PMNode, pos: number, top: boolean) => {
    if (found >= 0) return;
    if (top) seen++;
    if (top && seen !== index) return;
    // The first (or last) textblock inside the block.
    let text = node.isTextblock ? pos + 1 + (where === "end" ? node.content.size : 0) : -1;
    if (text < 0)
      node.descendants((n, p) => {
        if (n.isTextblock && (where === "end" || text < 0))
          text = pos + 1 + p + 1 + (where === "end" ? n.content.size : 0);
        return true;
      });
    found = text >= 0 ? text : where === "start" ? pos : pos + node.nodeSize;
  };
  doc.forEach((child, offset) => {
    if (isGroup(child)) child.forEach((b, o) => visit(b, offset + 1 + o, true));
    else visit(child, offset, true);
  });
  return found;
}

/** Presses `key` as the editor's keymaps take it; answers the state after it. */
function press(state: EditorState, key: string): EditorState {
  let next = state;
  const view = {
    get state() {
      return next;
    },
    dispatch: (tr: Transaction) => (next = next.apply(tr)),
    // Without a page, the caret is at a block's edge when it is at the edge of its text.
    endOfTextblock: (dir: string, st: EditorState = next) => {
      const $head = st.selection.$head;
      return dir === "backward" || dir === "left" || dir === "up"
        ? $head.parentOffset === 0
        : $head.parentOffset === $head.parent.content.size;
    },
  };
  const event = new KeyboardEvent("keydown", { key });
  for (const p of state.plugins) {
    const handle = p.props.handleKeyDown as ((v: unknown, e: KeyboardEvent) => boolean) | undefined;
    if (handle?.call(p, view, event)) return next;
  }
  return next;
}

/** What a selection holds, the same among grouped and loose blocks: a selected block, or the caret's text and place. */
const where = (sel: Selection) =>
  sel instanceof NodeSelection
    ? ["block", sel.node.attrs.rawSource]
    : [sel.$from.parent.textContent, sel.$from.parentOffset, sel.$to.parentOffset];

type Edit = (state: EditorState, doc: PMNode) => EditorState;

const caret =
  (index: number, where: "start" | "end"): ((s: EditorState) => EditorState) =>
  (s) =>
    // Beside a protected block, the caret goes to the nearest text.
    s.apply(
      s.tr.setSelection(
        Selection.near(s.doc.resolve(blockPos(s.doc, index, where)), where === "end" ? -1 : 1),
      ),
    );

const keys =
  (index: number, where: "start" | "end", ...pressed: string[]): Edit =>
  (s) => {
    let state = caret(index, where)(s);
    for (const k of pressed) state = press(state, k);
    return state;
  };

describe("block groups", () => {
  test("a long document is grouped and saves byte for byte; a short one is as before", () => {
    const long = textOf(GROUP_ABOVE + 200);
    const doc = markdownToEditorDoc(long);
    expect(doc.childCount).toBeLessThan(20);
    doc.forEach((c) => {
      expect(isGroup(c)).toBe(true);
      expect(c.childCount).toBeLessThanOrEqual(GROUP_SIZE);
    });
    expect(editorDocToMarkdown(doc)).toBe(long);

    const short = textOf(40);
    const small = markdownToEditorDoc(short);
    expect(small.childCount).toBe(40);
    small.forEach((c) => expect(isGroup(c)).toBe(false));
    expect(editorDocToMarkdown(small)).toBe(short);
  });

  // The first block of the second group is GROUP_SIZE; the last of the first is GROUP_SIZE - 1.
  const edge = GROUP_SIZE;
  const edits: [string, Edit][] = [
    [
      "typing at the start of a group",
      (s) => {
        const c = caret(edge, "start")(s);
        return c.apply(c.tr.insertText("x"));
      },
    ],
    ["Backspace at the start of a group's first block", keys(edge, "start", "Backspace")],
    ["Backspace twice there", keys(edge, "start", "Backspace", "Backspace")],
    ["Delete at the end of a group's last block", keys(edge - 1, "end", "Delete")],
    ["Delete twice there", keys(edge - 1, "end", "Delete", "Delete")],
    ["Enter at the start of a group's first block", keys(edge, "start", "Enter")],
    ["Enter at the end of a group's last block", keys(edge - 1, "end", "Enter")],
    ["Enter twice at the end of a group's first block", keys(edge, "end", "Enter", "Enter")],
    ["Enter twice at the end of a group's last block", keys(edge - 1, "end", "Enter", "Enter")],
    ["Backspace at the start of the document", keys(0, "start", "Backspace")],
    ["Escape twice", keys(edge, "start", "Escape", "Escape")],
    [
      "a selection across two groups deleted",
      (s) => {
        const from = blockPos(s.doc, edge - 2, "start") + 1;
        const to = blockPos(s.doc, edge + 1, "start") + 2;
        const sel = TextSelection.between(s.doc.resolve(from), s.doc.resolve(to));
        return press(s.apply(s.tr.setSelection(sel)), "Backspace");
      },
    ],
    [
      "blocks copied across a group edge pasted in another group",
      (s) => {
        const slice = s.doc.slice(
          blockPos(s.doc, edge - 2, "start") + 1,
          blockPos(s.doc, edge + 1, "end") - 1,
        );
        const at = blockPos(s.doc, 3 * edge + 5, "start") + 2;
        return s.apply(
          s.tr.setSelection(TextSelection.create(s.doc, at)).replaceSelection(ungroupSlice(slice)),
        );
      },
    ],
    [
      "Backspace at a group's start, then undone",
      (s) => {
        const after = keys(edge, "start", "Backspace")(s, s.doc);
        let back = after;
        undo(back, (tr) => (back = back.apply(tr)));
        return back;
      },
    ],
  ];

  // Each neighbour kind at the edge: the block before it and the block starting the next group.
  const pairs: [string, number, number][] = [
    ["paragraph | paragraph", 0, 0],
    ["heading | paragraph", 1, 0],
    ["paragraph | heading", 0, 1],
    ["list | paragraph", 2, 0],
    ["paragraph | list", 0, 2],
    ["code | paragraph", 3, 0],
    ["paragraph | code", 0, 3],
    ["quote | quote", 4, 4],
    ["paragraph | ordered list", 0, 5],
  ];

  describe.each(pairs)("%s", (_name, before, after) => {
    const text = textOf(GROUP_ABOVE + 300, (i) =>
      i === edge - 1 ? before : i === edge ? after : i % kinds.length,
    );
    test.each(edits)("%s writes what the same edit writes without groups", (_n, edit) => {
      const grouped = stateOf(markdownToEditorDoc(text));
      const flat = stateOf(ungrouped(grouped.doc));
      expect(isGroup(grouped.doc.firstChild!)).toBe(true);
      const a = edit(grouped, grouped.doc);
      const b = edit(flat, flat.doc);
      a.doc.check();
      expect(editorDocToMarkdown(a.doc)).toBe(editorDocToMarkdown(b.doc));
      // The caret is where it would be among the same blocks.
      expect(where(a.selection)).toEqual(where(b.selection));
      a.doc.forEach((c) => expect(!isGroup(c) || c.childCount <= GROUP_MAX).toBe(true));
    });
  });

  // A long document's first screen stays loose before the groups of its rest; a loose run may also end it.
  describe.each([
    [
      "loose blocks, then groups",
      10,
      (blocks: PMNode[]) => [...blocks.slice(0, 10), ...groupBlocks(blocks.slice(10), true)],
    ],
    [
      "groups, then loose blocks",
      2 * GROUP_SIZE,
      (blocks: PMNode[]) => [
        ...groupBlocks(blocks.slice(0, 2 * GROUP_SIZE), true),
        ...blocks.slice(2 * GROUP_SIZE),
      ],
    ],
  ])("%s", (_name, at, arrange) => {
    const text = textOf(2 * GROUP_SIZE + 40, () => 0);
    const mixed = (() => {
      const read = markdownToEditorDoc(text);
      return schema.nodes.doc.create(read.attrs, arrange([...topBlocks(read)]));
    })();
    test.each([
      ["Backspace at the first block after the edge", keys(at, "start", "Backspace")],
      ["Delete at the last block before it", keys(at - 1, "end", "Delete")],
      ["Enter twice there", keys(at - 1, "end", "Enter", "Enter")],
    ] as [string, Edit][])("%s writes what the same edit writes without groups", (_n, edit) => {
      const a = edit(stateOf(mixed), mixed);
      const b = edit(stateOf(ungrouped(mixed)), mixed);
      a.doc.check();
      expect(editorDocToMarkdown(a.doc)).toBe(editorDocToMarkdown(b.doc));
      expect(editorDocToMarkdown(a.doc)).not.toBe(text);
      expect(where(a.selection)).toEqual(where(b.selection));
    });
  });

  test("typing into one block keeps every other group's node", () => {
    const text = textOf(GROUP_ABOVE + 300, () => 0);
    let state = stateOf(markdownToEditorDoc(text));
    const before = state.doc;
    const at = blockPos(before, 300, "start") + 3;
    state = state.apply(state.tr.insertText("x", at));
    let kept = 0;
    for (let i = 0; i < before.childCount; i++) if (state.doc.child(i) === before.child(i)) kept++;
    expect(kept).toBe(before.childCount - 1);
    const written = editorDocToMarkdown(state.doc, before);
    expect(written).toBe(editorDocToMarkdown(ungrouped(state.doc)));
    expect(written.length).toBe(text.length + 1);
  });

  test("a group grown too long is parted, out of the undo history", () => {
    const text = textOf(GROUP_ABOVE + 300, () => 0);
    let state = stateOf(markdownToEditorDoc(text));
    const copied = state.doc.slice(
      blockPos(state.doc, 0, "start") - 1,
      blockPos(state.doc, 3 * GROUP_SIZE, "start") - 1,
    );
    const at = blockPos(state.doc, 10, "end");
    const expected = (() => {
      const flat = stateOf(ungrouped(state.doc));
      return editorDocToMarkdown(
        flat.apply(flat.tr.insert(blockPos(flat.doc, 10, "end") + 1, ungroupSlice(copied).content)).doc,
      );
    })();
    state = state.apply(state.tr.insert(at + 1, ungroupSlice(copied).content));
    state.doc.forEach((c) => expect(isGroup(c) && c.childCount <= GROUP_MAX).toBe(true));
    expect(editorDocToMarkdown(state.doc)).toBe(expected);
    undo(state, (tr) => (state = state.apply(tr)));
    expect(editorDocToMarkdown(state.doc)).toBe(text);
  });

  test("loose blocks beside groups go into a group at the next change", () => {
    const text = textOf(GROUP_ABOVE + 300, () => 0);
    const read = markdownToEditorDoc(text);
    const blocks = [...topBlocks(read)];
    const mixed = schema.nodes.doc.create(read.attrs, [
      ...blocks.slice(0, 10),
      ...groupBlocks(blocks.slice(10), true),
    ]);
    const plain = EditorState.create({ doc: mixed, plugins: [groupBalance(() => false)] });
    const at = blockPos(mixed, 200, "start");
    const state = plain.apply(plain.tr.insertText("§", at));
    state.doc.forEach((c) => expect(isGroup(c)).toBe(true));
    expect(topBlocks(state.doc).slice(0, 10)).toEqual(blocks.slice(0, 10));
    // The text is the edit and nothing else.
    const written = editorDocToMarkdown(state.doc);
    expect(written.length).toBe(text.length + 1);
    expect(written.replace("§", "")).toBe(text);
  });

  test("a change from the source re-reads one group and matches a full reading", () => {
    const text = textOf(GROUP_ABOVE + 300);
    const doc = markdownToEditorDoc(text);
    const at = text.indexOf("Paragraph *301*");
    const changed = text.slice(0, at) + "Changed " + text.slice(at);
    const next = reparseWindow(doc, text, changed)!;
    expect(next).not.toBeNull();
    expect(editorDocToMarkdown(next)).toBe(changed);
    const full = markdownToEditorDoc(changed);
    expect(topBlocks(next).map((b) => b.toJSON())).toEqual(topBlocks(full).map((b) => b.toJSON()));
    let kept = 0;
    for (let i = 0; i < doc.childCount; i++) if (next.child(i) === doc.child(i)) kept++;
    // Raw blocks after the change name their line anew only when the line count moved; here it did not.
    expect(kept).toBe(doc.childCount - 1);
  });

  test("headings are found inside groups, with their positions", () => {
    const doc = markdownToEditorDoc(textOf(GROUP_ABOVE + 300));
    const refs = documentReferences(doc);
    expect(refs.headings.length).toBeGreaterThan(100);
    for (const [pos] of refs.editableHeadingIds) expect(doc.nodeAt(pos)?.type).toBe(schema.nodes.heading);
    const flatRefs = documentReferences(ungrouped(doc));
    expect(refs.headings).toEqual(flatRefs.headings);
  });

  test("find parts blocks inside a group as it parts loose ones", () => {
    const root = document.createElement("div");
    root.innerHTML = '<p>one</p><div class="ql-md-group"><p>two</p><h2>three</h2></div><p>four</p>';
    expect(previewText(root).text).toBe("one\ntwo\nthree\nfour");
  });
});
