// The sidebar's decisions as pure functions: its stored width and choice, the order and filter of its
// rows, the items of a tab's menu, when a press on a row becomes a drag and where it drops, and how
// the rail's floating close button follows the pointer.

import { isLocalDocument } from "../../chrome/docPaths";
import type { OpenDocument } from "../../hostBridge";

export const SIDEBAR_DEFAULT_WIDTH = 256;
export const SIDEBAR_MIN_WIDTH = 224;
export const SIDEBAR_MAX_WIDTH = 420;
/** Dragging the edge to this width or less collapses the sidebar. */
export const SIDEBAR_COLLAPSE_AT = 80;
/** A press must travel further than this (straight-line) before it becomes a drag. */
export const ROW_DRAG_START_PX = 8;
export const NARROW_WINDOW_PX = 640;
/** More open documents than this bring the filter field. */
export const FILTER_FROM_COUNT = 5;
export const RECENT_MENU_LIMIT = 12;

export function clampWidth(width: number): number {
  return Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, width));
}

/** The width kept under the sidebar's width key: a finite number clamped into range, else the default. */
export function storedWidth(raw: string | null): number {
  if (raw === null || raw.trim() === "") return SIDEBAR_DEFAULT_WIDTH;
  const n = Number(raw);
  return Number.isFinite(n) ? clampWidth(n) : SIDEBAR_DEFAULT_WIDTH;
}

/** The user's stored choice: expanded unless it says "0". */
export function storedOpen(raw: string | null): boolean {
  return raw !== "0";
}

/**
 * Whether the window is narrow enough to force the rail. A width of zero is a window not yet shown
 * (the host reveals it after the page has drawn), which says nothing about the width it will have.
 */
export function isNarrowWindow(width: number): boolean {
  return width > 0 && width <= NARROW_WINDOW_PX;
}

export function sidebarCollapsed(open: boolean, narrow: boolean): boolean {
  return !open || narrow;
}

/** One step of a resize gesture: collapse, or the clamped width to apply. */
export function resizeStep(startWidth: number, startX: number, x: number): number | "collapse" {
  const width = startWidth + (x - startX);
  return width <= SIDEBAR_COLLAPSE_AT ? "collapse" : clampWidth(width);
}

/** How far one arrow key moves the edge, and with Shift held. */
export const RESIZE_KEY_STEP_PX = 16;
export const RESIZE_KEY_BIG_STEP_PX = 64;

/**
 * The width a key on the focused edge sets: the arrows move it by a step (larger with Shift), Home
 * and End go to the narrowest and the widest; any other key, none. The keys never collapse the
 * sidebar: its own button and Ctrl+E do that.
 */
export function keyResizeWidth(width: number, key: string, shift: boolean): number | null {
  const step = shift ? RESIZE_KEY_BIG_STEP_PX : RESIZE_KEY_STEP_PX;
  switch (key) {
    case "ArrowLeft":
    case "ArrowDown":
      return clampWidth(width - step);
    case "ArrowRight":
    case "ArrowUp":
      return clampWidth(width + step);
    case "Home":
      return SIDEBAR_MIN_WIDTH;
    case "End":
      return SIDEBAR_MAX_WIDTH;
    default:
      return null;
  }
}

/** The order the sidebar shows the tabs in, which the tab keys follow: pinned first, each group in tab order. */
export function shownTabOrder<T extends { path: string }>(
  docs: readonly T[],
  pinned: ReadonlySet<string>,
): T[] {
  return [...docs.filter((d) => pinned.has(d.path)), ...docs.filter((d) => !pinned.has(d.path))];
}

/** Pinned documents first, each group in tab order; a filter keeps rows whose title or path holds it. */
export function sidebarRows(
  docs: readonly OpenDocument[],
  pinned: ReadonlySet<string>,
  filter: string,
  titleFor: (doc: OpenDocument) => string,
): OpenDocument[] {
  const ordered = shownTabOrder(docs, pinned);
  const needle = filter.trim().toLowerCase();
  if (!needle) return ordered;
  return ordered.filter(
    (d) => titleFor(d).toLowerCase().includes(needle) || d.path.toLowerCase().includes(needle),
  );
}

// ---- the tab menu

export type TabMenuAction =
  | "open"
  | "close"
  | "closeAll"
  | "togglePin"
  | "copyPath"
  | "copyRelativePath"
  | "copyFileName"
  | "copyFolderPath"
  | "copyBreadcrumbs"
  | "reveal";

export type TabMenuEntry = { action: TabMenuAction; label: string } | "separator";

/** The items of a tab's menu: files on disk get pinning, the path copies and reveal; others only their own copy. */
export function tabMenuEntries(doc: OpenDocument, pinned: boolean): TabMenuEntry[] {
  const local = isLocalDocument(doc);
  const entries: TabMenuEntry[] = [
    { action: "open", label: "Open" },
    { action: "close", label: "Close" },
    { action: "closeAll", label: "Close all" },
  ];
  if (local) entries.push({ action: "togglePin", label: pinned ? "Unpin" : "Pin" });
  entries.push("separator", { action: "copyPath", label: doc.format === "web" ? "Copy URL" : "Copy Path" });
  if (!local) return entries;
  entries.push(
    { action: "copyRelativePath", label: "Copy Relative Path" },
    { action: "copyFileName", label: "Copy File Name" },
    { action: "copyFolderPath", label: "Copy Folder Path" },
    { action: "copyBreadcrumbs", label: "Copy Breadcrumbs Path" },
    "separator",
    { action: "reveal", label: "Reveal in File Explorer" },
  );
  return entries;
}

