import { describe, expect, test, vi } from "vitest";
import { parseMarkdown, parseMarkdownSource, plainTextOf } from "./parse";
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
