import { describe, expect, test } from "vitest";
import { findSourceRange, sourceTextRanges } from "./sourceRanges";
import { differsOnlyInStyles, styleTexts } from "./styleEdits";

const PAGE = `<!doctype html><html><head><title>T</title><style>p{}</style></head><body>
<!-- <p id="c">Hello comment</p> -->
<h1 id="top" class="hero big">Hello &amp; welcome</h1>
<p class="lead">Hello<br>world<img src="a.png"/> again</p>
<script>var s = "Hello";</script>
<ul><li>One</li><li class="lead">Hello</li></ul>
<p>Tail <b>bold</b> end</p>
</body></html>`;

const selected = (source: string, r: { from: number; to: number } | null) =>
  r ? source.slice(r.from, r.to) : null;

describe("sourceTextRanges", () => {
  test("runs of visible text with their element; hidden and blank runs are left out", () => {
    const ranges = sourceTextRanges(PAGE).map((r) => [r.text, r.tagName, r.id, r.classNames.join(".")]);
    expect(ranges).toEqual([
      ["T", "title", "", ""],
      ["Hello & welcome", "h1", "top", "hero.big"],
      ["Hello", "p", "", "lead"],
      ["world", "p", "", "lead"],
      [" again", "p", "", "lead"],
      ["One", "li", "", ""],
      ["Hello", "li", "", "lead"],
      ["Tail ", "p", "", ""],
      ["bold", "b", "", ""],
      [" end", "p", "", ""],
    ]);
  });

  test("a closing tag without its opening leaves the open elements alone", () => {
    expect(sourceTextRanges(`<div id="d"></span>x</div>`).map((r) => r.id)).toEqual(["d"]);
  });
});

describe("findSourceRange", () => {
  test.each([
    [
      "the id decides among equal texts",
      { text: "Hello & welcome", tagName: "h1", id: "top" },
      "Hello &amp; welcome",
    ],
    ["tag and classes pick the list item", { text: "Hello", tagName: "li", classNames: ["lead"] }, "Hello"],
    ["the target text inside a longer run", { text: "again", tagName: "p" }, "again"],
    ["case-insensitive when exact fails", { text: "TAIL", tagName: "p" }, "Tail"],
    ["the whole run when the text is not in it", { text: "bold", tagName: "b", id: "" }, "bold"],
  ])("%s", (_name, target, expected) => {
    expect(selected(PAGE, findSourceRange(PAGE, target))).toBe(expected);
  });

  test("the earlier range wins a tie, and an unknown target finds nothing", () => {
    const r = findSourceRange(PAGE, { text: "Hello", classNames: ["lead"] });
    expect(r!.from).toBe(PAGE.indexOf("Hello<br>"));
    expect(findSourceRange(PAGE, { text: "nowhere", tagName: "table" })).toBeNull();
  });
});

describe("style edits", () => {
  test.each([
    ["<style>a{}</style><p>x</p>", "<style>a{color:red}</style><p>x</p>", true],
    ["<style>a{}</style><p>x</p>", "<style>a{}</style><p>y</p>", false],
    ["<style>a{}</style>", "<style>a{}</style>", false],
    ["<style media=print>a{}</style>", "<style>a{}</style>", false],
  ])("%j → %j only styles: %s", (a, b, only) => {
    expect(differsOnlyInStyles(a, b)).toBe(only);
  });

  test("the live CSS is every style element's text", () => {
    expect(styleTexts(`<style>a{}</style><p>x</p><STYLE type="text/css">b{}</STYLE>`)).toBe("a{}\nb{}");
  });
});
