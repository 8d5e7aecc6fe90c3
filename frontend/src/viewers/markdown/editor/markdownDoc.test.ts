import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { tests as commonmarkExamples } from "commonmark-spec";
import type { Node as PMNode } from "prosemirror-model";
import { EditorState, TextSelection, type Transaction } from "prosemirror-state";
import type { RootContent } from "mdast";
import { parseMarkdownSource } from "../parse";
import { documentText, editorDocToMarkdown, markdownToEditorDoc } from "./markdownDoc";
import { replaceChangedBlocks } from "./MarkdownHybridEditor";
import { schema } from "./schema";

const FIXTURES = join(import.meta.dirname, "../fixtures");
const realFiles = readdirSync(FIXTURES)
  .filter((f) => f.endsWith(".md") && f !== "README.md")
  .map((f): [string, string] => [f, readFileSync(join(FIXTURES, f), "utf8")]);

const roundTrip = (text: string) => editorDocToMarkdown(markdownToEditorDoc(text));

describe("round trip of untouched text", () => {
  test.each<[string, string]>([
    ...realFiles,
    ["a file with CRLF line endings", realFiles[0][1].replace(/\n/g, "\r\n")],
    ["empty", ""],
    ["only blank lines", "\n\n\n"],
    ["no final line break", "# Title\n\ntext"],
    ["indented blocks and odd spacing", "   para\n\n\n\n  - a\n  - b\n\n> q\n>\n>    c\n\n\t"],
  ])("%s is byte-identical", (_name, text) => {
    expect(roundTrip(text)).toBe(text);
  });

  test("every CommonMark example is byte-identical", () => {
    const broken = commonmarkExamples
      .filter((ex: { markdown: string }) => roundTrip(ex.markdown) !== ex.markdown)
      .map((ex: { example: number }) => ex.example);
    expect(broken).toEqual([]);
  }, 60000);
});

// ---- Edits ----

/** Where a text first occurs inside the document's text nodes. */
function find(doc: PMNode, needle: string): { from: number; to: number } {
  let found: { from: number; to: number } | null = null;
  doc.descendants((node, pos) => {
    if (found || !node.isText) return !found;
    const at = node.text!.indexOf(needle);
    if (at >= 0) found = { from: pos + at, to: pos + at + needle.length };
    return false;
  });
  if (!found) throw new Error(`"${needle}" is not in the document`);
  return found;
}

type Edit = (state: EditorState) => Transaction;

const replaceText =
  (needle: string, by: string): Edit =>
  (s) => {
    const { from, to } = find(s.doc, needle);
    return s.tr.insertText(by, from, to);
  };
const typeAt =
  (needle: string, typed: string, where: "before" | "after" = "before"): Edit =>
  (s) => {
    const { from, to } = find(s.doc, needle);
    return s.tr.insertText(typed, where === "before" ? from : to);
  };
const addMark =
  (needle: string, mark: () => ReturnType<typeof schema.marks.strong.create>): Edit =>
  (s) => {
    const { from, to } = find(s.doc, needle);
    return s.tr.addMark(from, to, mark());
  };

/** The tree of a text without positions, for comparing what two texts mean. */
function meaning(text: string): unknown {
  const strip = (n: RootContent): unknown => {
    const { position: _p, ...rest } = n as RootContent & { children?: RootContent[] };
    void _p;
    return "children" in rest && Array.isArray(rest.children)
      ? { ...rest, children: rest.children.map(strip) }
      : rest;
  };
  return parseMarkdownSource(text).children.map(strip);
}

const DOC = [
  "# Notes",
  "",
  "Intro with _emphasis_ and a [link](https://old.example).",
  "",
  "Second paragraph stays.",
  "",
  "* star list",
  "* second",
  "",
  "8. eight",
  "9. nine",
  "10. ten",
  "",
  "    ten again",
  "",
  "Setext stays",
  "============",
  "",
].join("\n");

