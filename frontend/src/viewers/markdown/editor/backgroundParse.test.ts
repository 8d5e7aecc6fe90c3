import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import type { Root } from "mdast";
import type { Node as PMNode } from "prosemirror-model";
import { LONG_BLOCK_CHARS, parseMarkdownSourceUncached } from "../parse";
import { topBlocks } from "./blocks";
import {
  FILL_BUDGET_MS,
  FILL_CHUNK,
  fillStep,
  firstScreenDoc,
  nextFillCount,
  pendingBlocks,
  pendingOf,
  takeReply,
} from "./backgroundParse";
import { editorDocToMarkdown, markdownToEditorDoc } from "./markdownDoc";
import { replyParts, slimTree } from "./parseWorker";
import { schema } from "./schema";
import { mayHoldDefinitions } from "./windowedParse";

const FIXTURES = join(import.meta.dirname, "../fixtures");
const realFiles = readdirSync(FIXTURES)
  .filter((f) => f.endsWith(".md") && f !== "README.md")
  .map((f) => readFileSync(join(FIXTURES, f), "utf8"));

// Definitions make the editor read a long text whole again (the first screen was read without
// them), so the texts filled here have none.
const withoutDefinitions = realFiles.filter((t) => !mayHoldDefinitions(t));

/** A long text of real files one after another, ending as given. */
const longText = (end: string) => {
  let text = "";
  while (text.length < 70 * 1024) text += withoutDefinitions.join("\n\n") + "\n\n";
  return text + end;
};

/** The document once every step of the fill has put its blocks in place. */
function filled(doc: PMNode, text: string): PMNode {
  const tree = slimTree(parseMarkdownSourceUncached(text));
  const fill = pendingBlocks(pendingOf(doc)!.node, text, tree, 0)!;
  expect(fill).not.toBeNull();
  let from = 0;
  while (pendingOf(doc)) {
    const step = fillStep(fill, from, text);
    // The document's trailing text comes with the first step, as the editor puts it in.
    const trailing = from === 0 ? fill.trailing : doc.attrs.trailing;
    from = step.next;
    const children: PMNode[] = [];
    doc.forEach((b) => children.push(b));
    children.splice(children.length - 1, 1, ...step.nodes);
    doc = schema.nodes.doc.create({ ...doc.attrs, trailing }, children);
    // Every step writes the same text.
    expect(editorDocToMarkdown(doc)).toBe(text);
  }
  return doc;
}

/** At least `length` characters of lines with no blank line between them. */
const unbroken = (length: number) => {
  const line = "Words déjà vu 日本語 🎉 run on.\n";
  return line.repeat(Math.ceil(length / line.length));
};

