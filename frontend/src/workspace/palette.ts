// The command palette's list: the open tabs, the recent files and the workspace's commands, and the
// subsequence scorer that filters them as the user types.

import type { OpenDocument } from "../hostBridge";
import { formatForPath } from "../paths";
import type { Settings } from "../settings";
import { getTheme, presetThemeIds } from "../themes";
import { capabilitiesFor, isTextFormat } from "./formatCapabilities";
import type { RecentItem } from "./library";

export type PaletteItem = { id: string; label: string; hint?: string; run(): void };

export const MAX_PALETTE_MATCHES = 50;

/**
 * The score of a label for a query, or null when it does not match. Both are compared in lower case;
 * the query's characters must appear in the label in order. The score is where the first one was found
 * plus every label character passed over before the whole query was consumed: lower is better.
 */
export function paletteScore(label: string, query: string): number | null {
  const q = query.toLowerCase();
  if (!q) return 0;
  const l = label.toLowerCase();
  let qi = 0;
  let first = -1;
  let skips = 0;
  for (let i = 0; i < l.length && qi < q.length; i++) {
    if (l[i] === q[qi]) {
      if (first < 0) first = i;
      qi += 1;
    } else {
      skips += 1;
    }
  }
  return qi === q.length ? first + skips : null;
}

/** The items that match, best first; equal scores keep the items' order. At most 50. */
export function matchPalette(items: readonly PaletteItem[], query: string): PaletteItem[] {
  const scored: { item: PaletteItem; score: number; index: number }[] = [];
  items.forEach((item, index) => {
    const score = paletteScore(item.label, query);
    if (score !== null) scored.push({ item, score, index });
  });
  scored.sort((a, b) => a.score - b.score || a.index - b.index);
  return scored.slice(0, MAX_PALETTE_MATCHES).map((s) => s.item);
}

/** A recent entry's name without an extension the format table knows. */
export function recentLabel(displayName: string): string {
  const dot = displayName.lastIndexOf(".");
  if (dot <= 0) return displayName;
  return formatForPath(displayName) === "unknown" ? displayName : displayName.slice(0, dot);
}

export type PaletteActions = {
  activate(path: string): void;
  openRecent(entry: RecentItem): void;
  newDocument(): void;
  openDialog(): void;
  openUrlDialog(): void;
  reopenClosed(): void;
  openSettings(): void;
  openShortcuts(): void;
  update(patch: Partial<Settings>): void;
  copyContents(): void;
  copyRendered(): void;
  duplicateAsDraft(): void;
  exportHtml(): void;
  exportText(): void;
  save(doc: OpenDocument): void;
  saveAs(doc: OpenDocument): void;
  print(doc: OpenDocument): void;
  /** The active Word pane's own save and print, when it registered them. */
  docxSave?(): void;
  docxPrint?(): void;
  setView(view: "interactive" | "preview" | "source"): void;
};

export type PaletteContext = {
  tabs: readonly OpenDocument[];
  titleFor(doc: OpenDocument): string;
  recents: readonly RecentItem[];
  active: OpenDocument | null;
  settings: Pick<Settings, "contrast" | "wordWrap">;
  shortcut(text: string): string;
};

/** Every palette item in its fixed order; the document commands only where the active format has them. */
export function paletteItems(c: PaletteContext, a: PaletteActions): PaletteItem[] {
  const items: PaletteItem[] = [];
  for (const doc of c.tabs)
    items.push({
      id: `tab:${doc.path}`,
      label: c.titleFor(doc),
      hint: "open tab",
      run: () => a.activate(doc.path),
    });
  for (const entry of c.recents)
    items.push({
      id: `recent:${entry.token}`,
      label: recentLabel(entry.displayName),
      hint: "recent",
      run: () => a.openRecent(entry),
    });
  const cmd = (id: string, label: string, hint: string | undefined, run: () => void) =>
    items.push({ id: `cmd:${id}`, label, hint, run });
  cmd("new", "New text document", c.shortcut("Ctrl+N"), a.newDocument);
  cmd("open", "Open file…", c.shortcut("Ctrl+O"), a.openDialog);
  cmd("open-url", "Open URL…", "web", a.openUrlDialog);
  cmd("reopen", "Reopen closed tab", c.shortcut("Ctrl+Shift+T"), a.reopenClosed);
  cmd("settings", "Settings", undefined, a.openSettings);
  cmd("shortcuts", "Keyboard shortcuts", "?", a.openShortcuts);
  const contrast = c.settings.contrast === "high" ? "normal" : "high";
  cmd("contrast", `Contrast: ${contrast === "high" ? "High" : "Normal"}`, "typography", () =>
    a.update({ contrast }),
  );
  const wrap = !c.settings.wordWrap;
  cmd("wrap", `Word wrap: ${wrap ? "On" : "Off"}`, "editor", () => a.update({ wordWrap: wrap }));
  for (const id of presetThemeIds)
    cmd(`theme-${id}`, `Theme: ${getTheme(id).name}`, "theme", () => a.update({ themeId: id }));

  const doc = c.active;
  if (!doc) return items;
  const format = doc.format;
  const markdown = format === "md" || format === "mdx";
  const caps = capabilitiesFor(format);
  if (isTextFormat(format)) cmd("copy-contents", "Copy document contents", "clipboard", a.copyContents);
  if (markdown) cmd("copy-rendered", "Copy rendered Markdown (for sharing)", "clipboard", a.copyRendered);
  if (isTextFormat(format)) cmd("duplicate", "Duplicate as draft", "new copy", a.duplicateAsDraft);
  if (markdown) {
    cmd("export-html", "Export as HTML…", "markdown", a.exportHtml);
    cmd("export-txt", "Export as plain text…", "markdown", a.exportText);
  }
  if (caps.canEdit)
    cmd("save", "Save", c.shortcut("Ctrl+S"), () => (format === "docx" ? a.docxSave?.() : a.save(doc)));
  if (caps.canSaveAs) cmd("saveas", "Save As…", c.shortcut("Ctrl+Shift+S"), () => a.saveAs(doc));
  if (caps.canPrintInApp || format === "docx")
    cmd("print", "Print", c.shortcut("Ctrl+P"), () => (format === "docx" ? a.docxPrint?.() : a.print(doc)));
  if (format === "html") {
    cmd("view-interactive", "View: Interactive", undefined, () => a.setView("interactive"));
    cmd("view-safe", "View: Safe", undefined, () => a.setView("preview"));
  }
  if (markdown) {
    cmd("view-preview", "View: Preview", undefined, () => a.setView("preview"));
    cmd("view-source", "View: Source", undefined, () => a.setView("source"));
  }
  return items;
}
