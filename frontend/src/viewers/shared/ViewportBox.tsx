// A preview at a chosen width: the full area for desktop, else a centred box of the viewport's width
// (never wider than the area) on a dimmed ground.

import type { ReactNode } from "react";
import { viewportWidth, type PreviewViewport } from "./previewViewport";

// The app's palette names no black, so the dimmed ground is written out.
const DIMMED = { background: "rgba(0, 0, 0, 0.3)" } as const;

export function ViewportBox({ viewport, children }: { viewport: PreviewViewport; children: ReactNode }) {
  const width = viewportWidth(viewport);
  // One shape at every width: a change of width (the area resized past a step, the source drawer
  // opened or closed) restyles the boxes and keeps the frame inside them, page and all, where a box
  // of another shape would take the frame down and load its page afresh.
  return (
    <div
      className={width === null ? "relative h-full w-full" : "flex h-full w-full justify-center"}
      style={width === null ? undefined : DIMMED}
      data-ql-viewport={viewport}
    >
      <div
        className={width === null ? "relative h-full w-full" : "relative h-full shadow-lg"}
        style={width === null ? undefined : { width: `min(${width}px, 100%)` }}
      >
        {children}
      </div>
    </div>
  );
}
