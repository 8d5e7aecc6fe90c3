// The size an edit is exported at: the source region turned by the rotation, scaled by the resize
// setting, and refused above the pixel cap. Also the rule of the export-size field.

import { MAX_EXPORT_PIXELS, type CropRect, type ImageResize, type ResizeMode } from "./imageEdit";
import { rotatedSize, type Size } from "./viewMath";

export const MIN_RESIZE_FACTOR = 0.01;
export const MAX_RESIZE_FACTOR = 8;

export const RESIZE_LIMITS: Record<
  Exclude<ResizeMode, "original">,
  { min: number; max: number; start: number }
> = {
  percent: { min: 1, max: 800, start: 100 },
  width: { min: 16, max: 32_000, start: 1200 },
  height: { min: 16, max: 32_000, start: 1200 },
};

/** The part of the natural image that is exported: the crop, or all of it; at least 1 by 1. */
export function sourceRegion(image: Size, crop: CropRect | null): CropRect {
  const r = crop ?? { x: 0, y: 0, width: image.width, height: image.height };
  return { x: r.x, y: r.y, width: Math.max(1, r.width), height: Math.max(1, r.height) };
}

/** The factor from the base size (the region turned by the rotation) to the export size. */
export function resizeFactor(base: Size, resize: ImageResize): number {
  let f = 1;
  if (resize.mode === "percent") f = resize.value / 100;
  else if (resize.mode === "width") f = base.width > 0 ? resize.value / base.width : 1;
  else if (resize.mode === "height") f = base.height > 0 ? resize.value / base.height : 1;
  if (!Number.isFinite(f)) f = 1;
  return Math.min(MAX_RESIZE_FACTOR, Math.max(MIN_RESIZE_FACTOR, f));
}

export type ExportPlan = { region: CropRect; base: Size; factor: number; target: Size };

export function exportPlan(
  image: Size,
  crop: CropRect | null,
  rotation: number,
  resize: ImageResize,
): ExportPlan {
  const region = sourceRegion(image, crop);
  const base = rotatedSize({ width: region.width, height: region.height }, rotation);
  const factor = resizeFactor(base, resize);
  const target = {
    width: Math.max(1, Math.round(base.width * factor)),
    height: Math.max(1, Math.round(base.height * factor)),
  };
  return { region, base, factor, target };
}

export function tooLargeMessage(pixels: number): string {
  const count = Number.isFinite(pixels) ? pixels.toLocaleString() : String(pixels);
  return `image export is too large (${count} pixels)`;
}

/** The refusal of a target size, or null when it may be exported. */
export function checkTargetSize(target: Size): string | null {
  const pixels = target.width * target.height;
  if (!Number.isFinite(pixels) || pixels > MAX_EXPORT_PIXELS) return tooLargeMessage(pixels);
  return null;
}

/**
 * The value an export-size entry stands for in a mode, clamped to the mode's range; null for an
 * entry that records nothing (empty, zero, negative or not a number), so a half-typed or cleared
 * field never becomes a tiny export.
 */
export function parseSizeEntry(text: string, mode: Exclude<ResizeMode, "original">): number | null {
  const cleaned = text.replace(/[\s,_]/g, "");
  if (!/^\d*\.?\d+$|^\d+\.$/.test(cleaned)) return null;
  const n = Number(cleaned);
  if (!Number.isFinite(n) || n <= 0) return null;
  const { min, max } = RESIZE_LIMITS[mode];
  const value = mode === "percent" ? Math.round(n * 100) / 100 : Math.round(n);
  return Math.min(max, Math.max(min, value));
}
