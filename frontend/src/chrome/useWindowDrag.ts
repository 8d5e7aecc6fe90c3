import { useCallback, useRef, type MouseEvent } from "react";
import { startWindowDrag, toggleMaximizeWindow } from "../hostBridge";
import { isDragTarget, passedDragThreshold } from "./windowDrag";

/** Mouse handlers that make an element the window's drag region. */
export function useWindowDrag() {
  const press = useRef<{ x: number; y: number } | null>(null);
  const onMouseDown = useCallback((e: MouseEvent) => {
    press.current = e.button === 0 && isDragTarget(e.target) ? { x: e.screenX, y: e.screenY } : null;
  }, []);
  const onMouseMove = useCallback((e: MouseEvent) => {
    const start = press.current;
    if (!start) return;
    if ((e.buttons & 1) === 0) {
      press.current = null;
      return;
    }
    if (!passedDragThreshold(start, { x: e.screenX, y: e.screenY })) return;
    press.current = null;
    void startWindowDrag();
  }, []);
  const onMouseUp = useCallback(() => {
    press.current = null;
  }, []);
  const onDoubleClick = useCallback((e: MouseEvent) => {
    if (e.button === 0 && isDragTarget(e.target)) void toggleMaximizeWindow();
  }, []);
  return { onMouseDown, onMouseMove, onMouseUp, onDoubleClick };
}
