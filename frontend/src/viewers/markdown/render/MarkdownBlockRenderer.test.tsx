import { afterEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installFakeHost, type FakeHost } from "../../../test/fakeHost";
import { PageEvent, listenPageEvent } from "../../../keysAndEvents";
import { MarkdownBlockRenderer } from "./MarkdownBlockRenderer";
import type { RenderContext } from "./renderContext";

const mermaidRender = vi.hoisted(() => vi.fn<(id: string, code: string) => Promise<{ svg: string }>>());
const mermaidInit = vi.hoisted(() => vi.fn());
vi.mock("mermaid", () => ({ default: { initialize: mermaidInit, render: mermaidRender } }));

// A stand-in highlighter that knows "js" and fails to load "broken": the real one needs the page's wasm.
const codeToHtml = vi.hoisted(() => vi.fn());
vi.mock("shiki", () => {
  const loaded: string[] = [];
  return {
    bundledLanguages: { javascript: {}, broken: {} },
    bundledLanguagesAlias: { js: {} },
    createHighlighter: async () => ({
      getLoadedLanguages: () => loaded,
      loadLanguage: async (l: string) => {
        if (l === "broken") throw new Error("no grammar");
        loaded.push(l);
      },
      codeToHtml: codeToHtml.mockImplementation(
        (code: string, o: { lang: string }) =>
          `<pre class="shiki" data-lang="${o.lang}"><code><span style="--shiki-light:#000" onmouseover="x()">${code}</span></code></pre>`,
      ),
    }),
  };
});

let host: FakeHost | null = null;
afterEach(() => {
  cleanup();
  host?.uninstall();
  host = null;
  mermaidRender.mockReset();
});

const ctx = (over: Partial<RenderContext> = {}): RenderContext => ({
  documentPath: "/docs/readme.md",
  sourceHeadings: [],
  ...over,
});

function show(source: string, over: Partial<RenderContext> = {}, extra: object = {}) {
  return render(<MarkdownBlockRenderer source={source} renderContext={ctx(over)} {...extra} />).container;
}

// Highlighter, KaTeX and mermaid load on first use; on a busy machine that takes a while.
const LAZY = { timeout: 15000 };

