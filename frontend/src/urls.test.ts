import { afterEach, describe, expect, it } from "vitest";
import { StorageKey } from "./keysAndEvents";
import {
  isAppOrigin,
  isLocalPreviewUrl,
  looksLikeLocalPath,
  normalizeUrl,
  pathFromPasteText,
  recentUrls,
  rememberRecentUrl,
} from "./urls";

describe("normalizeUrl", () => {
  it.each<[string, string | null]>([
    ["localhost:5173", "http://localhost:5173/"],
    ["  127.0.0.1/app ", "http://127.0.0.1/app"],
    ["[::1]:8080", "http://[::1]:8080/"],
    ["example.com", "https://example.com/"],
    ["docs.example.org/guide", "https://docs.example.org/guide"],
    ["https://x.org/a b", null],
    ["ftp://x.org/file", null],
    ["hello", null],
    ["", null],
    ["http://x.org", "http://x.org/"],
    // Absolute paths and file URLs are files, never web addresses.
    ["/home/u/a.md", null],
    ["file:///home/u/a.md", null],
    ['"/home/u/a.md"', null],
    ["localhostess.com", "https://localhostess.com/"],
  ])("normalizeUrl(%j) is %j", (text, url) => {
    expect(normalizeUrl(text)).toBe(url);
  });

  it("tells local previews and the app's own origin", () => {
    expect(isLocalPreviewUrl("http://localhost:3000/")).toBe(true);
    expect(isLocalPreviewUrl("https://[::1]/")).toBe(true);
    expect(isLocalPreviewUrl("https://example.com/")).toBe(false);
    expect(isAppOrigin("quillet://app/x", "quillet://app")).toBe(true);
    expect(isAppOrigin("quillet://other/x", "quillet://app")).toBe(false);
    expect(isAppOrigin("custom://app/x", "quillet://app")).toBe(false);
    expect(isAppOrigin("http://localhost:1422/a", "http://localhost:1422")).toBe(true);
    expect(isAppOrigin("not a url", "http://localhost:1422")).toBe(false);
  });
});

describe("pasted paths", () => {
  it.each<[string, string | null]>([
    ["/home/u/a.md", "/home/u/a.md"],
    ['  "/home/u/My Notes.txt"  ', "/home/u/My Notes.txt"],
    ["'/home/u/a.md'", "/home/u/a.md"],
    ["`/home/u/a.md`", "/home/u/a.md"],
    ["file:///home/u/caf%C3%A9.md", "/home/u/café.md"],
    ["file://localhost/home/u/a.pdf", "/home/u/a.pdf"],
    ["file://server/share/a.md", null],
    ["/home/u/README", "/home/u/README"],
    ["/home/u/archive.xyz", null],
    ["//server/a.md", null],
    ["/home/u/a.md\n/home/u/b.md", null],
    ["home/u/a.md", null],
    ["file:///home/u/%E0%A4%A.md", null],
    ['"/home/u/a.md', null],
  ])("pathFromPasteText(%j) is %j", (text, path) => {
    expect(pathFromPasteText(text)).toBe(path);
  });

  it.each([
    ["/home/u/a.md", true],
    ["FILE:///x", true],
    ["//host/x", false],
    ["example.com/a", false],
  ])("looksLikeLocalPath(%s) is %s", (text, local) => {
    expect(looksLikeLocalPath(text)).toBe(local);
  });
});

describe("recent URLs", () => {
  afterEach(() => localStorage.clear());

  it("keeps eight, newest first, without repeats", () => {
    for (let i = 1; i <= 9; i++) rememberRecentUrl(`https://x${i}.org/`);
    rememberRecentUrl(" https://x5.org/ ");
    expect(recentUrls()).toEqual([
      "https://x5.org/",
      "https://x9.org/",
      "https://x8.org/",
      "https://x7.org/",
      "https://x6.org/",
      "https://x4.org/",
      "https://x3.org/",
      "https://x2.org/",
    ]);
  });

  it("reads an unreadable list as empty", () => {
    localStorage.setItem(StorageKey.recentUrls, "{not json");
    expect(recentUrls()).toEqual([]);
  });
});
