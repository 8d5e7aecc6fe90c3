import { afterEach, describe, expect, it, vi } from "vitest";
import { subscribeToasts } from "../chrome/toasts";
import type { ClipboardContent } from "../hostBridge";
import { openFromClipboard, planClipboardOpen, type ClipboardOpenOps } from "./clipboardOpen";
import { capabilitiesFor } from "./formatCapabilities";
import { watchKeyFor, watchPathsOf } from "./hostSync";
import { arrangedTabs, reorderTabs } from "./tabs";
import { recentUrls } from "../urls";
import { READING_ZOOM, SOURCE_ZOOM, wheelStep, zoomScaleFor, zoomedSize } from "./zoom";

afterEach(() => localStorage.clear());

describe("opening the clipboard", () => {
  it.each<[ClipboardContent, ReturnType<typeof planClipboardOpen>]>([
    [
      { kind: "files", paths: ["/w/a.md", "/w/b.pdf"] },
      { kind: "files", paths: ["/w/a.md", "/w/b.pdf"], refused: [], denied: [] },
    ],
    // Copied system files are still files: the user hears why they were not opened.
    [
      { kind: "files", paths: [], denied: ["/etc/shadow"] },
      { kind: "files", paths: [], refused: [], denied: ["/etc/shadow"] },
    ],
    // Copied files whose names are not text are still files: the user hears of them.
    [
      { kind: "files", paths: [], refused: ["/w/caf\uFFFD.md"] },
      { kind: "files", paths: [], refused: ["/w/caf\uFFFD.md"], denied: [] },
    ],
    [{ kind: "files", paths: [] }, { kind: "nothing" }],
    [
      { kind: "image", path: "/run/clip.bmp" },
      { kind: "files", paths: ["/run/clip.bmp"], refused: [], denied: [] },
    ],
    [
      { kind: "text", text: " localhost:5173 " },
      { kind: "url", url: "localhost:5173" },
    ],
    // A copied absolute path opens the file; it is never sent to the web.
    [
      { kind: "text", text: "/home/u/a.md" },
      { kind: "path", path: "/home/u/a.md" },
    ],
    [
      { kind: "text", text: "file:///home/u/a.md" },
      { kind: "path", path: "/home/u/a.md" },
    ],
    [
      { kind: "text", text: "Some ordinary prose." },
      { kind: "draft", text: "Some ordinary prose." },
    ],
    [
      { kind: "text", text: "/home/u/archive.xyz" },
      { kind: "draft", text: "/home/u/archive.xyz" },
    ],
    [{ kind: "text", text: "   " }, { kind: "nothing" }],
    [{ kind: "empty" }, { kind: "nothing" }],
  ])("%j", (content, plan) => {
    expect(planClipboardOpen(content)).toEqual(plan);
  });

  function ops(content: ClipboardContent, overrides: Partial<ClipboardOpenOps> = {}) {
    return {
      readClipboard: async () => content,
      open: vi.fn(async () => {}),
      openLinked: vi.fn(async (p: string) => p),
      openLiveUrl: vi.fn(),
      duplicateAsDraft: vi.fn(),
      setError: vi.fn(),
      refuseUnnamable: vi.fn(),
      ...overrides,
    };
  }

  it("opens a pasted path through the host's link grant", async () => {
    const o = ops(
      { kind: "text", text: '"/home/u/a.md"' },
      { openLinked: vi.fn(async () => "/home/u/real.md") },
    );
    await openFromClipboard(o);
    expect(o.openLinked).toHaveBeenCalledWith("/home/u/a.md");
    expect(o.open).toHaveBeenCalledWith("/home/u/real.md");
    expect(o.openLiveUrl).not.toHaveBeenCalled();
  });

  it("reports a refused path, remembers an address, and drafts prose", async () => {
    const refused = ops(
      { kind: "text", text: "/home/u/a.md" },
      {
        openLinked: vi.fn(async () => Promise.reject({ code: "broker_denied", message: "not authorized" })),
      },
    );
    await openFromClipboard(refused);
    expect(refused.setError).toHaveBeenCalledWith("not authorized");

    const url = ops({ kind: "text", text: "example.com/x" });
    await openFromClipboard(url);
    expect(url.openLiveUrl).toHaveBeenCalledWith("example.com/x");
    expect(recentUrls()).toEqual(["example.com/x"]);

    const prose = ops({ kind: "text", text: "hello there" });
    await openFromClipboard(prose);
    expect(prose.duplicateAsDraft).toHaveBeenCalledWith("hello there", "Pasted from clipboard");
  });

  it("tells of each copied file it cannot open and opens the rest", async () => {
    const o = ops({ kind: "files", paths: ["/w/a.md"], refused: ["/w/caf\uFFFD.md"] });
    await openFromClipboard(o);
    expect(o.refuseUnnamable).toHaveBeenCalledWith("/w/caf\uFFFD.md");
    expect(o.open).toHaveBeenCalledWith("/w/a.md");

    const denied = ops({ kind: "files", paths: ["/w/a.md"], denied: ["/etc/shadow", "/w/.env"] });
    await openFromClipboard(denied);
    expect(denied.setError).toHaveBeenCalledWith(
      "/etc/shadow was not opened: only documents Quillet opens can be pasted.\n" +
        "/w/.env was not opened: only documents Quillet opens can be pasted.",
    );
    expect(denied.open).toHaveBeenCalledTimes(1);
    expect(denied.open).toHaveBeenCalledWith("/w/a.md");
  });

  it("says so when there is nothing to open", async () => {
    const seen: string[] = [];
    const stop = subscribeToasts((t) => seen.push(`${t.kind}: ${t.message}`));
    await openFromClipboard(ops({ kind: "empty" }));
    stop();
    expect(seen).toEqual(["info: Nothing on the clipboard to open"]);
  });
});

