import { describe, expect, test, vi } from "vitest";
import type { Root } from "mdast";
import {
  LONG_BLOCK,
  LONG_BLOCK_CHARS,
  longRuns,
  parseMarkdown,
  parseMarkdownSource,
  plainTextOf,
} from "./parse";
import { markdownToHtmlFragment } from "./export";
import { fitDiagram, mermaidSourceFor } from "./render/MermaidDiagram";

describe("parsing", () => {
  test("the rendered reading is typographic, the source reading keeps what was typed", () => {
    const text = `"Quoted" -- it's...`;
    expect(plainTextOf(parseMarkdown(text))).toBe("“Quoted” — it’s…");
    expect(plainTextOf(parseMarkdownSource(text))).toBe(text);
  });

  test("the cache keeps the 8 most recently used texts", () => {
    const first = parseMarkdown("cache one");
    for (let i = 0; i < 7; i++) parseMarkdown(`filler ${i}`);
    // A hit makes "cache one" the newest again, so one more text drops "filler 0" instead.
    expect(parseMarkdown("cache one")).toBe(first);
    parseMarkdown("filler 7");
    expect(parseMarkdown("cache one")).toBe(first);
    for (let i = 8; i < 16; i++) parseMarkdown(`filler ${i}`);
    expect(parseMarkdown("cache one")).not.toBe(first);
  });
});

describe("very long runs of lines", () => {
  test.each([
    [
      "two runs",
      "ab\n\ncd",
      [
        [0, 2, 0],
        [4, 6, 0],
      ],
    ],
    [
      "blank lines first and blanks in them",
      "\n \t\nab\ncd\n \n\nef\n",
      [
        [4, 9, 1],
        [13, 15, 0],
      ],
    ],
    [
      "CRLF",
      "ab\r\ncd\r\n\r\nef\r\n",
      [
        [0, 6, 1],
        [10, 12, 0],
      ],
    ],
    ["trailing blanks of the last line kept", "ab  \n   ", [[0, 4, 0]]],
    ["no blank line", "one\ntwo\nthree", [[0, 13, 2]]],
  ])("%s: the runs of non-blank lines", (_n, text, runs) => {
    expect(longRuns(text, 0).map((r) => [r.start, r.end, r.lineBreaks])).toEqual(runs);
  });

  const line = "Words déjà vu 日本語 🎉 and *stars* run on.\n";
  const run = line.repeat(Math.ceil((LONG_BLOCK_CHARS + 1) / line.length)).trimEnd();
  const linesBefore = (text: string, offset: number) => text.slice(0, offset).split("\n").length;

  /** Each top-level block: its type and source, and whether its line and column are those of the text. */
  const blocks = (tree: Root, text: string) =>
    tree.children.map((n) => {
      const { start, end } = n.position!;
      const column = start.offset! - text.lastIndexOf("\n", start.offset! - 1);
      const placed = start.line === linesBefore(text, start.offset!) && start.column === column;
      return [n.type, text.slice(start.offset, end.offset), placed];
    });

  test.each([
    ["alone", run, [[LONG_BLOCK, run]]],
    [
      "between blocks, a definition before it used after it",
      `# Top\n\n[x]: https://example.com\n\n${run}\n\n- one\n- two\n\nSee [x] and *this*.\n`,
      [
        ["heading", "# Top"],
        ["definition", "[x]: https://example.com"],
        [LONG_BLOCK, run],
        ["list", "- one\n- two"],
        ["paragraph", "See [x] and *this*."],
      ],
    ],
    [
      "inside a fence with blank lines: the whole fence is one long block",
      `\`\`\`\nfirst\n\n${run}\n\nlast\n\`\`\`\nAfter.\n`,
      [
        [LONG_BLOCK, `\`\`\`\nfirst\n\n${run}\n\nlast\n\`\`\``],
        ["paragraph", "After."],
      ],
    ],
    [
      "two of them, CRLF",
      `${run}\n\nMiddle.\n\n${run}\n\nEnd.\n`.replace(/\n/g, "\r\n"),
      [
        [LONG_BLOCK, run.replace(/\n/g, "\r\n")],
        ["paragraph", "Middle."],
        [LONG_BLOCK, run.replace(/\n/g, "\r\n")],
        ["paragraph", "End."],
      ],
    ],
  ])("a long run %s stands as one long block, the rest read as a whole text", (_n, text, expected) => {
    for (const tree of [parseMarkdownSource(text), parseMarkdown(text)])
      expect(blocks(tree, text)).toEqual(expected.map(([type, source]) => [type, source, true]));
    // What the rest means still reaches across the long block.
    const after = parseMarkdownSource(text).children.at(-1)!;
    if (text.includes("See [x]")) expect(JSON.stringify(after)).toContain('"linkReference"');
  });

  test("a long block exports as preformatted, escaped text", () => {
    const html = markdownToHtmlFragment(`<b>bold</b> text\n${run}`);
    expect(html.startsWith("<pre>&#x3C;b>bold&#x3C;/b> text\nWords")).toBe(true);
    expect(html).not.toContain("<em>");
  });
});

describe("diagrams", () => {
  test.each([
    ["mermaid", "graph LR\nA-->B", "graph LR\nA-->B"],
    ["MMD", "pie\n", "pie\n"],
    ["sequence", "Alice->>Bob: hi", "sequenceDiagram\nAlice->>Bob: hi"],
    ["sequence", "  sequenceDiagram\nA->>B: x", "  sequenceDiagram\nA->>B: x"],
    ["graph", "A-->B", "flowchart TD\nA-->B"],
    ["flowchart", "graph TD\nA", "graph TD\nA"],
    ["state", "stateDiagram-v2\n[*]-->A", "stateDiagram-v2\n[*]-->A"],
    ["state", "[*]-->A", "stateDiagram-v2\n[*]-->A"],
    ["gantt", "ganttish", "gantt\nganttish"],
    ["js", "const a = 1", null],
    [null, "graph TD", null],
  ])("%s block %j", (lang, code, expected) => {
    expect(mermaidSourceFor(lang, code)).toBe(expected);
  });

  function svgWith(
    viewBox: string | null,
    bbox: { x: number; y: number; width: number; height: number } | null,
  ) {
    const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    if (viewBox) svg.setAttribute("viewBox", viewBox);
    Object.assign(svg, {
      getBBox: () => {
        if (!bbox) throw new Error("no layout");
        return bbox;
      },
    });
    return svg;
  }

  test("a diagram's view box fits what it draws, or a sane existing box, else stays as it was", () => {
    const measured = svgWith("0 0 5 5", { x: 10.5, y: 3.2, width: 100.1, height: 40 });
    expect(fitDiagram(measured)).toBe("measured");
    expect([measured.getAttribute("viewBox"), measured.getAttribute("width")]).toEqual([
      "-8 -15 137 76",
      "137",
    ]);

    const fallback = svgWith("0 0 300.5 200", { x: 0, y: 0, width: 0, height: 0 });
    expect(fitDiagram(fallback)).toBe("fallback");
    expect(fallback.getAttribute("viewBox")).toBe("0 0 301 200");

    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const huge = svgWith("0 0 372063 400", null);
    expect(fitDiagram(huge)).toBe("unmeasured");
    fitDiagram(huge);
    expect(huge.getAttribute("viewBox")).toBe("0 0 372063 400");
    expect(warn).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });
});
