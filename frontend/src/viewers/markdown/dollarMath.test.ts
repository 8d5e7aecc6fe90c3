import { describe, expect, test } from "vitest";
import type { RootContent } from "mdast";
import { parseMarkdownSource } from "./parse";
import { markdownToHtmlFragment } from "./export";

/** The inline nodes of a one-paragraph text, math shown as $…$ and links as [text]. */
function inlineOf(text: string): string {
  const para = parseMarkdownSource(text).children[0] as RootContent & { children: RootContent[] };
  const show = (n: RootContent): string => {
    if (n.type === "inlineMath") return `{math:${n.value}}`;
    if (n.type === "link") return `[${n.children.map(show).join("")}]`;
    if ("children" in n) return (n.children as RootContent[]).map(show).join("");
    return "value" in n ? String(n.value) : "";
  };
  return para.children.map(show).join("");
}

describe("dollar signs", () => {
  test.each<[string, string, string]>([
    [
      "prose about a $data reference",
      'The value of "$data" should be a [JSON-pointer](https://j.example) … if the $data reference is used',
      'The value of "$data" should be a [JSON-pointer] … if the $data reference is used',
    ],
    ["prices", "It costs $5 and $10 a month", "It costs $5 and $10 a month"],
    ["a closing sign followed by a digit", "from $x to $5y", "from $x to $5y"],
    ["a closing sign after a blank", "a $x $ b", "a $x $ b"],
    ["an opening sign before a blank", "a $ x$ b", "a $ x$ b"],
    ["a formula", "Euler: $e^{i\\pi} + 1 = 0$, done", "Euler: {math:e^{i\\pi} + 1 = 0}, done"],
    ["a formula before punctuation", "so $x$.", "so {math:x}."],
    ["a formula with a dollar after a blank inside", "see $a $ b$ here", "see {math:a $ b} here"],
    ["double signs inline", "then $$x+1$$ too", "then {math:x+1} too"],
  ])("%s", (_name, text, expected) => {
    expect(inlineOf(text)).toBe(expected);
  });

  test("display math on lines of its own is math", () => {
    expect(parseMarkdownSource("$$\nx^2\n$$\n").children[0].type).toBe("math");
  });

  test("the export reads the same", () => {
    expect(markdownToHtmlFragment("costs $5 and $10")).toBe("<p>costs $5 and $10</p>");
  });
});