/** What "Reveal in File Explorer" says when the desktop has no program that shows the file or its folder. */
export function revealFailedText(name: string, reason: string): string {
  const why = reason.trim() ? ` (${reason.trim().replace(/\.$/, "")})` : "";
  return `No file manager on this desktop could show “${name}”${why}.`;
}

// ---- reordering by drag

export type DropPosition = "before" | "after";
export type RowPress = { fromPath: string; x: number; y: number };
/** The row under the pointer: its path and its vertical extent. */
export type RowUnder = { path: string; top: number; height: number };
export type DragPicture = { dragging: boolean; toPath: string | null; position: DropPosition };

/** Where a pressed row would go with the pointer at (x, y). */
export function dragPicture(
  press: RowPress,
  x: number,
  y: number,
  under: RowUnder | null,
  pinned: ReadonlySet<string>,
): DragPicture {
  const dragging = Math.hypot(x - press.x, y - press.y) > ROW_DRAG_START_PX;
  if (!dragging || !under || under.path === press.fromPath)
    return { dragging, toPath: null, position: "before" };
  if (pinned.has(under.path) !== pinned.has(press.fromPath))
    return { dragging, toPath: null, position: "before" };
  return { dragging, toPath: under.path, position: y > under.top + under.height / 2 ? "after" : "before" };
}

export type DragOutcome = {
  reorder: { fromPath: string; toPath: string; position: DropPosition } | null;
  /** The click the browser sends after this release is the end of a drag, not a click on the row. */
  swallowClick: boolean;
};

/** What the end of a press does: a release with a target reorders; a cancel or a plain click never does. */
export function dragOutcome(press: RowPress, picture: DragPicture | null, cancelled: boolean): DragOutcome {
  if (!picture?.dragging) return { reorder: null, swallowClick: false };
  if (cancelled || !picture.toPath) return { reorder: null, swallowClick: !cancelled };
  return {
    reorder: { fromPath: press.fromPath, toPath: picture.toPath, position: picture.position },
    swallowClick: true,
  };
}

// ---- the rail's floating close button

export const RAIL_WIDTH = 40;
export const RAIL_ROW_HEIGHT = 32;
export const CLOSE_HIDE_DELAY_MS = 60;

export type Rect = { left: number; top: number; right: number; bottom: number };

export type FloatingClose = {
  path: string;
  railRight: number;
  rowTop: number;
  rowBottom: number;
  /** The row's top relative to the rail. */
  top: number;
  zoneLeft: number;
  zoneWidth: number;
  zoneHeight: number;
};

export function floatingCloseFor(path: string, row: Rect, rail: Rect): FloatingClose {
  return {
    path,
    railRight: rail.right,
    rowTop: row.top,
    rowBottom: row.bottom,
    top: row.top - rail.top,
    zoneLeft: rail.left + 16,
    zoneWidth: 58,
    zoneHeight: Math.max(48, row.bottom - row.top + 16),
  };
}

export function sameFloatingClose(a: FloatingClose | null, b: FloatingClose): boolean {
  return (
    !!a &&
    a.path === b.path &&
    a.rowTop === b.rowTop &&
    a.zoneLeft === b.zoneLeft &&
    a.zoneHeight === b.zoneHeight
  );
}

export type RailMove =
  | { kind: "hide-now"; reason: "geometry-missing" }
  | { kind: "keep" }
  | { kind: "show"; path: string }
  | { kind: "hide-soon" };

/**
 * What a pointer movement does to a shown close button: the row and the bridge towards the button
 * keep it; another row of the rail (up to 2 pixels past its edge) takes it; anywhere else lets it go.
 */
export function railPointerMove(
  x: number,
  y: number,
  shownRow: Rect | null,
  rail: Rect | null,
  rowPathUnder: string | null,
): RailMove {
  if (!shownRow || !rail) return { kind: "hide-now", reason: "geometry-missing" };
  const inRow = x >= shownRow.left && x <= shownRow.right && y >= shownRow.top && y <= shownRow.bottom;
  const inBridge =
    x >= rail.left + 14 && x <= rail.left + 62 && y >= shownRow.top - 6 && y <= shownRow.bottom + 6;
  if (inRow || inBridge) return { kind: "keep" };
  if (rowPathUnder !== null && x <= rail.right + 2) return { kind: "show", path: rowPathUnder };
  return { kind: "hide-soon" };
}

/** The text logged with each show or hide decision. */
export function closeDecisionDetail(
  reason: string,
  path: string | null,
  activePath: string | null,
  tabs: number,
  top?: number,
): string {
  const base = `reason=${reason}; path=${path ?? "none"}; active=${activePath ?? "none"}; tabs=${tabs}`;
  return top === undefined ? base : `${base}; top=${Math.round(top)}`;
}
