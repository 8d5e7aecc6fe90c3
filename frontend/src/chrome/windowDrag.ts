// Moving and resizing the frameless window from the page. A move starts once the pointer has
// travelled a few pixels with the button held, so a plain click or a double-click (which toggles
// maximised) never hands the pointer to the window manager.

import type { WindowEdge } from "../hostBridge";

export const DRAG_THRESHOLD_PX = 3;

const NO_DRAG =
  "button, a, input, select, textarea, [role='button'], [role='menuitem'], [role='switch'], [data-ql-no-drag]";

/** Whether a press on this element may move the window (controls inside the title bar keep their presses). */
export function isDragTarget(target: EventTarget | null): boolean {
  const el = target as Element | null;
  if (!el || typeof el.closest !== "function") return false;
  return el.closest(NO_DRAG) === null;
}

/** Whether the pointer has moved far enough from the press to start a move. */
export function passedDragThreshold(start: { x: number; y: number }, now: { x: number; y: number }): boolean {
  return Math.abs(now.x - start.x) >= DRAG_THRESHOLD_PX || Math.abs(now.y - start.y) >= DRAG_THRESHOLD_PX;
}

export type EdgeZone = { edge: WindowEdge; cursor: string; style: Record<string, number | string> };

const EDGE = 5;
const CORNER = 12;

/** The thin zones along the window's border from which it is resized. */
export const EDGE_ZONES: readonly EdgeZone[] = [
  { edge: "n", cursor: "ns-resize", style: { top: 0, left: CORNER, right: CORNER, height: EDGE } },
  { edge: "s", cursor: "ns-resize", style: { bottom: 0, left: CORNER, right: CORNER, height: EDGE } },
  { edge: "w", cursor: "ew-resize", style: { left: 0, top: CORNER, bottom: CORNER, width: EDGE } },
  { edge: "e", cursor: "ew-resize", style: { right: 0, top: CORNER, bottom: CORNER, width: EDGE } },
  { edge: "nw", cursor: "nwse-resize", style: { top: 0, left: 0, width: CORNER, height: CORNER } },
  { edge: "se", cursor: "nwse-resize", style: { bottom: 0, right: 0, width: CORNER, height: CORNER } },
  { edge: "ne", cursor: "nesw-resize", style: { top: 0, right: 0, width: CORNER, height: CORNER } },
  { edge: "sw", cursor: "nesw-resize", style: { bottom: 0, left: 0, width: CORNER, height: CORNER } },
];
