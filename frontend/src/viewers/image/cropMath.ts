// Crop rectangles in whole pixels of the natural image, and their percentage form for the crop tool.

import type { CropRect } from "./imageEdit";
import type { Size } from "./viewMath";

/** The share of each side a new crop starts with. */
export const DEFAULT_CROP_SHARE = 0.82;

export const CROP_ASPECTS = [
  { id: "free", label: "free", ratio: null },
  { id: "1:1", label: "1:1", ratio: 1 },
  { id: "4:3", label: "4:3", ratio: 4 / 3 },
  { id: "3:2", label: "3:2", ratio: 3 / 2 },
  { id: "16:9", label: "16:9", ratio: 16 / 9 },
  { id: "9:16", label: "9:16", ratio: 9 / 16 },
] as const;

export type CropAspectId = (typeof CROP_ASPECTS)[number]["id"];

export function aspectRatio(id: string): number | null {
  return CROP_ASPECTS.find((a) => a.id === id)?.ratio ?? null;
}

function whole(value: number, fallback: number): number {
  return Number.isFinite(value) ? Math.round(value) : fallback;
}

/** The rectangle in whole pixels, at least 1 by 1, inside the image. */
export function normalizeCrop(rect: CropRect, image: Size): CropRect {
  const width = Math.min(image.width, Math.max(1, whole(rect.width, image.width)));
  const height = Math.min(image.height, Math.max(1, whole(rect.height, image.height)));
  const x = Math.min(image.width - width, Math.max(0, whole(rect.x, 0)));
  const y = Math.min(image.height - height, Math.max(0, whole(rect.y, 0)));
  return { x, y, width, height };
}

/** A centred crop of 82% of each side, of the ratio given (width / height) when there is one. */
export function defaultCrop(image: Size, ratio: number | null): CropRect {
  const maxH = DEFAULT_CROP_SHARE * image.height;
  let width = DEFAULT_CROP_SHARE * image.width;
  let height = ratio ? width / ratio : maxH;
  if (height > maxH) {
    height = maxH;
    if (ratio) width = height * ratio;
  }
  return normalizeCrop(
    { x: (image.width - width) / 2, y: (image.height - height) / 2, width, height },
    image,
  );
}

export type PercentRect = { unit: "%"; x: number; y: number; width: number; height: number };

export function cropToPercent(rect: CropRect, image: Size): PercentRect {
  const w = image.width || 1;
  const h = image.height || 1;
  return {
    unit: "%",
    x: (rect.x / w) * 100,
    y: (rect.y / h) * 100,
    width: (rect.width / w) * 100,
    height: (rect.height / h) * 100,
  };
}

export function percentToCrop(p: { x: number; y: number; width: number; height: number }, image: Size) {
  return normalizeCrop(
    {
      x: (p.x / 100) * image.width,
      y: (p.y / 100) * image.height,
      width: (p.width / 100) * image.width,
      height: (p.height / 100) * image.height,
    },
    image,
  );
}
