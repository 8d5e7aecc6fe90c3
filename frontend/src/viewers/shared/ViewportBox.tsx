// A preview at a chosen width: the full area for desktop, else a centred box of the viewport's width
// (never wider than the area) on a dimmed ground.

import type { ReactNode } from "react";
import { viewportWidth, type PreviewViewport } from "./previewViewport";

// The app's palette names no black, so the dimmed ground is written out.
const DIMMED = { background: "rgba(0, 0, 0, 0.3)" } as const;

export function ViewportBox({ viewport, children }: { viewport: PreviewViewport; children: ReactNode }) {
  const width = viewportWidth(viewport);
  if (width === null)
    return (
      <div className="relative h-full w-full" data-ql-viewport="desktop">
        {children}
      </div>
    );
  return (
    <div className="flex h-full w-full justify-center" style={DIMMED} data-ql-viewport={viewport}>
      <div className="relative h-full shadow-lg" style={{ width: `min(${width}px, 100%)` }}>
        {children}
      </div>
    </div>
  );
}
