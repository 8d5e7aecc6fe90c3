// What the rows of both forms of the sidebar share: their drag look, their pointer handlers and the
// sidebar's glyphs.

import type { MouseEvent, PointerEvent as ReactPointerEvent } from "react";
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

export const SidebarGlyph = {
  collapse: (
    <svg
      width="14"
      height="14"
      viewBox="0 0 14 14"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.4"
    >
      <rect x="1.5" y="2" width="11" height="10" rx="2" />
      <path d="M5.5 2v10M9.5 5.2 7.8 7l1.7 1.8" />
    </svg>
  ),
  search: (
    <svg
      width="14"
      height="14"
      viewBox="0 0 14 14"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.4"
    >
      <circle cx="6" cy="6" r="4" />
      <path d="m9 9 3.5 3.5" />
    </svg>
  ),
  plus: (
    <svg
      width="14"
      height="14"
      viewBox="0 0 14 14"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.4"
    >
      <path d="M7 2.5v9M2.5 7h9" />
    </svg>
  ),
  recent: (
    <svg
      width="14"
      height="14"
      viewBox="0 0 14 14"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.4"
    >
      <circle cx="7" cy="7" r="5" />
      <path d="M7 4.2V7l2 1.4" />
    </svg>
  ),
  settings: (
    <svg
      width="14"
      height="14"
      viewBox="0 0 14 14"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.3"
    >
      <circle cx="7" cy="7" r="2" />
      <path d="M7 1.5v1.6M7 10.9v1.6M1.5 7h1.6M10.9 7h1.6M3.1 3.1l1.1 1.1M9.8 9.8l1.1 1.1M3.1 10.9l1.1-1.1M9.8 4.2l1.1-1.1" />
    </svg>
  ),
  appearance: (
    <svg
      width="14"
      height="14"
      viewBox="0 0 14 14"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.4"
    >
      <circle cx="7" cy="7" r="5" />
      <path d="M7 2a5 5 0 0 0 0 10z" fill="currentColor" />
    </svg>
  ),
  expand: (
    <svg
      width="14"
      height="14"
      viewBox="0 0 14 14"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.4"
    >
      <rect x="1.5" y="2" width="11" height="10" rx="2" />
      <path d="M5.5 2v10M7.8 5.2 9.5 7 7.8 8.8" />
    </svg>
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
