import { describe, expect, it } from "vitest";
import {
  closeStyleText,
  extendProfile,
  GRAPHICS_PROFILE,
  PRINT_PROFILE,
  sanitizeHtml,
  type SanitizeProfile,
} from "./sanitize";

// A profile that asks for everything the bans cover: the bans must still hold.
const GREEDY: SanitizeProfile = extendProfile(PRINT_PROFILE, "greedy-test", {
  addTags: ["script", "iframe", "form", "base", "custom-box"],
  addAttrs: ["onclick", "srcdoc", "formaction", "data-extra"],
  addUrlSchemes: ["file"],
});

const URL_ATTRS = ["href", "src", "xlink:href", "action", "formaction", "data", "poster", "background"];

function parse(markup: string): HTMLElement {
  const host = document.createElement("div");
  host.innerHTML = markup;
  return host;
}

/** Anything in the parsed markup that could run code or steer the page, described. */
function runnable(markup: string): string[] {
  const found: string[] = [];
  const host = parse(markup);
  for (const el of host.querySelectorAll("*")) {
    const tag = el.localName;
    if (["script", "iframe", "frame", "object", "embed", "base", "meta", "form", "link"].includes(tag))
      found.push(`<${tag}>`);
    for (const attr of Array.from(el.attributes)) {
      const name = attr.name.toLowerCase();
      if (name.startsWith("on") || name === "srcdoc") found.push(`${tag}@${name}`);
      if (URL_ATTRS.includes(name) && /^\s*(javascript|vbscript|data:text\/html)/i.test(attr.value))
        found.push(`${tag}@${name}=${attr.value}`);
    }
  }
  return found;
}