describe("an edit changes only its block and reads back as intended", () => {
  test.each<[string, Edit, string, string]>([
    ["one word", replaceText("Second", "Other"), "Second paragraph stays.", "Other paragraph stays."],
    [
      "bold on a word",
      addMark("Intro", () => schema.marks.strong.create()),
      "Intro with _emphasis_ and a [link](https://old.example).",
      "**Intro** with _emphasis_ and a [link](https://old.example).",
    ],
    [
      "bold over a word and the blank after it",
      addMark("Intro ", () => schema.marks.strong.create()),
      "Intro with _emphasis_ and a [link](https://old.example).",
      "**Intro** with _emphasis_ and a [link](https://old.example).",
    ],
    [
      "a link target",
      (s) => {
        const { from, to } = find(s.doc, "link");
        return s.tr.addMark(from, to, schema.marks.link.create({ href: "https://new.example" }));
      },
      "Intro with _emphasis_ and a [link](https://old.example).",
      "Intro with _emphasis_ and a [link](https://new.example).",
    ],
    ["a typed star", typeAt("Second", "*"), "Second paragraph stays.", "\\*Second paragraph stays."],
    [
      "a typed bracket",
      typeAt("paragraph", "[x] "),
      "Second paragraph stays.",
      "Second \\[x] paragraph stays.",
    ],
    ["a leading hash", typeAt("Second", "# "), "Second paragraph stays.", "\\# Second paragraph stays."],
    ["a leading number", typeAt("Second", "1. "), "Second paragraph stays.", "1\\. Second paragraph stays."],
    [
      "code holding backticks",
      (s) => {
        const { from } = find(s.doc, "Second");
        return s.tr.insert(from, schema.text("a`b", [schema.marks.code.create()]));
      },
      "Second paragraph stays.",
      "``a`b``Second paragraph stays.",
    ],
    [
      "item 10 with two paragraphs",
      typeAt("again", "!", "after"),
      "8. eight\n9. nine\n10. ten\n\n    ten again",
      "8. eight\n9. nine\n10. ten\n\n    ten again!",
    ],
    [
      "a star list keeps its bullets",
      typeAt("second", "the "),
      "* star list\n* second",
      "* star list\n* the second",
    ],
  ])("%s", (_name, edit, before, after) => {
    expect(DOC).toContain(before);
    const state = EditorState.create({ doc: markdownToEditorDoc(DOC) });
    const out = editorDocToMarkdown(edit(state).doc);
    const at = DOC.indexOf(before);
    // Everything around the block is written as it was.
    expect(out.slice(0, at)).toBe(DOC.slice(0, at));
    expect(out.slice(out.length - (DOC.length - at - before.length))).toBe(DOC.slice(at + before.length));
    const block = out.slice(at, out.length - (DOC.length - at - before.length));
    expect(meaning(block)).toEqual(meaning(after));
  });

  test("a change undone writes the block's source again", () => {
    let state = EditorState.create({ doc: markdownToEditorDoc(DOC) });
    const original = state.doc;
    state = state.apply(replaceText("emphasis", "stress")(state));
    expect(editorDocToMarkdown(state.doc)).toContain("_stress_");
    state = state.apply(replaceText("stress", "emphasis")(state));
    expect(state.doc.eq(original)).toBe(true);
    expect(editorDocToMarkdown(state.doc)).toBe(DOC);
  });

  test("a new block after another is parted from it by a blank line", () => {
    const state = EditorState.create({ doc: markdownToEditorDoc("one\n") });
    const end = state.doc.content.size;
    const tr = state.tr.insert(end, schema.nodes.paragraph.create(null, schema.text("two")));
    tr.setSelection(TextSelection.atEnd(tr.doc));
    expect(editorDocToMarkdown(tr.doc)).toBe("one\n\ntwo\n");
  });
});

describe("the text of an edited document, made from the one before", () => {
  const deleteBlock =
    (index: number): Edit =>
    (s) => {
      let pos = 0;
      for (let i = 0; i < index; i++) pos += s.doc.child(i).nodeSize;
      return s.tr.delete(pos, pos + s.doc.child(index).nodeSize);
    };
  const insertParagraph =
    (pos: (s: EditorState) => number): Edit =>
    (s) =>
      s.tr.insert(pos(s), schema.nodes.paragraph.create(null, schema.text("New block")));
  test.each<[string, Edit]>([
    ["a word typed", typeAt("stays", "still ")],
    ["the first block deleted", deleteBlock(0)],
    ["a block inserted first", insertParagraph(() => 0)],
    ["a block inserted last", insertParagraph((s) => s.doc.content.size)],
    ["a middle block deleted", deleteBlock(2)],
    ["the trailing text changed", (s) => s.tr.setDocAttribute("trailing", "\n\n\n")],
    ["two blocks joined", (s) => s.tr.join(find(s.doc, "Second").from - 1)],
  ])("%s: the same text and places as writing it whole", (_n, edit) => {
    for (const text of [DOC, DOC.replace(/\n/g, "\r\n")]) {
      const before = markdownToEditorDoc(text);
      expect(editorDocToMarkdown(before)).toBe(text);
      const after = edit(EditorState.create({ doc: before })).doc;
      const made = documentText(after, before);
      // A copy of the document has no text written yet: it is written whole.
      const whole = documentText(schema.nodeFromJSON(after.toJSON()));
      expect(made).toEqual(whole);
      // The editor's document becomes the edited one by replacing only what changed.
      const state = EditorState.create({ doc: before });
      const replaced = state.apply(replaceChangedBlocks(state, after)).doc;
      expect(replaced.eq(after)).toBe(true);
      expect(replaced.attrs).toEqual(after.attrs);
    }
  });
});

describe("reading", () => {
  const types = (text: string) => {
    const out: string[] = [];
    markdownToEditorDoc(text).forEach((b) =>
      out.push(b.type.name === "raw_block" ? `raw:${b.attrs.mdastType}` : b.type.name),
    );
    return out;
  };
  test.each([
    ["an underlined heading is protected", "Title\n=====", ["raw:heading"]],
    ["a hash heading edits", "## Title ##", ["heading"]],
    ["a task list is protected", "- [ ] a\n- [x] b", ["raw:list"]],
    ["a callout is protected", "> [!NOTE]\n> hi", ["raw:blockquote"]],
    ["a quote edits", "> hi\n> there", ["blockquote"]],
    ["inline HTML protects its paragraph", "a <b>b</b>", ["raw:paragraph"]],
    ["an image protects its paragraph", "a ![x](y.png)", ["raw:paragraph"]],
    ["a lone [toc] is a table of contents", "[TOC]", ["raw:toc"]],
    [
      "code, tables and math are protected",
      "```\nx\n```\n\n|a|\n|-|\n\n$$\nx\n$$",
      ["raw:code", "raw:table", "raw:math"],
    ],
    ["a list holding code is protected", "- a\n\n  ```\n  x\n  ```", ["raw:list"]],
    ["nothing at all is one empty paragraph", "", ["paragraph"]],
  ])("%s", (_name, text, expected) => {
    expect(types(text)).toEqual(expected);
  });

  test("quotes, dashes and dots stay as typed", () => {
    expect(markdownToEditorDoc(`"Quoted" -- it's...`).textContent).toBe(`"Quoted" -- it's...`);
  });
});