describe("a long text's first screen, then the rest", () => {
  test.each([
    ["ending in a line break", longText("The end.\n"), true],
    ["ending in blank lines", longText("The end.\n\n\n"), true],
    ["ending in an open fence", longText("```\nnever closed\n"), true],
    ["with CRLF line endings", longText("The end.\n").replace(/\n/g, "\r\n"), true],
    // No place to stop near the first screen: nothing is read on the page's thread.
    ["one paragraph longer than the first screen", unbroken(70 * 1024), false],
    ["the same after blank lines", "\n  \n" + unbroken(70 * 1024), false],
    [
      "a fence running past the first screen",
      "```\n" + unbroken(30 * 1024) + "\n\n" + unbroken(40 * 1024) + "```\n\nAfter.\n",
      false,
    ],
    ["its first blank line far past the first screen", unbroken(80 * 1024) + "\nAfter.\n", false],
    // Too long to read as Markdown: one long block of plain text, read (cheaply) with the rest.
    ["one run too long to read", "# Top\n\n" + unbroken(LONG_BLOCK_CHARS + 1) + "\nAfter *this*.\n", false],
    ["the same after a first screen", longText(unbroken(LONG_BLOCK_CHARS + 1) + "\n\nEnd.\n"), true],
  ])(
    "%s: the first screen writes the text, and the filled document is the full reading",
    (_n, text, shown) => {
      const first = firstScreenDoc(text)!;
      expect(first).not.toBeNull();
      expect(first.childCount).toBeLessThan(FILL_CHUNK);
      // Whether the first screen shows blocks before the pending rest.
      expect(first.childCount > 1).toBe(shown);
      expect(editorDocToMarkdown(first)).toBe(text);
      // The same blocks as a full reading; how they are grouped does not matter.
      const flat = (doc: PMNode) => ({ attrs: doc.attrs, blocks: topBlocks(doc).map((b) => b.toJSON()) });
      expect(flat(filled(first, text))).toEqual(flat(markdownToEditorDoc(text)));
    },
    30000,
  );

  test("a fill started again part way (the trailing text already in place) reads the rest alike", () => {
    const text = longText("The end.\n\n\n");
    const first = firstScreenDoc(text)!;
    const fill = pendingBlocks(pendingOf(first)!.node, text, slimTree(parseMarkdownSourceUncached(text)), 0)!;
    const step = fillStep(fill, 0, text, 50);
    const children: PMNode[] = [];
    first.forEach((b) => children.push(b));
    children.splice(children.length - 1, 1, ...step.nodes);
    const part = schema.nodes.doc.create({ ...first.attrs, trailing: fill.trailing }, children);
    expect(part.attrs.trailing).not.toBe("");
    expect(editorDocToMarkdown(part)).toBe(text);
    // The text changed from outside meanwhile: the rest is read from the editor's text.
    const again = pendingBlocks(
      pendingOf(part)!.node,
      text,
      slimTree(parseMarkdownSourceUncached(text)),
      0,
      "",
    );
    expect(again).toBeNull();
    const rest = pendingBlocks(
      pendingOf(part)!.node,
      text,
      slimTree(parseMarkdownSourceUncached(text)),
      0,
      part.attrs.trailing,
    );
    expect(rest?.count).toBe(fill.count - step.next);
  });

  test("a short text is read at once", () => {
    expect(firstScreenDoc(realFiles[0])).toBeNull();
  });

  test("a tree that parts the text elsewhere is refused", () => {
    const text = longText("The end.\n");
    const first = firstScreenDoc(text)!;
    const pending = pendingOf(first)!.node;
    // The first screen's last kept block, read from a text where it runs on into the rest.
    const start = text.length - pending.attrs.rawSource.length;
    const joined = text.slice(0, start - pending.attrs.prefix.length) + "\n" + text.slice(start);
    const tree = slimTree(parseMarkdownSourceUncached(joined));
    expect(pendingBlocks(pending, joined, tree, 0)).toBeNull();
  });
});

describe("the worker's reply in parts", () => {
  test("the parts of two readings, interleaved, give each its whole tree", () => {
    const texts = [longText("The end.\n"), "# Short\n\nText.\n"];
    const trees = texts.map((t) => slimTree(parseMarkdownSourceUncached(t)));
    const replies = trees.map((tree, i) => replyParts(i + 1, tree, 7));
    expect(replies[0].length).toBeGreaterThan(2);
    const got: Root[] = [];
    const pending = new Map(
      [1, 2].map((id) => [id, { resolve: (t: Root) => void (got[id - 1] = t), reject: () => {}, parts: [] }]),
    );
    for (let i = 0; i < Math.max(...replies.map((r) => r.length)); i++)
      for (const r of replies) if (r[i]) takeReply(pending, r[i]);
    expect(got).toEqual(trees);
    expect(pending.size).toBe(0);
  });
});

describe("the fill's steps", () => {
  // A step costs a fixed part and a part per block; a slow machine costs more of both.
  test.each([
    ["a fast machine", 2, 0.05],
    ["a slow machine", 8, 0.4],
    ["a very slow machine", 20, 2],
  ])(
    "on %s no step keeps the page longer than about the budget, and the fill ends",
    (_n, fixed, perBlock) => {
      const total = 20000;
      let done = 0;
      let count = FILL_CHUNK;
      let steps = 0;
      let longest = 0;
      while (done < total) {
        const took = fixed + Math.min(count, total - done) * perBlock;
        if (steps > 0) longest = Math.max(longest, took);
        done += count;
        count = nextFillCount(count, took);
        steps++;
      }
      expect(longest).toBeLessThanOrEqual(Math.max(2 * FILL_BUDGET_MS, fixed + 16 * perBlock));
      expect(steps).toBeLessThan(2000);
    },
  );
});
