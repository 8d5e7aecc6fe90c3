// Which menus and status-bar controls a document gets, from its format's capabilities: pure tables
// that the title bar's menus and the status bar draw.

import type { OpenDocument, ViewMode } from "../../hostBridge";
import type { FormatCommand } from "../../viewers/docx/toolbarModel";
import { capabilitiesFor, isTextFormat } from "../formatCapabilities";

export type MenuAction =
  | "save"
  | "saveAs"
  | "print"
  | "pageSetup"
  | "undo"
  | "redo"
  | "cut"
  | "copy"
  | "paste"
  | "selectAll"
  | "toggleSpellcheck"
  | "toggleWordWrap"
  | { view: ViewMode }
  | { format: DocxFormat }
  | { insert: "table" | "image" | "pageBreak" | "toc" };

/** The Word pane's formatting commands that take no value. */
export type DocxFormat = Extract<FormatCommand, string>;

export type MenuItemSpec = { label: string; action: MenuAction; hint?: string; active?: boolean };
export type MenuSpec = {
  label: string;
  title: string;
  panelWidth: number;
  accelerator: string;
  items: MenuItemSpec[];
};

export type MenuSettings = { spellcheck: boolean; wordWrap: boolean };

const item = (label: string, action: MenuAction, hint?: string, active?: boolean): MenuItemSpec => ({
  label,
  action,
  ...(hint ? { hint } : null),
  ...(active !== undefined ? { active } : null),
});

function textMenus(doc: OpenDocument, view: ViewMode, settings: MenuSettings): MenuSpec[] {
  const caps = capabilitiesFor(doc.format);
  const text = isTextFormat(doc.format);
  const file: MenuItemSpec[] = [];
  if (caps.canEdit) file.push(item("Save", "save", "Ctrl+S"));
  if (caps.canSaveAs) file.push(item("Save As…", "saveAs", "Ctrl+Shift+S"));
  file.push(item("Print", "print", "Ctrl+P"));
  const menus: MenuSpec[] = [
    { label: "File", title: "File (Alt+F)", panelWidth: 176, accelerator: "f", items: file },
  ];
  if (text)
    menus.push({
      label: "Edit",
      title: "Edit (Alt+E)",
      panelWidth: 140,
      accelerator: "e",
      items: [
        item("Undo", "undo", "Ctrl+Z"),
        item("Redo", "redo", "Ctrl+Y"),
        item("Cut", "cut", "Ctrl+X"),
        item("Copy", "copy", "Ctrl+C"),
        item("Paste", "paste", "Ctrl+V"),
        item("Select all", "selectAll", "Ctrl+A"),
      ],
    });
  if (caps.canSwitchView || text) {
    const views: MenuItemSpec[] = [];
    if (doc.format === "html")
      views.push(
        item("Interactive", { view: "interactive" }, undefined, view === "interactive"),
        item("Safe", { view: "preview" }, undefined, view === "preview"),
      );
    if (doc.format === "md" || doc.format === "mdx")
      views.push(
        item("Preview", { view: "preview" }, undefined, view === "preview"),
        item("Source", { view: "source" }, undefined, view === "source"),
      );
    if (text)
      views.push(
        item("Spell check", "toggleSpellcheck", undefined, settings.spellcheck),
        item("Word wrap", "toggleWordWrap", undefined, settings.wordWrap),
      );
    menus.push({ label: "View", title: "View (Alt+V)", panelWidth: 150, accelerator: "v", items: views });
  }
  return menus;
}

const DOCX_MENUS: MenuSpec[] = [
  {
    label: "File",
    title: "File (Alt+F)",
    panelWidth: 176,
    accelerator: "f",
    items: [
      item("Save", "save", "Ctrl+S"),
      item("Save As…", "saveAs", "Ctrl+Shift+S"),
      item("Page setup…", "pageSetup"),
      item("Print", "print", "Ctrl+P"),
    ],
  },
  {
    label: "Format",
    title: "Format (Alt+O)",
    panelWidth: 158,
    accelerator: "o",
    items: [
      item("Bold", { format: "bold" }, "Ctrl+B"),
      item("Italic", { format: "italic" }, "Ctrl+I"),
      item("Underline", { format: "underline" }, "Ctrl+U"),
      item("Strikethrough", { format: "strikethrough" }),
      item("Superscript", { format: "superscript" }),
      item("Subscript", { format: "subscript" }),
      item("Clear formatting", { format: "clearFormatting" }),
    ],
  },
  {
    label: "Insert",
    title: "Insert (Alt+N)",
    panelWidth: 170,
    accelerator: "n",
    items: [
      item("Table (3 × 3)", { insert: "table" }),
      item("Image…", { insert: "image" }),
      item("Link…", { format: "insertLink" }),
      item("Page break", { insert: "pageBreak" }),
      item("Table of contents", { insert: "toc" }),
    ],
  },
];

/**
 * The title bar's menus for a document: a Word document whose pane has registered its menu gets the
 * Word menus, a live web page none, everything else (a Word document still loading included) the
 * text menus. Features a document lacks are left out, never shown disabled.
 */
export function documentMenus(
  doc: OpenDocument,
  view: ViewMode,
  settings: MenuSettings,
  hasDocxMenu: boolean,
): MenuSpec[] {
  if (doc.format === "web") return [];
  if (doc.format === "docx" && hasDocxMenu) return DOCX_MENUS;
  return textMenus(doc, view, settings);
}

export type StatusBarParts = {
  copy: boolean;
  unsaved: boolean;
  /** The autosave switch and "save". */
  save: boolean;
  paint: boolean;
};

/** What the status bar shows on its right (and its "copy" on the left); "close" is always there. */
export function statusBarParts(
  format: string,
  dirty: boolean,
  hasDocxMenu: boolean,
  canPaint: boolean,
): StatusBarParts {
  const saveable =
    format === "docx" ? hasDocxMenu : format === "image" ? dirty : capabilitiesFor(format).canEdit;
  return {
    copy: format === "md" || format === "mdx",
    unsaved: dirty,
    save: saveable,
    paint: format === "image" && canPaint,
  };
}
