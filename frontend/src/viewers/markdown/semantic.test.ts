import { describe, expect, test } from "vitest";
import { parseMarkdown } from "./parse";
import { detectSemanticBlocks, type SemanticGroup } from "./semantic";

const groups = (text: string) => detectSemanticBlocks(parseMarkdown(text).children);
const kinds = (gs: SemanticGroup[]) =>
  gs.map((g) => (g.kind === "plain" ? `plain:${g.nodes.length}` : g.hit.kind));
const first = (text: string) => {
  const g = groups(text).find((x) => x.kind === "semantic");
  if (!g || g.kind !== "semantic") throw new Error(`no semantic block in ${JSON.stringify(text)}`);
  return g.hit;
};

describe("detectSemanticBlocks", () => {
  test.each([
    ["front matter with fields", "---\ntitle: 'Notes'\ndraft: \n---\n\nBody", ["frontmatter", "plain:1"]],
    ["front matter without fields is plain", "---\n# only a comment\n---\n", ["plain:1"]],
    ["callout", "> [!WARNING] Careful now\n> The floor is wet.", ["callout"]],
    ["a lower-case callout type is a callout too", "> [!warning] no\n> body", ["callout"]],
    ["two-row table", "| a | b |\n|---|---|\n| x | y |\n| z | w |", ["richTable"]],
    ["one-row table stays a table", "| a | b |\n|---|---|\n| x | y |", ["plain:1"]],
    ["questions", "## Q: One?\nYes.\n\n## Q. Two?\nNo.\n\n# Next", ["faq", "plain:1"]],
    ["one question is no faq", "## Q: One?\nYes.", ["plain:2"]],
    ["pros and cons", "## Pros\n- fast\n\n## Cons\n- loud", ["comparison"]],
    ["a neutral pair of lists is plain", "## Apples\n- red\n\n## Pears\n- green", ["plain:4"]],
    ["setup steps", "## Setup\n1. Install the app\n2. Open a file", ["stepper"]],
    ["a plain ordered list is plain", "1. apples\n2. pears", ["plain:1"]],
  ])("%s", (_name, text, expected) => {
    expect(kinds(groups(text))).toEqual(expected);
  });

  test("a callout takes its title from the first line and its body from the rest", () => {
    const hit = first("> [!WARNING] Mind the gap\n> Step back from the edge.\n>\n> Second paragraph.");
    expect(hit.kind).toBe("callout");
    if (hit.kind !== "callout") return;
    expect(hit.data.type).toBe("WARNING");
    expect(hit.data.title).toBe("Mind the gap");
    expect(hit.data.body.map((n) => n.type)).toEqual(["paragraph", "paragraph"]);
  });

  test("a table whose second column holds 1,200 and $30 is numeric there", () => {
    const hit = first("| item | cost |\n|---|---:|\n| a | 1,200 |\n| b | $30 |");
    expect(hit.kind === "richTable" && hit.data).toMatchObject({
      numericColumns: [false, true],
      align: [null, "right"],
      rows: [
        ["a", "1,200"],
        ["b", "$30"],
      ],
    });
    expect(hit.confidence).toBe(0.85);
  });

  test("step confidence adds title, verbs and length, capped", () => {
    expect(first("## Setup\n1. Install the app\n2. Open a file").confidence).toBeCloseTo(0.95);
    expect(first("## Setup\n1. Install\n2. Open\n3. Run").confidence).toBe(0.95);
  });

  test("a marker comment forces its kind on any wording, then lapses", () => {
    const gs = groups(
      "<!-- quillet: stepper -->\n\n1. apples\n2. pears\n\n<!--Quillet:RICHTABLE-->\n\n| a |\n|---|\n| 1 |\n\n1. more\n2. fruit",
    );
    expect(kinds(gs)).toEqual(["stepper", "richTable", "plain:1"]);
    const hit = gs[0].kind === "semantic" ? gs[0].hit : null;
    expect(hit).toMatchObject({ forced: true, confidence: 1, data: { steps: ["apples", "pears"] } });
  });

  test("a question's answer runs up to the next question or a shallower heading", () => {
    const hit = first("## Q: First?\nOne.\n\n### Detail\nMore.\n\n## Q) Second?\nTwo.\n\n# Done");
    expect(hit.kind === "faq" && hit.data.items.map((i) => [i.question, i.answer.length])).toEqual([
      ["First?", 3],
      ["Second?", 1],
    ]);
  });
});
