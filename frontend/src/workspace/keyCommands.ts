// The workspace's window-wide keyboard commands as one ordered table: a key press and the state of
// the workspace give at most one action. The first row that matches takes the press away from the
// browser, even when its action has nothing to act on (Ctrl+S on a PDF must not save the page).

import type { DocumentFormat } from "../paths";

export type KeyPress = {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
};

export type KeyState = {
  mac: boolean;
  /** The press happened inside an input, text area, select, editable element or source editor. */
  inEditable: boolean;
  /** The active document's format; null when no document is active. */
  activeFormat: DocumentFormat | null;
  /** The active format can be edited (and so saved). */
  activeEditable: boolean;
  /** The active format can be saved under a new name. */
  activeCanSaveAs: boolean;
  findOpen: boolean;
  /** Whether the find bar can open: the viewer's answer, else whether it offered a search provider. */
  canFind: boolean;
  /** The active search provider offers replace. */
  canReplace: boolean;
};

export type KeyAction =
  | { kind: "none" }
  | { kind: "reload" }
  | { kind: "htmlReload" }
  | { kind: "webReload" }
  | { kind: "htmlToggleSource" }
  | { kind: "devtools" }
  | { kind: "findStep"; dir: -1 | 1 }
  | { kind: "openFind" }
  | { kind: "openReplace" }
  | { kind: "toggleWordWrap" }
  | { kind: "showHelp" }
  | { kind: "openFromClipboard" }
  | { kind: "cycleTab"; step: -1 | 1 }
  | { kind: "reopenClosed" }
  | { kind: "jumpToTab"; index: number }
  | { kind: "toggleSidebar" }
  | { kind: "newDocument" }
  | { kind: "openDialog" }
  | { kind: "togglePalette" }
  | { kind: "toggleDistractionFree" }
  | { kind: "resetZoom" }
  | { kind: "close" }
  | { kind: "print" }
  | { kind: "docxPrint" }
  | { kind: "saveAs" }
  | { kind: "docxSave" }
  | { kind: "htmlSave" }
  | { kind: "save" };

const act = <K extends KeyAction["kind"]>(kind: K, extra?: Omit<Extract<KeyAction, { kind: K }>, "kind">) =>
  ({ kind, ...extra }) as Extract<KeyAction, { kind: K }>;

const NONE: KeyAction = { kind: "none" };

/**
 * The key a press names, letters in lower case. A real press does not always name its key: with Shift
 * held, Tab arrives as "Unidentified" (the desktop reports a different key for Shift+Tab), so where
 * `key` is not a character the physical key in `code` stands in ("KeyT" is "t", "Digit1" is "1").
 */
export function pressedKey(e: Pick<KeyPress, "key" | "code">): string {
  if (e.key.length === 1) return e.key.toLowerCase();
  const letterOrDigit = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(e.code);
  if (letterOrDigit) return (letterOrDigit[1] ?? letterOrDigit[2]).toLowerCase();
  return e.code || e.key;
}

/** The action of a key press, or null when the workspace leaves it to the browser and the page. */
export function resolveKeyCommand(e: KeyPress, s: KeyState): KeyAction | null {
  const ctrl = s.mac ? e.metaKey || e.ctrlKey : e.ctrlKey;
  const plain = !ctrl && !e.altKey && !e.shiftKey && !e.metaKey;
  const key = pressedKey(e);

  if ((key === "F5" && plain) || (ctrl && !e.altKey && key === "r")) {
    if (s.activeFormat === "html") return act("htmlReload");
    if (s.activeFormat === "web") return act("webReload");
    return s.activeFormat ? act("reload") : NONE;
  }
  if (key === "F12" && plain) return s.activeFormat === "html" ? act("htmlToggleSource") : act("devtools");
  if (ctrl && (e.altKey || e.shiftKey) && e.code === "KeyI") return act("devtools");
  if (key === "F3" && !ctrl && !e.altKey) {
    if (s.findOpen) return act("findStep", { dir: e.shiftKey ? -1 : 1 });
    return s.canFind ? act("openFind") : NONE;
  }
  if (!ctrl) {
    if (e.altKey && key === "z" && !s.inEditable) return act("toggleWordWrap");
    if (key === "?" && !e.altKey && !s.inEditable) return act("showHelp");
    return null;
  }

  if (key === "v" && !e.altKey && !s.inEditable) return act("openFromClipboard");
  if (key === "Tab") return act("cycleTab", { step: e.shiftKey ? -1 : 1 });
  if (key === "t" && e.shiftKey) return act("reopenClosed");
  if (/^[1-9]$/.test(key) && !e.shiftKey && !e.altKey) return act("jumpToTab", { index: Number(key) - 1 });
  if (key === "e" && !e.shiftKey && !e.altKey) return act("toggleSidebar");
  if (key === "n") return act("newDocument");
  if (key === "o") return act("openDialog");
  if (key === "p" && e.shiftKey) return act("togglePalette");
  if (key === "f" && e.shiftKey) return act("toggleDistractionFree");

  const documentKey =
    key === "0" || key === "f" || key === "g" || key === "h" || key === "w" || key === "p" || key === "s";
  if (!documentKey) return null;
  if (!s.activeFormat) return NONE;
  switch (key) {
    case "0":
      // A PDF's own Ctrl+0 fits its pages to the width.
      return s.activeFormat === "pdf" ? null : act("resetZoom");
    case "f":
    case "g":
      return s.canFind ? act("openFind") : NONE;
    case "h":
      return s.canReplace ? act("openReplace") : null;
    case "w":
      return act("close");
    case "p":
      return s.activeFormat === "docx" ? act("docxPrint") : act("print");
    case "s":
      if (e.shiftKey) return s.activeCanSaveAs ? act("saveAs") : NONE;
      if (s.activeFormat === "docx") return act("docxSave");
      if (s.activeFormat === "html") return act("htmlSave");
      return s.activeEditable ? act("save") : NONE;
  }
  return null;
}

/** The tab index that `step` from the active one reaches, wrapping; null with fewer than two tabs. */
export function cycledTabIndex(activeIndex: number, step: number, count: number): number | null {
  if (count < 2) return null;
  const from = activeIndex < 0 ? 0 : activeIndex;
  return (((from + step) % count) + count) % count;
}

/** The tab that Ctrl+1..9 picks: index 8 is the last tab; an index beyond the tabs picks none. */
export function jumpTabIndex(index: number, count: number): number | null {
  if (count === 0) return null;
  if (index >= 8) return count - 1;
  return index < count ? index : null;
}
