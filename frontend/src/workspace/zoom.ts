// Zooming the document with Ctrl+wheel: which size a wheel step changes, and by how much.

import type { Settings } from "../settings";

export type ZoomScale = {
  setting: "sourceFontSizePx" | "fontSizePx";
  base: number;
  min: number;
  max: number;
};

export const SOURCE_ZOOM: ZoomScale = { setting: "sourceFontSizePx", base: 12, min: 10, max: 24 };
export const READING_ZOOM: ZoomScale = { setting: "fontSizePx", base: 16, min: 12, max: 28 };
export const ZOOM_BADGE_MS = 900;

/** The scale a Ctrl+wheel over the active document changes; null leaves the wheel to the viewer. */
export function zoomScaleFor(format: string, view: string, overSourceEditor: boolean): ZoomScale | null {
  if ((format === "md" || format === "mdx") && view === "source") return SOURCE_ZOOM;
  if (format === "html") return overSourceEditor ? SOURCE_ZOOM : null;
  if (format === "txt" || format === "md" || format === "mdx") return READING_ZOOM;
  return null;
}

/** +1 for a wheel step up (towards the reader), -1 down, 0 for none. */
export function wheelStep(deltaY: number): -1 | 0 | 1 {
  return deltaY < 0 ? 1 : deltaY > 0 ? -1 : 0;
}

/** The new size after the pending steps, clamped to the scale, and its badge text. */
export function zoomedSize(
  scale: ZoomScale,
  settings: Pick<Settings, "sourceFontSizePx" | "fontSizePx">,
  steps: number,
): { value: number; changed: boolean; badge: string } {
  const current = Number(settings[scale.setting]) || scale.base;
  const value = Math.min(scale.max, Math.max(scale.min, current + steps));
  return { value, changed: value !== current, badge: `${Math.round((value / scale.base) * 100)}%` };
}
