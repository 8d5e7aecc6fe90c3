import { describe, expect, test } from "vitest";
import {
  formatMarkdownTables,
  mermaidBlock,
  mermaidTemplates,
  splitTableRow,
  tableTemplate,
} from "./markdownTools";

describe("formatMarkdownTables", () => {
  test.each([
    [
      "pads cells to the widest of the column, at least 3",
      "|a|bb|\n|:---|---:|\n|longer|c|",
      "| a      | bb  |\n| :----- | --: |\n| longer | c   |",
    ],
    [
      "keeps colons of a centred column",
      "| x |\n|:---:|\n| wide cell |",
      "| x         |\n| :-------: |\n| wide cell |",
    ],
    [
      "an escaped pipe divides nothing",
      "| a \\| b | c |\n|---|---|\n| 1 | 2 |",
      "| a \\| b | c   |\n| ------ | --- |\n| 1      | 2   |",
    ],
    [
      "a pipe in a code span divides nothing",
      "| `x|y` | c |\n|---|---|\n| 1 | 2 |",
      "| `x|y` | c   |\n| ----- | --- |\n| 1     | 2   |",
    ],
    [
      "rows without outer pipes are tables too",
      "a | b\n---|---\n1 | 22",
      "| a   | b   |\n| --- | --- |\n| 1   | 22  |",
    ],
    ["a table in a code fence is left alone", "```\n|a|b|\n|---|---|\n```", "```\n|a|b|\n|---|---|\n```"],
    [
      "a tilde fence too",
      "~~~md\n|a|\n|---|\n~~~\n\n|a|\n|---|",
      "~~~md\n|a|\n|---|\n~~~\n\n| a   |\n| --- |",
    ],
    ["two hyphens are no separator", "|a|b|\n|--|--|", "|a|b|\n|--|--|"],
    ["the table ends at a blank line", "|a|\n|---|\n|b|\n\n|c|", "| a   |\n| --- |\n| b   |\n\n|c|"],
    ["line endings become line feeds", "|a|\r\n|---|\r\n", "| a   |\n| --- |\n"],
    ["text without tables is unchanged", "just | a pipe\n\nand more", "just | a pipe\n\nand more"],
  ])("%s", (_name, text, expected) => {
    expect(formatMarkdownTables(text)).toBe(expected);
  });

  test("formatting twice changes nothing more", () => {
    const once = formatMarkdownTables("|a|b|\n|:---|---:|\n|x|yy|");
    expect(formatMarkdownTables(once)).toBe(once);
  });
});

describe("splitTableRow", () => {
  test.each([
    ["| a | b |", ["a", "b"]],
    ["a | b", ["a", "b"]],
    ["| a \\| b |", ["a \\| b"]],
    ["| ``a|b`` | c |", ["``a|b``", "c"]],
    ["| `open | c |", ["`open", "c"]],
    ["no pipes", null],
  ])("%j", (line, cells) => {
    expect(splitTableRow(line)).toEqual(cells);
  });
});

describe("templates", () => {
  test("the table template has a header, a separator and max(1, rows - 1) body rows", () => {
    expect(tableTemplate(3, 2)).toBe(
      "| Column 1 | Column 2 |\n| --- | --- |\n| Cell | Cell |\n| Cell | Cell |\n",
    );
    expect(tableTemplate(1, 1)).toBe("| Column 1 |\n| --- |\n| Cell |\n");
  });

  test("a diagram block fences the code; every template begins with its keyword", () => {
    expect(mermaidBlock("pie")).toBe("```mermaid\npie\n```\n");
    expect(mermaidBlock()).toBe(`\`\`\`mermaid\n${mermaidTemplates[0].code}\n\`\`\`\n`);
    expect(mermaidTemplates.map((t) => [t.label, t.code.split(/[\s]/)[0]])).toEqual([
      ["Flowchart", "flowchart"],
      ["Sequence", "sequenceDiagram"],
      ["Class", "classDiagram"],
      ["State", "stateDiagram-v2"],
      ["ER", "erDiagram"],
      ["Journey", "journey"],
      ["Gantt", "gantt"],
      ["Pie", "pie"],
      ["Git", "gitGraph"],
      ["Mindmap", "mindmap"],
      ["Timeline", "timeline"],
      ["Quadrant", "quadrantChart"],
      ["Requirement", "requirementDiagram"],
      ["Sankey", "sankey-beta"],
      ["XY Chart", "xychart-beta"],
      ["Block", "block-beta"],
      ["Packet", "packet-beta"],
    ]);
    expect(mermaidTemplates[7].code.startsWith("pie title Document mix")).toBe(true);
  });
});
