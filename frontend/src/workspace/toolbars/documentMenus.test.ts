import { describe, expect, it } from "vitest";
import type { OpenDocument, ViewMode } from "../../hostBridge";
import { documentMenus, statusBarParts } from "./documentMenus";
import { documentStats } from "./documentStats";

const doc = (format: string) => ({ path: `/w/x.${format}`, format }) as OpenDocument;
const settings = { spellcheck: true, wordWrap: false };

/** Each menu as "Label: item, ✓item, …". */
function menusOf(format: string, view: ViewMode = "preview", hasDocxMenu = false): string[] {
  return documentMenus(doc(format), view, settings, hasDocxMenu).map(
    (m) => `${m.label}: ${m.items.map((i) => `${i.active ? "✓" : ""}${i.label}`).join(", ")}`,
  );
}

const EDIT = "Edit: Undo, Redo, Cut, Copy, Paste, Select all";

describe("the title bar's menus follow the format", () => {
  it.each<[string, ViewMode, boolean, string[]]>([
    ["txt", "preview", false, ["File: Save, Save As…, Print", EDIT, "View: ✓Spell check, Word wrap"]],
    [
      "md",
      "source",
      false,
      ["File: Save, Save As…, Print", EDIT, "View: Preview, ✓Source, ✓Spell check, Word wrap"],
    ],
    [
      "html",
      "preview",
      false,
      ["File: Save, Save As…, Print", EDIT, "View: Interactive, ✓Safe, ✓Spell check, Word wrap"],
    ],
    ["pdf", "preview", false, ["File: Print"]],
    ["image", "preview", false, ["File: Save, Save As…, Print"]],
    ["web", "preview", false, []],
    // A Word document whose pane has not registered its menu yet shows the text menus meanwhile.
    ["docx", "preview", false, ["File: Save, Save As…, Print"]],
    [
      "docx",
      "preview",
      true,
      [
        "File: Save, Save As…, Page setup…, Print",
        "Format: Bold, Italic, Underline, Strikethrough, Superscript, Subscript, Clear formatting",
        "Insert: Table (3 × 3), Image…, Link…, Page break, Table of contents",
      ],
    ],
  ])("%s in %s view (Word menu registered: %s)", (format, view, registered, expected) => {
    expect(menusOf(format, view, registered)).toEqual(expected);
  });

  it("gives each menu its Alt letter, only Word getting o and n", () => {
    const letters = (format: string, registered: boolean) =>
      documentMenus(doc(format), "preview", settings, registered).map((m) => m.accelerator);
    expect(letters("md", false)).toEqual(["f", "e", "v"]);
    expect(letters("docx", true)).toEqual(["f", "o", "n"]);
  });
});

describe("the status bar follows the format", () => {
  it.each<[string, boolean, boolean, boolean, ReturnType<typeof statusBarParts>]>([
    ["md", false, false, false, { copy: true, unsaved: false, save: true, paint: false }],
    ["txt", true, false, false, { copy: false, unsaved: true, save: true, paint: false }],
    ["pdf", false, false, false, { copy: false, unsaved: false, save: false, paint: false }],
    ["web", false, false, false, { copy: false, unsaved: false, save: false, paint: false }],
    ["image", false, false, true, { copy: false, unsaved: false, save: false, paint: true }],
    ["image", true, false, true, { copy: false, unsaved: true, save: true, paint: true }],
    ["docx", false, false, false, { copy: false, unsaved: false, save: false, paint: false }],
    ["docx", true, true, false, { copy: false, unsaved: true, save: true, paint: false }],
  ])("%s (dirty %s, Word menu %s, paint %s)", (format, dirty, docxMenu, paint, parts) => {
    expect(statusBarParts(format, dirty, docxMenu, paint)).toEqual(parts);
  });
});

describe("document counts", () => {
  const words = (n: number) => Array.from({ length: n }, (_, i) => `w${i}`).join(" ");

  it.each<[string, string, string, string[]]>([
    [
      "a thousand words",
      "txt",
      words(1000),
      ["1,000 words", `${words(1000).length.toLocaleString()} chars`, "~4 min read"],
    ],
    ["a hundred words", "md", words(100), ["100 words", `${words(100).length} chars`, "~1 min read"]],
    ["an empty text", "txt", "", ["0 words", "0 chars", "~0 min read"]],
    ["only blanks", "mdx", " \n\t ", ["0 words", "4 chars", "~0 min read"]],
    ["runs of blanks between words", "html", "a  \n\n b\tc", ["3 words", "9 chars", "~1 min read"]],
    [
      "wide and unbreakable spaces between words",
      "txt",
      "a\u00a0b\u3000c\u2028d\ufeff",
      ["4 words", "8 chars", "~1 min read"],
    ],
    ["blanks at both ends", "txt", "\t one two \r\n", ["2 words", "12 chars", "~1 min read"]],
    ["a PDF", "pdf", "text", []],
    ["a Word document", "docx", "text", []],
    ["an image", "image", "text", []],
    ["a web page", "web", "text", []],
  ])("%s", (_name, format, text, stats) => {
    expect(documentStats({ format }, text)).toEqual(stats);
  });
});
