// Paging through the other images of the folder: the list from the host, where the document stands in
// it, and the sideways wheel (a trackpad swipe) that moves one image per swipe.

import { useEffect, useState } from "react";
import { listSiblingImages } from "../../hostBridge";

export const WHEEL_PAGE_THRESHOLD = 60;
export const WHEEL_PAGE_PAUSE_MS = 320;

export type WheelPaging = { sum: number; pausedUntil: number };
export const IDLE_PAGING: WheelPaging = { sum: 0, pausedUntil: 0 };

/**
 * One sideways wheel event that paging has taken: during the pause after a page it is swallowed;
 * otherwise the deltas add up until they reach the threshold, which pages once (positive: next).
 */
export function pageByWheel(
  state: WheelPaging,
  delta: number,
  now: number,
): { state: WheelPaging; step: -1 | 0 | 1 } {
  if (now < state.pausedUntil) return { state, step: 0 };
  const sum = state.sum + delta;
  if (Math.abs(sum) < WHEEL_PAGE_THRESHOLD)
    return { state: { sum, pausedUntil: state.pausedUntil }, step: 0 };
  return { state: { sum: 0, pausedUntil: now + WHEEL_PAGE_PAUSE_MS }, step: sum > 0 ? 1 : -1 };
}

/** The sideways part of a wheel event, or 0 when it is mainly vertical (Shift turns vertical sideways). */
export function horizontalDelta(e: { deltaX: number; deltaY: number; shiftKey: boolean }): number {
  if (Math.abs(e.deltaX) > Math.abs(e.deltaY) && e.deltaX !== 0) return e.deltaX;
  if (e.shiftKey && e.deltaY !== 0) return e.deltaY;
  return 0;
}

export type SiblingState = {
  list: string[];
  /** The document's place in the list, or -1. */
  index: number;
};

/** The neighbour `step` away, or null at the ends and when the document is not in the list. */
export function neighbour(s: SiblingState, step: number): string | null {
  if (s.index < 0) return null;
  return s.list[s.index + step] ?? null;
}

/** Whether a key press may page: not typed into a field and not taken already. */
export function keyMayPage(e: KeyboardEvent): boolean {
  if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey) return false;
  const t = e.target as HTMLElement | null;
  if (!t || typeof t.closest !== "function") return true;
  return !t.closest("input, textarea, select, [contenteditable=''], [contenteditable='true']");
}

/** The folder's images around a document; empty (paging off) without a listing or when it fails. */
export function useSiblingImages(path: string, enabled: boolean): SiblingState {
  const [list, setList] = useState<{ path: string; items: string[] }>({ path: "", items: [] });
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    listSiblingImages(path).then(
      (items) => live && setList({ path, items }),
      () => live && setList({ path, items: [] }),
    );
    return () => {
      live = false;
    };
  }, [path, enabled]);
  const items = enabled && list.path === path ? list.items : [];
  return { list: items, index: items.indexOf(path) };
}