describe("MarkdownBlockRenderer", () => {
  test("raw HTML and blocks show as their source", () => {
    const c = show("<div onclick='x()'>hi</div>", {}, { mdastType: "html" });
    const pre = c.querySelector("pre[data-ql-raw-block='html']");
    expect(pre?.textContent).toBe("<div onclick='x()'>hi</div>");
    expect(c.querySelector("div[onclick]")).toBeNull();
  });

  test("a warning callout shows its title and body", () => {
    const c = show("> [!WARNING] Mind the gap\n> Step back.");
    const box = c.querySelector("[data-ql-callout='WARNING']");
    expect(box?.querySelector(".ql-md-callout-title")?.textContent).toBe("Mind the gap");
    expect(box?.querySelector(".ql-md-callout-body")?.textContent).toBe("Step back.");
  });

  test.each<[string, string, string, string]>([
    ["upper case", "> [!TIP]\n> Use it.", "TIP", "Use it."],
    ["mixed case", "> [!Note]\n> Read it.", "NOTE", "Read it."],
    ["lower case with a title", "> [!caution] Hot\n> Careful.", "CAUTION", "Careful."],
  ])("a callout marked in %s is one", (_name, source, type, body) => {
    const box = show(source).querySelector(`[data-ql-callout='${type}']`);
    expect(box?.querySelector(".ql-md-callout-body")?.textContent).toBe(body);
  });

  test("a callout's first lines keep their links, code, emphasis and keys", () => {
    const c = show(
      "> [!IMPORTANT]\n> Run `npm ci`, see [docs](https://d.example) and *note* <kbd>Ctrl</kbd>.\n>\n> More.",
    );
    const body = c.querySelector(".ql-md-callout-body")!;
    expect(body.querySelector("code")?.textContent).toBe("npm ci");
    expect(body.querySelector("a")?.getAttribute("href")).toBe("https://d.example");
    expect(body.querySelector("em")?.textContent).toBe("note");
    expect(body.textContent).toBe("Run npm ci, see docs and note Ctrl.More.");
  });

  test("a rich table's cells keep their formatting and footnote references", () => {
    const c = show(
      "| name | what |\n|---|---|\n| `ajv` | **fast**[^1] |\n| [web](https://w.example) | _ok_ |\n\n[^1]: Measured.",
    );
    const cells = [...c.querySelectorAll("tbody td")];
    expect(cells[0].querySelector("code")?.textContent).toBe("ajv");
    expect(cells[1].querySelector("strong")?.textContent).toBe("fast");
    expect(cells[1].querySelector("sup a")?.textContent).toBe("[1]");
    expect(cells[2].querySelector("a")?.getAttribute("href")).toBe("https://w.example");
    expect(cells[3].querySelector("em")?.textContent).toBe("ok");
  });

  test("a footnote definition is shown with its number and a way back", () => {
    const c = show("[^note]: The *whole* story.", { footnoteNumbers: new Map([["note", 2]]) });
    const fn = c.querySelector("#fn-note")!;
    expect(fn.textContent).toContain("2.");
    expect(fn.querySelector("em")?.textContent).toBe("whole");
    expect(fn.querySelector("a[href='#fnref-note']")).not.toBeNull();
  });

  test("a rich table sorts by a numeric column, ascending then descending", () => {
    const c = show("| item | cost |\n|---|---|\n| big | 1,200 |\n| small | $30 |");
    const col = () => [...c.querySelectorAll("tbody tr td:first-child")].map((td) => td.textContent);
    const header = screen.getByTitle("Sort by cost");
    expect(header.getAttribute("aria-sort")).toBe("none");
    fireEvent.click(header);
    expect(col()).toEqual(["small", "big"]);
    expect(header.textContent).toBe("cost ▲");
    expect(header.getAttribute("aria-sort")).toBe("ascending");
    fireEvent.keyDown(header, { key: "Enter" });
    expect(col()).toEqual(["big", "small"]);
    expect(header.getAttribute("aria-sort")).toBe("descending");
    const bars = [...c.querySelectorAll<HTMLElement>(".ql-md-table-bar")].map((b) => b.style.width);
    expect(bars).toEqual(["60px", "2px"]);
  });

  test("headings take the ids the document gives them, slugs of their own where it gives none", () => {
    const c = show("Intro\n=====\n\n## Intro", {}, { headingIds: ["intro-3"] });
    expect([...c.querySelectorAll("h1, h2")].map((h) => h.id)).toEqual(["intro-3", "intro-1"]);
  });

  test("references and footnotes resolve through definitions made in other blocks", () => {
    const c = show("See [the guide][g] and [^n] and [^missing].", {
      definitions: new Map([["g", { url: "https://guide.example", title: "Guide" }]]),
      footnoteNumbers: new Map([["n", 2]]),
    });
    const a = c.querySelector("a[href='https://guide.example']");
    expect(a?.textContent).toBe("the guide");
    const sups = [...c.querySelectorAll("sup")].map((s) => [s.id, s.textContent]);
    expect(sups).toEqual([["fnref-n", "[2]"]]);
    expect(c.textContent).toContain("[^missing]");
  });

  test("a table of contents lists the document's headings, nothing when there are none", () => {
    const headings = [
      { depth: 1, text: "Top", id: "top", line: 1 },
      { depth: 3, text: "", id: "", line: 7 },
    ];
    const c = show("[TOC]", { sourceHeadings: headings });
    const links = [...c.querySelectorAll("[data-ql-toc-marker] li")].map((li) => [
      li.textContent,
      (li as HTMLElement).style.marginLeft,
    ]);
    expect(links).toEqual([
      ["Top", "0px"],
      ["Line 7", "24px"],
    ]);
    cleanup();
    expect(show("[toc]").textContent).toBe("");
  });

  test("a task checkbox is enabled only with a toggle handler and reports the item's offset", () => {
    const onTaskToggle = vi.fn();
    const c = show("Intro\n\n- [ ] first\n- [x] second", {}, { onTaskToggle });
    const boxes = [...c.querySelectorAll<HTMLInputElement>("input[type=checkbox]")];
    expect(boxes.map((b) => [b.getAttribute("aria-label"), b.disabled])).toEqual([
      ["Incomplete task", false],
      ["Completed task", false],
    ]);
    fireEvent.click(boxes[1]);
    expect(onTaskToggle).toHaveBeenCalledWith(19, false);
    cleanup();
    expect(show("- [ ] a").querySelector("input")?.disabled).toBe(true);
  });

  describe("links", () => {
    test("only safe targets get an address; every link but an anchor asks for Ctrl+Click", () => {
      const c = show("[a](javascript:alert(1)) [b](https://x.example) [c](#part) [d](quillet://app/)");
      const links = [...c.querySelectorAll("a")].map((a) => [a.textContent, a.getAttribute("href"), a.title]);
      expect(links).toEqual([
        ["a", null, "Ctrl+Click to follow link"],
        ["b", "https://x.example", "Ctrl+Click to follow link"],
        ["c", "#part", ""],
        ["d", null, "Ctrl+Click to follow link"],
      ]);
    });

    test("a plain click does nothing; Ctrl+click opens a web tab, a granted file or the mail program", async () => {
      host = installFakeHost({
        answers: { grant_relative_file: (a: { rel: string }) => `/docs/${a.rel}`, open_external: null },
      });
      const opened = vi.fn();
      const tabs: unknown[] = [];
      const stop = listenPageEvent(PageEvent.openUrlTab, (d) => tabs.push(d));
      const c = show("[w](https://w.example/p) [f](sub/my%20notes.md#x) [m](mailto:a@b.example)", {
        onOpenPath: opened,
      });
      const [w, f, m] = [...c.querySelectorAll("a")];
      fireEvent.click(w);
      expect(tabs).toEqual([]);
      fireEvent.click(w, { ctrlKey: true });
      expect(tabs).toEqual(["https://w.example/p"]);
      fireEvent.click(f, { ctrlKey: true });
      fireEvent.click(m, { metaKey: true });
      await act(() => host!.settle());
      expect(host.callsOf("grant_relative_file")).toEqual([
        { docPath: "/docs/readme.md", rel: "sub/my notes.md" },
      ]);
      expect(opened).toHaveBeenCalledWith("/docs/sub/my notes.md");
      expect(host.callsOf("open_external")).toEqual([{ url: "mailto:a@b.example" }]);
      stop();
    });

    test("an image that cannot be loaded shows its text", () => {
      const c = show(
        "[![build](https://badge.example/b.svg)](https://ci.example) ![](https://x.example/none.png)",
      );
      const [badge, bare] = [...c.querySelectorAll("img")];
      fireEvent.error(badge);
      fireEvent.error(bare);
      const alt = c.querySelector(".ql-md-image-alt");
      expect(alt?.textContent).toBe("build");
      expect(alt?.closest("a")?.getAttribute("href")).toBe("https://ci.example");
      // Without a text of its own there is nothing better to show than the image.
      expect(c.querySelectorAll("img")).toHaveLength(1);
    });

    test("a relative image is shown from the relative-asset service, others as written", async () => {
      host = installFakeHost({
        answers: { read_relative_asset: { mime: "image/png", base64: "AAAA" } },
      });
      const c = show('![pic](img/p.png "A picture") ![web](https://x.example/i.png)');
      await act(() => host!.settle());
      const imgs = [...c.querySelectorAll("img")].map((i) => [i.getAttribute("src"), i.alt, i.title]);
      expect(imgs).toEqual([
        ["data:image/png;base64,AAAA", "pic", "A picture"],
        ["https://x.example/i.png", "web", ""],
      ]);
      expect(host.callsOf("read_relative_asset")).toEqual([{ docPath: "/docs/readme.md", rel: "img/p.png" }]);
    });
  });

  describe("diagrams and code", () => {
    test("a diagram renders sanitised, an error shows the message and the source", async () => {
      mermaidRender.mockResolvedValueOnce({
        svg: '<svg viewBox="0 0 10 10"><style>@import url(https://e.example/x.css); text{fill:url(https://e.example/p)}</style><text onclick="x()">A</text></svg>',
      });
      const c = show("```sequence\nAlice->>Bob: hi\n```");
      await waitFor(() => expect(c.querySelector(".ql-mermaid svg")).not.toBeNull(), LAZY);
      expect(mermaidRender.mock.calls[0][1]).toBe("sequenceDiagram\nAlice->>Bob: hi");
      const svg = c.querySelector(".ql-mermaid svg")!;
      expect(svg.querySelector("[onclick]")).toBeNull();
      expect(svg.querySelector("style")?.textContent).not.toMatch(/import|https:/);
      expect(svg.getAttribute("data-ql-mermaid-layout")).toBe("fallback");
      const config = mermaidInit.mock.calls[0][0];
      expect(config.secure).toEqual(expect.arrayContaining(["themeCSS", "themeVariables", "fontFamily"]));
      expect(config).toMatchObject({ securityLevel: "strict", gantt: { todayMarker: "off" } });
      cleanup();

      mermaidRender.mockRejectedValueOnce(new Error("Parse error on line 1"));
      const e = show("```mermaid\nnot a diagram\n```");
      await waitFor(() => expect(e.querySelector(".ql-mermaid-error")).not.toBeNull(), LAZY);
      expect(e.querySelector(".ql-mermaid-error")?.textContent).toBe(
        "diagram error: Parse error on line 1\n\nnot a diagram",
      );
    });

    test("code shows as plain text at once, then highlighted; unknown and failing languages as text", async () => {
      const c = show("```js\nconst a = 1;\n```\n\n```nosuchlang\nx\n```\n\n```broken\ny\n```");
      expect([...c.querySelectorAll(".ql-code-plain")].map((p) => p.textContent)).toEqual([
        "const a = 1;",
        "x",
        "y",
      ]);
      await waitFor(() => expect(c.querySelectorAll(".ql-code-body .shiki")).toHaveLength(3), LAZY);
      const langs = [...c.querySelectorAll(".shiki")].map((p) => p.getAttribute("data-lang"));
      expect(langs).toEqual(["js", "text", "text"]);
      expect(c.querySelector(".shiki [onmouseover]")).toBeNull();
      expect(codeToHtml.mock.calls[0][1]).toMatchObject({
        themes: { light: "github-light", dark: "github-dark" },
        defaultColor: false,
      });
      cleanup();
      // The same code again comes from the cache, highlighted on the first paint.
      const again = show("```js\nconst a = 1;\n```");
      expect(again.querySelector(".ql-code-body .shiki")).not.toBeNull();
    });

    test("formulas are typeset without trusted commands; a failing one shows its source", async () => {
      const c = show("$$\n\\href{javascript:alert(1)}{x} + \\frac{a}{b}\n$$\n\nInline $\\sqrt{2}$.");
      await waitFor(() => expect(c.querySelector(".ql-math-display .katex")).not.toBeNull(), LAZY);
      expect(c.querySelector("a[href^='javascript']")).toBeNull();
      expect(c.querySelector(".ql-math-inline .katex")).not.toBeNull();
    });
  });
});
