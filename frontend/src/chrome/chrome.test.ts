import { describe, expect, it, vi } from "vitest";
import { graphemes, takeGraphemes } from "../graphemes";
import { badgeLabel } from "./badges";
import {
  breadcrumbsText,
  commonFolder,
  fileNameOf,
  isLocalDocument,
  parentFolder,
  relativePathWithin,
} from "./docPaths";
import { placeMenu } from "./placeMenu";
import { isMacPlatform, shortcutLabel } from "./platform";
import { showToast, subscribeToasts, type Toast } from "./toasts";

describe("platform and shortcut labels", () => {
  it.each<[object | undefined, boolean]>([
    [{ userAgentData: { platform: "macOS" }, platform: "Linux x86_64" }, true],
    [{ userAgentData: { platform: "" }, platform: "MacIntel" }, true],
    [{ platform: "Linux x86_64" }, false],
    [{}, false],
    [undefined, false],
  ])("isMacPlatform(%j) is %s", (nav, mac) => {
    expect(isMacPlatform(nav)).toBe(mac);
  });

  it.each([
    ["Ctrl+Shift+S", true, "⌘+⇧+S"],
    ["Ctrl+Shift+S", false, "Ctrl+Shift+S"],
    ["Control+Alt+I", true, "⌘+⌥+I"],
    ["Esc", true, "esc"],
    ["Escape", true, "Escape"],
    ["Press Esc to exit", true, "Press esc to exit"],
  ])("shortcutLabel(%s) on a Mac: %s gives %s", (text, mac, label) => {
    expect(shortcutLabel(text, mac)).toBe(label);
  });
});

describe("placeMenu", () => {
  it.each([
    // x, y, width, height, viewport → left, top, width, maxWidth, maxHeight
    [[1000, 100, 224, 260, 1100, 750], { left: 868, top: 100, width: 224, maxWidth: 1084, maxHeight: 734 }],
    [[-20, -5, 100, 100, 800, 600], { left: 8, top: 8, width: 100, maxWidth: 784, maxHeight: 584 }],
    [[500, 700, 100, 200, 800, 600], { left: 500, top: 392, width: 100, maxWidth: 784, maxHeight: 584 }],
    [[3, 3, 224, 260, 10, 10], { left: 5, top: 5, width: 0, maxWidth: 0, maxHeight: 0 }],
    [[50, 50, 500, 900, 300, 400], { left: 8, top: 8, width: 284, maxWidth: 284, maxHeight: 384 }],
  ] as const)("placeMenu(%j)", (args, placed) => {
    expect(placeMenu(...(args as unknown as [number, number, number, number, number, number]))).toEqual(
      placed,
    );
  });
});

describe("badge labels", () => {
  it.each([
    ["image", "/x/photo.jpeg", "JPG"],
    ["txt", "/x/Dockerfile", "DOCK"],
    ["md", "/x/notes.markdown", "MD"],
    ["unknown", "/x/data.geojson", "GEOJ"],
    ["txt", "/x/README", "TXT"],
    ["txt", "/x/.gitignore", "GIT"],
    ["web", "web:https://x.org/a.pdf", "WEB"],
    ["txt", "untitled:3", "TXT"],
    ["md", null, "MD"],
    ["mystery", "/x/trailing.", "TXT"],
    // The extension is cut by characters, never inside one.
    ["unknown", "/x/a.e\u0301e\u0301e\u0301e\u0301e\u0301", "E\u0301E\u0301E\u0301E\u0301"],
  ])("badgeLabel(%s, %s) is %s", (format, path, label) => {
    expect(badgeLabel(format, path)).toBe(label);
  });
});

describe("document paths", () => {
  it.each([
    ["/u/a.md", "/u", "a.md"],
    ["/a.md", "", "a.md"],
    ["a.md", "", "a.md"],
    ["/u/dir/", "/u/dir", ""],
  ])("parentFolder and fileNameOf of %s", (path, parent, name) => {
    expect(parentFolder(path)).toBe(parent);
    expect(fileNameOf(path)).toBe(name);
  });

  it.each<[string[], string]>([
    [[], ""],
    [["/u/a.md"], "/u"],
    [["/u/a/b/x.md", "/u/a/b/c/y.md"], "/u/a/b"],
    // Segments compare whole: "/u/ab" does not share "/u/a".
    [["/u/a/x.md", "/u/ab/y.md"], "/u"],
    // Linux names are case-sensitive.
    [["/u/A/x.md", "/u/a/y.md"], "/u"],
    [["/x/a.md", "/y/b.md"], "/"],
    [["//u//a.md", "/u/b.md"], "/u"],
  ])("commonFolder(%j) is %s", (paths, folder) => {
    expect(commonFolder(paths)).toBe(folder);
  });

  it.each<[string, string[], string]>([
    ["/u/a.md", ["/u/a.md"], "a.md"],
    ["/u/a.md", ["/u/a.md", "/u/b.md"], "a.md"],
    ["/u/a/b/c/y.md", ["/u/a/b/x.md", "/u/a/b/c/y.md"], "c/y.md"],
    ["/x/a.md", ["/x/a.md", "/y/b.md"], "x/a.md"],
    // A path outside the common folder gives its file name, never a cut-off text.
    ["/v/abc/z.md", ["/u/a/x.md", "/u/a/y.md"], "z.md"],
    ["/u/ab/z.md", ["/u/a/x.md", "/u/a/y.md"], "z.md"],
  ])("relativePathWithin(%s, %j) is %s", (path, paths, rel) => {
    expect(relativePathWithin(path, paths)).toBe(rel);
  });

  it("breadcrumbs and local documents", () => {
    expect(breadcrumbsText("/home/u/b.md")).toBe("home > u > b.md");
    expect(isLocalDocument({ format: "md", path: "/u/a.md" })).toBe(true);
    expect(isLocalDocument({ format: "txt", path: "untitled:2" })).toBe(false);
    expect(isLocalDocument({ format: "web", path: "web:https://x.org/" })).toBe(false);
  });
});

describe("graphemes", () => {
  it("keeps emoji sequences and accents whole", () => {
    expect(graphemes("a👨‍👩‍👧‍👦é🇫🇷")).toEqual(["a", "👨‍👩‍👧‍👦", "é", "🇫🇷"]);
    expect(takeGraphemes("👍🏽👍🏽👍🏽", 2)).toEqual({ text: "👍🏽👍🏽", cut: true });
    expect(takeGraphemes("ab", 2)).toEqual({ text: "ab", cut: false });
  });
});

describe("toasts", () => {
  it("reach every current subscriber at once, in order, with consecutive ids", () => {
    const seen: Toast[] = [];
    const stop = subscribeToasts((t) => seen.push(t));
    const a = showToast("one");
    const b = showToast("two", "error");
    stop();
    showToast("unheard");
    expect(b).toBe(a + 1);
    expect(seen).toEqual([
      { id: a, message: "one", kind: "info" },
      { id: b, message: "two", kind: "error" },
    ]);
  });

  it("keep nothing for later subscribers", () => {
    showToast("early");
    const listener = vi.fn();
    const stop = subscribeToasts(listener);
    stop();
    expect(listener).not.toHaveBeenCalled();
  });
});
