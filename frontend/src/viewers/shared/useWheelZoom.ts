// Ctrl or Cmd with the wheel zooms a viewer's pages: the wheel is the viewer's then (the page itself
// never zooms), and each notch steps the zoom in or out.

import { useEffect, useRef, type RefObject } from "react";

/** `onStep` gets 1 for a notch away from the user (zoom in) and -1 towards them, as of the latest render. */
export function useWheelZoom(scroller: RefObject<HTMLElement | null>, onStep: (direction: 1 | -1) => void) {
  const latest = useRef(onStep);
  useEffect(() => {
    latest.current = onStep;
  });
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      e.preventDefault();
      e.stopPropagation();
      if (e.deltaY !== 0) latest.current(e.deltaY < 0 ? 1 : -1);
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [scroller]);
}
