import { describe, expect, test } from "vitest";
import { formatForPath } from "../../paths";
import { LINK_NOT_FOUND_REASON, followLink, type LinkContext, type LinkMode } from "./links";
import {
  canGoBack,
  canGoForward,
  currentPage,
  moveInHistory,
  navigateTo,
  startNavigation,
} from "./navigation";

// A site: /s/index.html and /s/sub/index.html both link "page2.html", which names a different file on each.
const SITE: Record<string, string> = {
  "/s/index.html|page2.html": "/s/page2.html",
  "/s/sub/index.html|page2.html": "/s/sub/page2.html",
  "/s/index.html|my page.html": "/s/my page.html",
  "/s/index.html|notes.md": "/s/notes.md",
  "/s/index.html|bugs.html": "/s/bugs.html",
};

function context(activePage: string, mode: LinkMode = "interactive", cache = new Map<string, string>()) {
  const did: unknown[][] = [];
  const grants: string[] = [];
  const ctx: LinkContext = {
    mode,
    activePage,
    entryPath: "/s/index.html",
    cache,
    grant: async (doc, rel, root) => {
      grants.push(`${doc}|${rel}|${root}`);
      return SITE[`${doc}|${rel}`] ?? null;
    },
    formatForPath,
    openUrlTab: (url, background) => did.push(["tab", url, background]),
    openExternal: (url) => did.push(["external", url]),
    openPath: (path, background) => did.push(["open", path, background]),
    navigate: (path, fragment) => did.push(["navigate", path, fragment]),
    block: (href, reason) => did.push(["block", href, reason]),
  };
  return { ctx, did, grants, cache };
}

describe("followLink", () => {
  test.each([
    ["a fragment stays in the page", "#intro", false, []],
    ["an empty link does nothing", "  ", false, []],
    ["a local page with a fragment", "page2.html#intro", false, [["navigate", "/s/page2.html", "intro"]]],
    ["a query is not part of the file", "page2.html?x=1", false, [["navigate", "/s/page2.html", undefined]]],
    ["an escaped name", "my%20page.html", false, [["navigate", "/s/my page.html", undefined]]],
    ["a new tab for a local page", "page2.html", true, [["open", "/s/page2.html", true]]],
    ["another format opens as its own tab", "notes.md", false, [["open", "/s/notes.md", false]]],
    ["a web address", "https://example.com/a", false, [["tab", "https://example.com/a", false]]],
    [
      "a web address in the background",
      "http://localhost:5173",
      true,
      [["tab", "http://localhost:5173/", true]],
    ],
    ["mail goes to the system", "mailto:a@b.c", false, [["external", "mailto:a@b.c"]]],
    [
      "outside the site folder",
      "../../etc/x.html",
      false,
      [["block", "../../etc/x.html", LINK_NOT_FOUND_REASON]],
    ],
  ])("%s", async (_name, href, newTab, expected) => {
    const { ctx, did } = context("/s/index.html");
    await followLink(href, newTab, ctx);
    expect(did).toEqual(expected);
  });

  test("the safe preview neither scrolls to a fragment nor asks about a link it cannot grant", async () => {
    const { ctx, did } = context("/s/index.html", "preview");
    await followLink("page2.html#intro", false, ctx);
    await followLink("missing.html", false, ctx);
    expect(did).toEqual([["navigate", "/s/page2.html", undefined]]);
  });

  test.each([
    ["from the entry page", "/s/index.html"],
    ["from a page in a sub-folder", "/s/sub/index.html"],
  ])("a link from the site's root is the site's file, never a web address (%s)", async (_name, page) => {
    const { ctx, did, grants } = context(page);
    await followLink("/bugs.html#top", false, ctx);
    await followLink("/gone.html", false, ctx);
    expect(did).toEqual([
      ["navigate", "/s/bugs.html", "top"],
      ["block", "/gone.html", LINK_NOT_FOUND_REASON],
    ]);
    expect(grants).toEqual([
      "/s/index.html|bugs.html|/s/index.html",
      "/s/index.html|gone.html|/s/index.html",
    ]);
  });

  test("one link text on two pages names two files, each granted once", async () => {
    const cache = new Map<string, string>();
    const a = context("/s/index.html", "interactive", cache);
    const b = context("/s/sub/index.html", "interactive", cache);
    await followLink("page2.html", false, a.ctx);
    await followLink("page2.html", false, b.ctx);
    await followLink("page2.html#again", false, a.ctx);
    await followLink("page2.html", false, a.ctx);
    expect(a.did).toEqual([
      ["navigate", "/s/page2.html", undefined],
      ["navigate", "/s/page2.html", "again"],
      ["navigate", "/s/page2.html", undefined],
    ]);
    expect(b.did).toEqual([["navigate", "/s/sub/page2.html", undefined]]);
    expect([...a.grants, ...b.grants]).toEqual([
      "/s/index.html|page2.html|/s/index.html",
      "/s/sub/index.html|page2.html|/s/index.html",
    ]);
  });
});

describe("navigation history", () => {
  test("a new page drops forward history; back and forward bring back each page's scroll", () => {
    let s = startNavigation("/s/index.html");
    expect([canGoBack(s), canGoForward(s)]).toEqual([false, false]);
    s = navigateTo(s, "/s/page2.html", "intro", 400);
    expect(s.fragment).toBe("intro");
    s = navigateTo(s, "/s/page3.html", undefined, 120);
    s = moveInHistory(s, -1, 50);
    expect([currentPage(s), s.entries[s.index].scrollY, s.fragment]).toEqual([
      "/s/page2.html",
      120,
      undefined,
    ]);
    s = moveInHistory(s, -1, 130);
    expect([currentPage(s), s.entries[s.index].scrollY, canGoBack(s)]).toEqual(["/s/index.html", 400, false]);
    expect(moveInHistory(s, -1, 0)).toBe(s);
    s = moveInHistory(s, 1, 10);
    s = navigateTo(s, "/s/other.html", undefined, 0);
    expect(s.entries.map((e) => e.path)).toEqual(["/s/index.html", "/s/page2.html", "/s/other.html"]);
    expect(canGoForward(s)).toBe(false);
  });
});
