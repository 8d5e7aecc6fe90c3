import { describe, expect, it } from "vitest";
import * as p from "./paths";

describe("formatForPath", () => {
  it.each([
    ["/home/u/Notes.MD", "md"],
    ["/home/u/report.Markdown", "md"],
    ["/home/u/a.JSONC", "txt"],
    ["/home/u/Makefile", "txt"],
    ["/home/u/.gitignore", "txt"],
    ["/home/u/x.gitignore", "txt"],
    ["/home/u/archive.tar.gz", "unknown"],
    ["/home/u/trailing.", "unknown"],
    ["/home/u/photo.JPG", "image"],
    ["/home/u/scan.pdf", "pdf"],
    ["/home/u/page.htm", "html"],
    ["/home/u/letter.docx", "docx"],
    ["/home/u/deck.mdx", "mdx"],
    // Only A-Z fold, as on the host: a non-ASCII capital matches no row.
    ["/home/u/a.MDİ", "unknown"],
    // A folder with a dot does not lend its extension to a file without one.
    ["/home/u/v1.2/README", "txt"],
    // A backslash is part of the name, not a separator.
    ["/home/u/a\\b.MD", "md"],
    ["/home/u/C:\\notes\\README", "txt"],
    ["/home/u/..", "txt"],
    ["untitled:3", "txt"],
  ])("%s is %s", (path, format) => {
    expect(p.formatForPath(path)).toBe(format);
  });
});

describe("names", () => {
  it.each([
    ["/home/u/a.md", "a.md"],
    ["/home/u/dir/", ""],
    ["plain", "plain"],
    ["/home/u/back\\slash.txt", "back\\slash.txt"],
  ])("baseName of %s", (path, name) => {
    expect(p.baseName(path)).toBe(name);
  });

  it.each([
    ["untitled:12", "Untitled 12"],
    ["untitled:4:extra", "Untitled 4"],
    ["/home/u/notes.md", "notes.md"],
  ])("displayNameForPath of %s", (path, name) => {
    expect(p.displayNameForPath(path)).toBe(name);
  });

  it.each([
    ["Report.PDF", "Report"],
    ["/home/u/data.xyz", "data.xyz"],
    [".env", ".env"],
    ["Makefile", "Makefile"],
    ["/home/u/notes.md", "notes"],
  ])("stripKnownExtension of %s", (name, stem) => {
    expect(p.stripKnownExtension(name)).toBe(stem);
  });

  it.each([
    ["   \n\t ", "Untitled"],
    ["Hello   big world", "Hello big"],
    ["a".repeat(30), `${"a".repeat(28)}…`],
    // A family emoji is one character of seven code points; an accent stays on its letter.
    ["a".repeat(27) + "👨‍👩‍👧‍👦b", `${"a".repeat(27)}👨‍👩‍👧‍👦…`],
    ["e\u0301".repeat(29), `${"e\u0301".repeat(28)}…`],
  ])("untitledNameFromText of %j", (text, title) => {
    expect(p.untitledNameFromText(text)).toBe(title);
  });

  it.each([
    ["  a:b*c?.  ", "abc"],
    ["con", null],
    ["...", null],
    ["con.txt", "con.txt"],
    ["a\u0001b", "ab"],
    ["x".repeat(49) + " .yy", "x".repeat(49)],
    ["one \t two", "one two"],
    ["x".repeat(49) + "🇫🇷🇩🇪", "x".repeat(49) + "🇫🇷"],
  ])("sanitizeFileName of %j", (text, name) => {
    expect(p.sanitizeFileName(text)).toBe(name);
  });

  it.each([
    ["/home/u/Book.XLSX", true],
    ["/home/u/zip", true],
    ["/home/u/a.zip/notes", false],
    ["/home/u/notes.md", false],
  ])("isRefusedExtension of %s", (path, refused) => {
    expect(p.isRefusedExtension(path)).toBe(refused);
  });

  it.each([
    ["example.org", "https://example.org"],
    ["mailto:a@b.c", "mailto:a@b.c"],
    ["HTTP://x.org", "HTTP://x.org"],
    ["1http://x", "https://1http://x"],
  ])("ensureUrlScheme of %s", (text, url) => {
    expect(p.ensureUrlScheme(text)).toBe(url);
  });

  it.each([
    ["preview", "preview"],
    ["split", "source"],
    ["edit", "preview"],
    ["interactive", "interactive"],
    ["bogus", undefined],
    [null, undefined],
  ])("normalizeViewMode of %s", (text, mode) => {
    expect(p.normalizeViewMode(text)).toBe(mode);
  });

  it("isUntitledPath", () => {
    expect(p.isUntitledPath("untitled:1")).toBe(true);
    expect(p.isUntitledPath("/home/u/untitled:1")).toBe(false);
  });
});