describe("sanitizeHtml", () => {
  const hostile: [string, string][] = [
    ["script element", `<p>a</p><script>window.__pwned = 1</script>`],
    ["image error handler", `<img src="x" onerror="window.__pwned = 1">`],
    ["upper-case handler", `<div ONMOUSEOVER="x()">t</div>`],
    ["script link", `<a href="javascript:alert(1)">go</a>`],
    ["script link with blanks and entities", `<a href=" &#106;avascript:alert(1)">go</a>`],
    ["srcdoc frame", `<iframe srcdoc="<script>parent.x=1</script>"></iframe>`],
    ["svg load handler", `<svg onload="x()"><circle r="2"/></svg>`],
    ["svg script link", `<svg><a xlink:href="javascript:x()"><text>t</text></a></svg>`],
    [
      "svg animate to script",
      `<svg><a><animate attributeName="href" values="javascript:x()"/><text>t</text></a></svg>`,
    ],
    ["object and embed", `<object data="javascript:x()"></object><embed src="x.swf">`],
    [
      "base, meta and link",
      `<base href="https://evil.example/"><meta http-equiv="refresh" content="0;url=https://e.example"><link rel="stylesheet" href="https://e.example/a.css">`,
    ],
    [
      "form with submit target",
      `<form action="https://e.example"><button formaction="javascript:x()">b</button></form>`,
    ],
    ["html data URL frame", `<iframe src="data:text/html,<script>x()</script>"></iframe>`],
    ["markup hidden in a style block", `<style>p{}</style><style><img src=x onerror=x()></style>`],
    ["mathml mutation", `<math><mtext><table><mglyph><style><img src=x onerror=x()>`],
    ["noscript mutation", `<noscript><p title="</noscript><img src=x onerror=x()>">`],
  ];

  it.each(hostile)("%s: nothing runnable survives any profile", (_name, markup) => {
    expect(runnable(sanitizeHtml(markup))).toEqual([]);
    expect(runnable(sanitizeHtml(markup, GREEDY))).toEqual([]);
  });

  const kept: [string, string, (host: HTMLElement) => unknown][] = [
    [
      "a leading style block",
      `<style>@page { margin: 0; }</style><p>x</p>`,
      (h) => h.querySelector("style")?.textContent,
    ],
    [
      "inline styles",
      `<img style="display:block;width:100%" src="data:image/png;base64,AAAA">`,
      (h) => h.querySelector("img")?.getAttribute("style"),
    ],
    [
      "data image URLs",
      `<img src="data:image/png;base64,AAAA">`,
      (h) => h.querySelector("img")?.getAttribute("src"),
    ],
    [
      "stream URLs",
      `<img src="quillet-stream://localhost/stream-ab?t=1">`,
      (h) => h.querySelector("img")?.getAttribute("src"),
    ],
    [
      "blob URLs",
      `<img src="blob:quillet://localhost/1234">`,
      (h) => h.querySelector("img")?.getAttribute("src"),
    ],
    [
      "relative and fragment links",
      `<a href="notes/b.md">b</a><a href="#top">t</a>`,
      (h) => [...h.querySelectorAll("a")].map((a) => a.getAttribute("href")),
    ],
    ["web links", `<a href="https://example.org/">w</a>`, (h) => h.querySelector("a")?.getAttribute("href")],
    [
      "the print markers",
      `<article data-ql-print-document="plain-text"><pre>t</pre></article>`,
      (h) => h.querySelector("article")?.dataset.qlPrintDocument,
    ],
    [
      "svg shapes",
      `<svg viewBox="0 0 2 2"><circle r="1"/></svg>`,
      (h) => h.querySelector("circle")?.getAttribute("r"),
    ],
    [
      "tables",
      `<table><tr><th>h</th></tr><tr><td>d</td></tr></table>`,
      (h) => h.querySelectorAll("td,th").length,
    ],
  ];

  it.each(kept)("keeps %s", (_name, markup, read) => {
    expect(read(parse(sanitizeHtml(markup)))).toEqual(read(parse(markup)));
  });

  it("lets an extended profile keep what it adds, bans aside", () => {
    const out = parse(
      sanitizeHtml(`<custom-box data-extra="1">c</custom-box><a href="file:///tmp/a">f</a>`, GREEDY),
    );
    expect(out.querySelector("custom-box")?.getAttribute("data-extra")).toBe("1");
    expect(out.querySelector("a")?.getAttribute("href")).toBe("file:///tmp/a");
    expect(
      parse(sanitizeHtml(`<a href="file:///tmp/a">f</a>`)).querySelector("a")?.hasAttribute("href"),
    ).toBe(false);
  });

  describe("closed styles", () => {
    it.each([
      ["an import", "@import url(https://e.example/a.css); p{color:red}", " p{color:red}"],
      ["a quoted import", '@import "https://e.example/a.css";', ""],
      ["a web url", "g{fill:url(https://e.example/p.svg#x)}", "g{fill:none}"],
      ["a fragment url stays", "g{fill:url(#grad)}", "g{fill:url(#grad)}"],
      ["a data url stays", "g{fill:url(data:image/png;base64,AA)}", "g{fill:url(data:image/png;base64,AA)}"],
      ["an escaped url", "g{background:\\75 rl(https://e.example/p)}", "g{background:none}"],
      ["an image set", "g{background:image-set('a.png' 1x)}", "g{background:none}"],
    ])("%s", (_name, css, expected) => {
      expect(closeStyleText(css)).toBe(expected);
    });

    it("apply to style sheets and style attributes of graphics, not to other profiles", () => {
      const markup = `<svg><style>@import "https://e.example/a.css"; text{fill:url(https://e.example/p)}</style><text style="fill:url(https://e.example/q)">A</text></svg>`;
      const closed = parse(sanitizeHtml(markup, GRAPHICS_PROFILE));
      expect(closed.querySelector("style")?.textContent).toBe(" text{fill:none}");
      expect(closed.querySelector("text")?.getAttribute("style")).toBe("fill:none");
      const open = parse(sanitizeHtml(markup));
      expect(open.querySelector("style")?.textContent).toContain("@import");
    });
  });
});
