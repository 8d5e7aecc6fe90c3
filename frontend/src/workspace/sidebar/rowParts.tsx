// What the rows of both forms of the sidebar share: their drag look, their pointer handlers and the
// sidebar's glyphs.

import {
  useEffect,
  type MouseEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { useEditSnapshot, type GetEditSnapshot, type SubscribeEdits } from "../../chrome/useEditSnapshot";
import type { OpenDocument } from "../../hostBridge";
import type { DragPicture, DropPosition } from "./sidebarLogic";

export type Popup = "new" | "recent" | "appearance" | null;
export type TabMenuAt = { path: string; x: number; y: number };
export type RowDrag = (DragPicture & { fromPath: string }) | null;

/** How a row looks in the current drag: the one dragged, the one dropped on (and where), or neither. */
export type RowDragLook = "dragging" | DropPosition | null;

export function rowDragLook(drag: RowDrag, path: string): RowDragLook {
  if (!drag?.dragging) return null;
  if (drag.fromPath === path) return "dragging";
  return drag.toPath === path ? drag.position : null;
}

/**
 * Keeps the active row on screen: a tab made active (opened among many, reached by Ctrl+Tab or a
 * search) scrolls its row into the sidebar's view, as little as needed.
 */
export function useActiveRowInView(row: RefObject<HTMLElement | null>, active: boolean): void {
  useEffect(() => {
    if (active) row.current?.scrollIntoView?.({ block: "nearest" });
  }, [row, active]);
}

/** What a row hands back to the sidebar; one stable record for every row. */
export type RowHandlers = {
  onActivate(path: string): void;
  onClose(path: string): void;
  onTogglePin(path: string): void;
  onContextMenu(path: string, e: MouseEvent): void;
  onPointerDown(path: string, e: ReactPointerEvent): void;
  /** Whether this click ends a drag (and is then swallowed). */
  swallowsClick(path: string): boolean;
};

function glyph(strokeWidth: number, shapes: ReactNode) {
  return (
    <svg
      width="14"
      height="14"
      viewBox="0 0 14 14"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
    >
      {shapes}
    </svg>
  );
}

export const SidebarGlyph = {
  collapse: glyph(
    1.4,
    <>
      <rect x="1.5" y="2" width="11" height="10" rx="2" />
      <path d="M5.5 2v10M9.5 5.2 7.8 7l1.7 1.8" />
    </>,
  ),
  search: glyph(
    1.4,
    <>
      <circle cx="6" cy="6" r="4" />
      <path d="m9 9 3.5 3.5" />
    </>,
  ),
  plus: glyph(
    1.4,
    <>
      <path d="M7 2.5v9M2.5 7h9" />
    </>,
  ),
  recent: glyph(
    1.4,
    <>
      <circle cx="7" cy="7" r="5" />
      <path d="M7 4.2V7l2 1.4" />
    </>,
  ),
  settings: glyph(
    1.3,
    <>
      <circle cx="7" cy="7" r="2" />
      <path d="M7 1.5v1.6M7 10.9v1.6M1.5 7h1.6M10.9 7h1.6M3.1 3.1l1.1 1.1M9.8 9.8l1.1 1.1M3.1 10.9l1.1-1.1M9.8 4.2l1.1-1.1" />
    </>,
  ),
  appearance: glyph(
    1.4,
    <>
      <circle cx="7" cy="7" r="5" />
      <path d="M7 2a5 5 0 0 0 0 10z" fill="currentColor" />
    </>,
  ),
  expand: glyph(
    1.4,
    <>
      <rect x="1.5" y="2" width="11" height="10" rx="2" />
      <path d="M5.5 2v10M7.8 5.2 9.5 7 7.8 8.8" />
    </>,
  ),
};

/** The attributes every row carries for its drag state. */
export function dragAttributes(look: RowDragLook) {
  return {
    "data-ql-tab-dragging": look === "dragging" ? "" : undefined,
    "data-ql-tab-drop-target": look === "before" || look === "after" ? "" : undefined,
    "data-ql-tab-drop-position": look === "before" || look === "after" ? look : undefined,
  };
}

/** Click, middle-click, right-click and press on a row, the same in both forms. */
export function rowPointerProps(path: string, handlers: RowHandlers) {
  return {
    onClick: (e: MouseEvent) => {
      if ((e.target as Element).closest?.("[data-ql-tab-action]")) return;
      if (handlers.swallowsClick(path)) return;
      handlers.onActivate(path);
    },
    onAuxClick: (e: MouseEvent) => {
      if (e.button === 1) handlers.onClose(path);
    },
    onContextMenu: (e: MouseEvent) => handlers.onContextMenu(path, e),
    onPointerDown: (e: ReactPointerEvent) => handlers.onPointerDown(path, e),
  };
}

/** What a row of either form is drawn from. */
export type RowProps = {
  doc: OpenDocument;
  active: boolean;
  look: RowDragLook;
  titleFor(doc: OpenDocument): string;
  isDirty?(doc: OpenDocument): boolean;
  /** Only compared: a new value makes the row read its unsaved state again. */
  dirtyState?: unknown;
  subscribeEdits?: SubscribeEdits;
  getEditSnapshot?: GetEditSnapshot;
  handlers: RowHandlers;
};

/** A row's title and unsaved mark; the row renders again on its own document's edits only. */
export function useRowText({ doc, titleFor, isDirty, subscribeEdits, getEditSnapshot }: RowProps) {
  useEditSnapshot(subscribeEdits, getEditSnapshot, doc.path, true);
  return { title: titleFor(doc), dirty: isDirty ? isDirty(doc) : false };
}
