import { describe, expect, it } from "vitest";
import type { OpenDocument } from "../hostBridge";
import {
  MAX_PALETTE_MATCHES,
  matchPalette,
  paletteItems,
  paletteScore,
  recentLabel,
  type PaletteActions,
} from "./palette";

const noop = () => {};
const actions = new Proxy({}, { get: () => noop }) as PaletteActions;

const doc = (path: string, format: OpenDocument["format"]): OpenDocument => ({
  path,
  displayName: path.split("/").pop()!,
  format,
  content: "",
  lossy: false,
  encoding: "UTF-8",
  fingerprint: { mtimeMs: 0, size: 0 },
});

function itemsFor(active: OpenDocument | null) {
  return paletteItems(
    {
      tabs: active ? [active] : [],
      titleFor: (d) => d.displayName,
      recents: [{ token: "known:1", displayName: "report.final.md", format: "md" }],
      active,
      settings: { contrast: "normal", wordWrap: true },
      shortcut: (s) => s,
    },
    actions,
  );
}

describe("the palette's scorer", () => {
  it.each([
    ["Save", "sv", 1],
    ["Save As…", "sv", 1],
    ["View: Source", "sv", null],
    ["Settings", "", 0],
    ["Settings", "SET", 0],
    ["Open file…", "of", 4],
    ["Print", "prx", null],
  ])("%s for %j scores %s", (label, query, score) => {
    expect(paletteScore(label, query)).toBe(score);
  });

  it("orders by score, keeps the item order on ties, and cuts at fifty", () => {
    const md = doc("/d/a.md", "md");
    const labels = matchPalette(itemsFor(md), "sv").map((i) => i.label);
    expect(labels.slice(0, 2)).toEqual(["Save", "Save As…"]);
    expect(labels).not.toContain("View: Source");

    const many = Array.from({ length: 70 }, (_, i) => ({ id: `x${i}`, label: `item ${i}`, run: noop }));
    const all = matchPalette(many, "");
    expect(all).toHaveLength(MAX_PALETTE_MATCHES);
    expect(all.map((i) => i.id)).toEqual(many.slice(0, MAX_PALETTE_MATCHES).map((i) => i.id));
  });
});

describe("the palette's items", () => {
  const DOCUMENT_COMMANDS = [
    "cmd:copy-contents",
    "cmd:copy-rendered",
    "cmd:duplicate",
    "cmd:export-html",
    "cmd:export-txt",
    "cmd:save",
    "cmd:saveas",
    "cmd:print",
    "cmd:view-interactive",
    "cmd:view-safe",
    "cmd:view-preview",
    "cmd:view-source",
  ];
  it.each([
    ["no document", null, []],
    [
      "Markdown",
      "md",
      [
        "cmd:copy-contents",
        "cmd:copy-rendered",
        "cmd:duplicate",
        "cmd:export-html",
        "cmd:export-txt",
        "cmd:save",
        "cmd:saveas",
        "cmd:print",
        "cmd:view-preview",
        "cmd:view-source",
      ],
    ],
    [
      "HTML",
      "html",
      [
        "cmd:copy-contents",
        "cmd:duplicate",
        "cmd:save",
        "cmd:saveas",
        "cmd:print",
        "cmd:view-interactive",
        "cmd:view-safe",
      ],
    ],
    ["plain text", "txt", ["cmd:copy-contents", "cmd:duplicate", "cmd:save", "cmd:saveas", "cmd:print"]],
    ["Word", "docx", ["cmd:save", "cmd:saveas", "cmd:print"]],
    ["image", "image", ["cmd:save", "cmd:saveas", "cmd:print"]],
    ["PDF", "pdf", ["cmd:print"]],
    ["web page", "web", []],
  ] as const)("%s offers its own document commands", (_name, format, expected) => {
    const active = format ? doc(`/d/file.${format}`, format) : null;
    const ids = itemsFor(active).map((i) => i.id);
    expect(ids.filter((id) => DOCUMENT_COMMANDS.includes(id))).toEqual(expected);
  });

  it("lists tabs, then recents without a known extension, then the fixed commands with toggles naming their new value", () => {
    const items = itemsFor(doc("/d/a.txt", "txt"));
    expect(items.slice(0, 2).map((i) => [i.id, i.label, i.hint])).toEqual([
      ["tab:/d/a.txt", "a.txt", "open tab"],
      ["recent:known:1", "report.final", "recent"],
    ]);
    const labels = items.map((i) => i.label);
    expect(labels).toContain("Contrast: High");
    expect(labels).toContain("Word wrap: Off");
    expect(labels.filter((l) => l.startsWith("Theme: "))).toHaveLength(4);
  });

  it.each([
    ["notes.md", "notes"],
    ["archive.weird", "archive.weird"],
    [".gitignore", ".gitignore"],
    ["Makefile", "Makefile"],
  ])("the recent entry %s is listed as %s", (name, label) => {
    expect(recentLabel(name)).toBe(label);
  });
});
