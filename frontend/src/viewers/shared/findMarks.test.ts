import { afterEach, describe, expect, test, vi } from "vitest";
import {
  applyFindSpans,
  applyHighlights,
  clearFindSpans,
  clearHighlights,
  collectTextNodes,
  indexText,
  offsetToNode,
  rangeForMatch,
  type TextNodeEntry,
} from "./findMarks";
import { computeMatches } from "./matches";

function fixture(html: string): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = html;
  document.body.appendChild(root);
  return root;
}

afterEach(() => {
  document.body.innerHTML = "";
  document.head.innerHTML = "";
  Reflect.deleteProperty(Element.prototype, "scrollIntoView");
  vi.restoreAllMocks();
});

const spanTexts = (root: Element) =>
  Array.from(root.querySelectorAll("span.ql-find-span")).map((s) => [s.textContent, s.className]);

describe("collectTextNodes", () => {
  test("indexes visible text in document order and skips hidden and non-text elements", () => {
    const root = fixture(
      "<p>one <b>two</b></p><div style='display:none'>x<i>y</i></div><span style='visibility:hidden'>v</span>" +
        "<script>s()</script><style>.a{}</style><noscript>n</noscript><p>three</p>",
    );
    const index = collectTextNodes(root);
    expect(index.map((e) => [e.node.data, e.start, e.end])).toEqual([
      ["one ", 0, 4],
      ["two", 4, 7],
      ["three", 7, 12],
    ]);
    expect(indexText(index)).toBe("one twothree");
  });

  test("a typeset formula counts by what it shows, not by its hidden markup and source", () => {
    const root = fixture(
      '<p>see <span class="katex"><span class="katex-mathml"><math><semantics><mi>x</mi>' +
        '<annotation encoding="application/x-tex">\\frac{x}{2}</annotation></semantics></math></span>' +
        '<span class="katex-html" aria-hidden="true"><span class="mord">x</span></span></span> here</p>',
    );
    expect(indexText(collectTextNodes(root))).toBe("see x here");
  });
});

describe("offsetToNode", () => {
  const root = document.createElement("p");
  const a = document.createTextNode("ab");
  const b = document.createTextNode("cd");
  root.append(a, b);
  const index: TextNodeEntry[] = [
    { node: a, start: 0, end: 2 },
    { node: b, start: 2, end: 4 },
  ];
  test.each([
    { offset: 0, node: a, at: 0 },
    { offset: 2, node: a, at: 2 },
    { offset: 3, node: b, at: 1 },
    { offset: 4, node: b, at: 2 },
    { offset: 99, node: b, at: 2 },
  ])("offset $offset", ({ offset, node, at }) => {
    expect(offsetToNode(index, offset)).toEqual({ node, offset: at });
  });
  test("an empty index cannot map", () => {
    expect(() => offsetToNode([], 0)).toThrow("No text nodes found to map offset");
  });
});

describe("find spans", () => {
  test("applied then cleared give back the same text and nodes", () => {
    const html = "<p>alpha beta</p><p>beta <i>gamma beta</i></p>";
    const root = fixture(html);
    const matches = computeMatches(root.textContent!, "beta");
    applyFindSpans(root, matches, 1);
    expect(spanTexts(root)).toEqual([
      ["beta", "ql-find-span"],
      ["beta", "ql-find-span ql-find-span-active"],
      ["beta", "ql-find-span"],
    ]);
    clearFindSpans(root);
    expect(root.innerHTML).toBe(html);
    expect(root.querySelectorAll("p")[0].childNodes).toHaveLength(1);
    expect(root.querySelector("i")!.childNodes).toHaveLength(1);
  });

  test("a match over three text nodes gets three spans, the active one both classes, scrolled to", () => {
    const root = fixture("<p>ab<b>cd</b>ef xbx</p>");
    const scrolled: Element[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this);
    };
    const index = collectTextNodes(root);
    expect(rangeForMatch(index, { start: 1, end: 5 }).toString()).toBe("bcde");
    applyFindSpans(
      root,
      [
        { start: 1, end: 5 },
        { start: 8, end: 9 },
      ],
      0,
      window,
      index,
    );
    expect(spanTexts(root)).toEqual([
      ["b", "ql-find-span ql-find-span-active"],
      ["cd", "ql-find-span ql-find-span-active"],
      ["e", "ql-find-span ql-find-span-active"],
      ["b", "ql-find-span"],
    ]);
    expect(root.textContent).toBe("abcdef xbx");
    expect(scrolled).toEqual([root.querySelector("span")]);
  });

  test("several matches inside one text node keep their places", () => {
    const root = fixture("<p>a-a-a</p>");
    applyFindSpans(root, computeMatches("a-a-a", "a"), 2);
    expect(root.querySelector("p")!.innerHTML).toBe(
      '<span class="ql-find-span">a</span>-<span class="ql-find-span">a</span>-' +
        '<span class="ql-find-span ql-find-span-active">a</span>',
    );
  });

  test("a new search removes the old marks first; no matches leaves none", () => {
    const root = fixture("<p>one two</p>");
    applyFindSpans(root, [{ start: 0, end: 3 }], 0);
    applyFindSpans(root, [{ start: 4, end: 7 }], 0);
    expect(spanTexts(root)).toEqual([["two", "ql-find-span ql-find-span-active"]]);
    applyFindSpans(root, [], -1);
    expect(root.innerHTML).toBe("<p>one two</p>");
  });
});

describe("custom highlights", () => {
  class FakeHighlight {
    ranges: AbstractRange[];
    constructor(...ranges: AbstractRange[]) {
      this.ranges = ranges;
    }
  }
  function fakeWindow() {
    const registry = new Map<string, FakeHighlight>();
    const win = Object.assign(Object.create(window), {
      document,
      CSS: { highlights: registry },
      Highlight: FakeHighlight,
    }) as Window;
    return { win, registry };
  }

  test("the active range apart from the others, one style element, cleared on request", () => {
    const { win, registry } = fakeWindow();
    const root = fixture("<p>x x x</p>");
    const index = collectTextNodes(root);
    const ranges = computeMatches("x x x", "x").map((m) => rangeForMatch(index, m));
    applyHighlights(ranges, 1, win);
    applyHighlights(ranges, 1, win);
    expect(registry.get("search-match-active")!.ranges).toEqual([ranges[1]]);
    expect(registry.get("search-match")!.ranges).toEqual([ranges[0], ranges[2]]);
    expect(document.querySelectorAll("#quillet-search-highlight-styles")).toHaveLength(1);
    applyHighlights([], -1, win);
    expect(registry.size).toBe(0);
    applyHighlights(ranges, 0, win);
    clearHighlights(win);
    expect(registry.size).toBe(0);
  });

  test("without support nothing happens", () => {
    const root = fixture("<p>x</p>");
    const range = rangeForMatch(collectTextNodes(root), { start: 0, end: 1 });
    expect(() => applyHighlights([range], 0, window)).not.toThrow();
    expect(document.getElementById("quillet-search-highlight-styles")).toBeNull();
  });
});
