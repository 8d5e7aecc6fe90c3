import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { editorDocToMarkdown, markdownToEditorDoc } from "./markdownDoc";
import { documentReferences, type DocumentReferences } from "./documentContext";
import { commonPrefix, commonSuffix, reparseWindow } from "./windowedParse";
import { LONG_BLOCK_CHARS } from "../parse";

const FIXTURES = join(import.meta.dirname, "../fixtures");
const realFiles = readdirSync(FIXTURES)
  .filter((f) => f.endsWith(".md") && f !== "README.md")
  .map((f) => readFileSync(join(FIXTURES, f), "utf8"));

/** The windowed reading must be the full reading, whenever it gives one. */
function expectLikeFullParse(
  before: string,
  after: string,
  doc = markdownToEditorDoc(before),
  known?: DocumentReferences,
): "window" | "full" {
  const windowed = reparseWindow(doc, before, after, known);
  if (!windowed) return "full";
  const full = markdownToEditorDoc(after);
  expect(windowed.toJSON()).toEqual(full.toJSON());
  expect(editorDocToMarkdown(windowed)).toBe(after);
  return "window";
}

const DOC = [
  "# Title",
  "",
  "First paragraph.",
  "",
  "Second paragraph.",
  "",
  "- item one",
  "- item two",
  "",
  "```js",
  "code();",
  "```",
  "",
  "| a | b |",
  "| - | - |",
  "| 1 | 2 |",
  "",
  "Last paragraph.",
  "",
].join("\n");

describe("a windowed re-reading is the full reading", () => {
  // [what, text before, text after, whether the window can serve]
  test.each<[string, string, string, "window" | "full"]>([
    ["a word typed in a paragraph", DOC, DOC.replace("Second", "Second typed"), "window"],
    ["a new line inside the code", DOC, DOC.replace("code();", "code();\nmore();"), "window"],
    ["a line after the code", DOC, DOC.replace("```\n\n|", "```\n\nnew\n\n|"), "window"],
    [
      "a fence opened that pairs with a later one",
      DOC,
      DOC.replace("Second paragraph.", "```\nSecond paragraph."),
      "window",
    ],
    ["a fence opened to the end", DOC, DOC.replace("Second paragraph.", "~~~\nSecond paragraph."), "full"],
    [
      "an underline turns a paragraph into a heading",
      DOC,
      DOC.replace("First paragraph.", "First paragraph.\n---"),
      "window",
    ],
    [
      "a blank line removed joins two paragraphs",
      DOC,
      DOC.replace("First paragraph.\n\n", "First paragraph.\n"),
      "window",
    ],
    ["a lazy line continues the list", DOC, DOC.replace("- item two\n\n", "- item two\nlazy\n\n"), "window"],
    [
      "an HTML block opened up to its blank line",
      DOC,
      DOC.replace("Second paragraph.", "<div>\nSecond paragraph."),
      "window",
    ],
    ["an HTML comment opened", DOC, DOC.replace("Second paragraph.", "<!--\nSecond paragraph."), "full"],
    ["a link definition added", DOC, DOC.replace("Last paragraph.", "[x]: https://a.example"), "full"],
    [
      "a reference typed where a definition exists",
      `${DOC}\n[x]: https://a.example\n`,
      `${DOC.replace("First", "[x] First")}\n[x]: https://a.example\n`,
      "full",
    ],
    ["text typed after the last block", DOC, `${DOC}\nmore\n`, "window"],
    ["the first block edited", DOC, DOC.replace("# Title", "## Title"), "window"],
    ["a table row added", DOC, DOC.replace("| 1 | 2 |", "| 1 | 2 |\n| 3 | 4 |"), "window"],
    ["a block deleted", DOC, DOC.replace("Second paragraph.\n\n", ""), "window"],
    ["line endings changed", DOC, DOC.replace(/\n/g, "\r\n"), "full"],
  ])("%s", (_name, before, after, expected) => {
    expect(expectLikeFullParse(before, after)).toBe(expected);
  });

  test.each([
    ["a reference to a link defined elsewhere", "[x] First", "[x]: https://a.example"],
    ["a footnote reference to a note defined elsewhere", "First[^n]", "[^n]: The note."],
    ["a label defined nowhere", "[y] First", "[x]: https://a.example"],
  ])("%s is read as the whole document reads it", (_name, typed, definition) => {
    const before = `${DOC}\n${definition}\n`;
    const after = before.replace("First", typed);
    const doc = markdownToEditorDoc(before);
    expect(expectLikeFullParse(before, after, doc, documentReferences(doc))).toBe("window");
  });

  test("single-character edits anywhere in real files", () => {
    // A fixed walk of positions, so a failure names the same edit every run.
    let seed = 7;
    const next = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const inserted = ["x", " ", "\n", "`", "*", "#", "-", "|", "\n\n", ">", "1. "];
    let served = 0;
    for (const text of realFiles) {
      const doc = markdownToEditorDoc(text);
      const known = documentReferences(doc);
      for (let i = 0; i < 40; i++) {
        const at = next(text.length);
        const after =
          i % 3 === 0
            ? text.slice(0, at) + text.slice(at + 1)
            : text.slice(0, at) + inserted[next(inserted.length)] + text.slice(at);
        if (expectLikeFullParse(text, after, doc, known) === "window") served++;
      }
    }
    // Most edits are served by the window; this is what makes typing in a long document cheap.
    expect(served).toBeGreaterThan(realFiles.length * 25);
  }, 60000);

  test("typing in and beside a block too long to read keeps it one long block", () => {
    const line = "A log line déjà vu 🎉 that runs on.\n";
    const run = line.repeat(Math.ceil((LONG_BLOCK_CHARS + 1) / line.length)).trimEnd();
    const before = `# Top\n\nOne.\n\nFirst.\n\n${run}\n\nLast.\n\nEnd.\n`;
    const middle = before.indexOf("runs on", before.length / 2);
    for (const after of [
      before.slice(0, middle) + "typed " + before.slice(middle),
      before.replace("Last.", "Last *typed*."),
      before.replace("First.", "First.\nmore"),
    ])
      expect(expectLikeFullParse(before, after)).toBe("window");
  });

  test("the changed range is found wherever it falls against the runs compared at once", () => {
    const text = "Lines déjà vu 🎉.\n".repeat(400);
    const naive = (a: string, b: string) => {
      let p = 0;
      while (p < Math.min(a.length, b.length) && a[p] === b[p]) p++;
      let s = 0;
      while (s < Math.min(a.length, b.length) - p && a[a.length - 1 - s] === b[b.length - 1 - s]) s++;
      return [p, s];
    };
    for (const at of [0, 1, 2047, 2048, 2049, 4096, text.length - 2049, text.length - 1, text.length])
      for (const after of [
        text.slice(0, at) + "Z" + text.slice(at),
        text.slice(0, at) + text.slice(at + 1),
        text.slice(0, at) + "Z" + text.slice(at + 1),
      ]) {
        const p = commonPrefix(text, after);
        expect([p, commonSuffix(text, after, Math.min(text.length, after.length) - p)]).toEqual(
          naive(text, after),
        );
      }
  });

  test("blocks outside the window keep their nodes", () => {
    const doc = markdownToEditorDoc(DOC);
    const after = reparseWindow(doc, DOC, DOC.replace("Last", "Final"))!;
    expect(after.child(0)).toBe(doc.child(0));
    expect(after.child(3)).toBe(doc.child(3));
  });
});