describe("zoom by Ctrl+wheel", () => {
  it.each([
    ["md", "preview", false, READING_ZOOM],
    ["md", "source", false, SOURCE_ZOOM],
    ["mdx", "source", false, SOURCE_ZOOM],
    ["txt", "preview", false, READING_ZOOM],
    ["html", "interactive", true, SOURCE_ZOOM],
    ["html", "interactive", false, null],
    ["pdf", "preview", false, null],
    ["image", "preview", false, null],
  ])("%s in %s view (over a source editor: %s)", (format, view, over, scale) => {
    expect(zoomScaleFor(format, view, over)).toBe(scale);
  });

  it("three steps up over a Markdown preview at 16 px give 19 px and 119%", () => {
    const steps = [-100, -100, -100].reduce((sum, d) => sum + wheelStep(d), 0);
    expect(zoomedSize(READING_ZOOM, { fontSizePx: 16, sourceFontSizePx: 12 }, steps)).toEqual({
      value: 19,
      changed: true,
      badge: "119%",
    });
  });

  it("clamps to the scale and reports no change at its end", () => {
    expect(zoomedSize(SOURCE_ZOOM, { fontSizePx: 16, sourceFontSizePx: 23 }, 5).value).toBe(24);
    expect(zoomedSize(SOURCE_ZOOM, { fontSizePx: 16, sourceFontSizePx: 24 }, 1).changed).toBe(false);
    expect(zoomedSize(READING_ZOOM, { fontSizePx: 12, sourceFontSizePx: 12 }, -3).value).toBe(12);
  });
});

describe("small workspace rules", () => {
  const docs = [{ path: "/a" }, { path: "/b" }, { path: "/c" }, { path: "/d" }];
  it.each<[string, string, "before" | "after", string]>([
    ["/d", "/b", "before", "/a /d /b /c"],
    ["/a", "/c", "after", "/b /c /a /d"],
    ["/a", "/d", "after", "/b /c /d /a"],
    ["/b", "/b", "before", "/a /b /c /d"],
    ["/x", "/b", "before", "/a /b /c /d"],
    ["/a", "/x", "before", "/a /b /c /d"],
  ])("moving %s %s %s", (from, to, position, order) => {
    expect(
      reorderTabs(docs, from, to, position)
        .map((d) => d.path)
        .join(" "),
    ).toBe(order);
  });

  it.each<[string, string[], string]>([
    ["restored tabs back in the session's order", ["/b", "/d", "/a"], "/b /d /c /a"],
    ["tabs not listed keep their places", ["/d", "/b"], "/a /d /c /b"],
    ["paths no longer open are passed over", ["/x", "/c", "/a"], "/c /b /a /d"],
    ["already in order", ["/a", "/b"], "/a /b /c /d"],
  ])("%s", (_name, paths, order) => {
    expect(
      arrangedTabs(docs, paths)
        .map((d) => d.path)
        .join(" "),
    ).toBe(order);
  });

  it("watches every file tab once, in order, and nothing else", () => {
    const key = watchKeyFor(
      [
        { path: "/w/b.md", format: "md" },
        { path: "untitled:1", format: "txt" },
        { path: "web:https://x.org/", format: "web" },
        { path: "/w/a.pdf", format: "pdf" },
        { path: "/w/b.md", format: "md" },
      ],
      ["/w/site/page.html", ""],
    );
    expect(key).toBe("/w/a.pdf|/w/b.md|/w/site/page.html");
    expect(watchPathsOf(key)).toEqual(["/w/a.pdf", "/w/b.md", "/w/site/page.html"]);
    expect(watchPathsOf("")).toEqual([]);
  });

  it("knows what each format can do", () => {
    expect(capabilitiesFor("pdf")).toEqual({
      canEdit: false,
      canSaveAs: false,
      canPrintInApp: true,
      canSwitchView: false,
      canReplace: false,
    });
    expect(capabilitiesFor("docx").canEdit).toBe(true);
    expect(capabilitiesFor("nonsense").canEdit).toBe(false);
  });
});
