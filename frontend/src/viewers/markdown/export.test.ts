import { describe, expect, test } from "vitest";
import { markdownToHtml, markdownToHtmlFragment, markdownToPlainText } from "./export";
import { linkKind } from "./links";

function parsed(html: string): Document {
  return new DOMParser().parseFromString(html, "text/html");
}

describe("links", () => {
  test.each([
    ["https://example.com/a", "web"],
    ["HTTP://EXAMPLE.COM", "web"],
    ["mailto:a@example.com", "mail"],
    ["#section-2", "anchor"],
    ["notes/other.md", "relative"],
    ["../up.md#part", "relative"],
    ["javascript:alert(1)", null],
    [" java\tscript:alert(1)", null],
    ["JavaScript:alert(1)", null],
    ["data:text/html,<script>x()</script>", null],
    ["quillet://app/index.html", null],
    ["file:///etc/passwd", null],
    ["//evil.example/x", null],
    ["/etc/passwd", null],
    ["", null],
  ])("%j is %s", (url, kind) => {
    expect(linkKind(url)).toBe(kind);
  });
});

describe("export", () => {
  test("the page escapes its title and holds the fragment between its parts", () => {
    const page = markdownToHtml("# Hi", `a "b" <c> & d`);
    expect(page.startsWith('<!doctype html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n')).toBe(true);
    expect(page).toContain("<title>a &quot;b&quot; &lt;c&gt; &amp; d</title>");
    expect(page.endsWith("<body>\n<h1>Hi</h1>\n</body>\n</html>\n")).toBe(true);
    expect(markdownToHtml("x")).toContain("<title>Document</title>");
  });

  test("raw HTML is not carried over and unsafe link targets lose their address", () => {
    const doc = parsed(
      markdownToHtmlFragment(
        [
          "<script>window.x = 1</script>",
          "",
          'Text <img src=x onerror="x()"> here.',
          "",
          "[bad](javascript:alert(1)) [ref][r] [web](https://e.example) [mail](mailto:a@e.example) [near](b.md) [top](#t)",
          "",
          "[r]: JAVASCRIPT:alert(2)",
        ].join("\n"),
      ),
    );
    expect(doc.querySelector("script, img")).toBeNull();
    const links = [...doc.querySelectorAll("a")].map((a) => [a.textContent, a.getAttribute("href")]);
    expect(links).toEqual([
      ["bad", null],
      ["ref", null],
      ["web", "https://e.example"],
      ["mail", "mailto:a@e.example"],
      ["near", "b.md"],
      ["top", "#t"],
    ]);
  });

  test("the export reads punctuation typographically; front matter is not shown", () => {
    const html = markdownToHtmlFragment('---\ntitle: x\n---\n\n"Quoted" -- and so...');
    expect(html).not.toContain("title: x");
    expect(html).toContain("“Quoted”");
    expect(html).toContain("…");
  });

  test("plain text keeps paragraphs, items and cells apart", () => {
    const text = markdownToPlainText(
      [
        "# Title",
        "",
        "- one",
        "- two",
        "",
        "| a | b |",
        "|---|---|",
        "| 1 | 2 |",
        "",
        "> first",
        ">",
        "> second",
        "",
        "line  ",
        "break",
      ].join("\n"),
    );
    expect(text).toBe("Title\n\none\ntwo\n\na\tb\n1\t2\n\nfirst\nsecond\n\nline\nbreak\n");
  });
});
