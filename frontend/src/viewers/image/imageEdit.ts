// The edit of an image, kept as data: nothing touches pixels until the workspace saves or prints it.
// Here are its shape, what counts as "edited", when two edits are the same, and the undo history.

export type ImageAdjustments = {
  /** Percent; 100 leaves the image as it is. */
  brightness: number;
  contrast: number;
  saturation: number;
  /** Degrees. */
  hue: number;
  /** Percent; 0 leaves the image as it is. */
  grayscale: number;
  sepia: number;
  /** Standard deviation in pixels of the natural image. */
  blur: number;
};

export type CropRect = { x: number; y: number; width: number; height: number };

export type TextOverlay = {
  id: string;
  text: string;
  /** An application font id such as "inter", or an installed family name. */
  fontFamily: string;
  /** Centre, as fractions 0..1 of the natural image width and height. */
  x: number;
  y: number;
  /** Pixels, at least 32. */
  width: number;
  /** Font size in pixels, at least 8. */
  size: number;
  color: string;
  bold: boolean;
  angle: number;
};

export type ResizeMode = "original" | "percent" | "width" | "height";
export type ImageResize = { mode: "original" } | { mode: "percent" | "width" | "height"; value: number };

export type ImageEdit = {
  /** Whole pixels of the natural (upright) image, or null for the whole image. */
  crop: CropRect | null;
  /** Degrees, a multiple of 90 in 0..359. */
  rotation: number;
  flipX: boolean;
  flipY: boolean;
  adjustments: ImageAdjustments;
  text: TextOverlay[];
  resize: ImageResize;
};

export const DEFAULT_ADJUSTMENTS: Readonly<ImageAdjustments> = Object.freeze({
  brightness: 100,
  contrast: 100,
  saturation: 100,
  hue: 0,
  grayscale: 0,
  sepia: 0,
  blur: 0,
});

export const ADJUSTMENT_KEYS = [
  "brightness",
  "contrast",
  "saturation",
  "hue",
  "grayscale",
  "sepia",
  "blur",
] as const satisfies readonly (keyof ImageAdjustments)[];

/** The largest number of pixels an export may have, and so the largest source that can be edited. */
export const MAX_EXPORT_PIXELS = 50_000_000;

export function freshEdit(): ImageEdit {
  return {
    crop: null,
    rotation: 0,
    flipX: false,
    flipY: false,
    adjustments: { ...DEFAULT_ADJUSTMENTS },
    text: [],
    resize: { mode: "original" },
  };
}

/** Any angle in degrees as the equivalent one in 0..359. */
export function normalizeRotation(degrees: number): number {
  if (!Number.isFinite(degrees)) return 0;
  return ((Math.round(degrees) % 360) + 360) % 360;
}

export function adjustmentsAreDefault(a: ImageAdjustments): boolean {
  return ADJUSTMENT_KEYS.every((k) => a[k] === DEFAULT_ADJUSTMENTS[k]);
}

/** Whether the edit changes the picture; the export size alone does not count. */
export function isEdited(edit: ImageEdit): boolean {
  return (
    edit.crop !== null ||
    normalizeRotation(edit.rotation) !== 0 ||
    edit.flipX ||
    edit.flipY ||
    !adjustmentsAreDefault(edit.adjustments) ||
    edit.text.some((t) => t.text.trim() !== "")
  );
}

function sameCrop(a: CropRect | null, b: CropRect | null): boolean {
  if (a === null || b === null) return a === b;
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

function sameResize(a: ImageResize, b: ImageResize): boolean {
  if (a.mode === "original" || b.mode === "original") return a.mode === b.mode;
  return a.mode === b.mode && a.value === b.value;
}

const OVERLAY_KEYS = [
  "id",
  "text",
  "fontFamily",
  "x",
  "y",
  "width",
  "size",
  "color",
  "bold",
  "angle",
] as const satisfies readonly (keyof TextOverlay)[];

export function sameOverlay(a: TextOverlay, b: TextOverlay): boolean {
  return OVERLAY_KEYS.every((k) => a[k] === b[k]);
}

export function sameEdit(a: ImageEdit, b: ImageEdit): boolean {
  return (
    sameCrop(a.crop, b.crop) &&
    a.rotation === b.rotation &&
    a.flipX === b.flipX &&
    a.flipY === b.flipY &&
    ADJUSTMENT_KEYS.every((k) => a.adjustments[k] === b.adjustments[k]) &&
    sameResize(a.resize, b.resize) &&
    a.text.length === b.text.length &&
    a.text.every((t, i) => sameOverlay(t, b.text[i]))
  );
}

/** The CSS filter text of the adjustments, in the order the pixel pipeline applies them. */
export function adjustmentFilter(a: ImageAdjustments): string {
  const parts = [
    `brightness(${a.brightness}%)`,
    `contrast(${a.contrast}%)`,
    `saturate(${a.saturation}%)`,
    `hue-rotate(${a.hue}deg)`,
    `grayscale(${a.grayscale}%)`,
    `sepia(${a.sepia}%)`,
  ];
  if (a.blur > 0) parts.push(`blur(${a.blur}px)`);
  return parts.join(" ");
}

// ---- History ----------------------------------------------------------------------------------------

/**
 * `gesture` names the continuous gesture (a slider being dragged) that made the latest edit: further
 * edits of the same gesture join its undo step instead of adding one each.
 */
export type EditHistory = { edit: ImageEdit; undo: ImageEdit[]; redo: ImageEdit[]; gesture?: string };

export function freshHistory(): EditHistory {
  return { edit: freshEdit(), undo: [], redo: [] };
}

/**
 * The history after an edit. An edit that changes nothing answers the same history object, so the
 * caller can tell that no undo step was added and the document did not change.
 */
export function applyEdit(
  h: EditHistory,
  change: (e: ImageEdit) => ImageEdit,
  gesture?: string,
): EditHistory {
  const next = change(h.edit);
  if (sameEdit(next, h.edit)) return h;
  if (gesture !== undefined && h.gesture === gesture) return { edit: next, undo: h.undo, redo: [], gesture };
  return { edit: next, undo: [...h.undo, h.edit], redo: [], gesture };
}

/** Ends the running gesture: the next edit starts an undo step of its own. */
export function endGesture(h: EditHistory): EditHistory {
  return h.gesture === undefined ? h : { edit: h.edit, undo: h.undo, redo: h.redo };
}

export function undoEdit(h: EditHistory): EditHistory {
  const prev = h.undo.at(-1);
  if (!prev) return h;
  return { edit: prev, undo: h.undo.slice(0, -1), redo: [...h.redo, h.edit] };
}

export function redoEdit(h: EditHistory): EditHistory {
  const next = h.redo.at(-1);
  if (!next) return h;
  return { edit: next, undo: [...h.undo, h.edit], redo: h.redo.slice(0, -1) };
}

/** A fresh edit with the current one kept for undo (reset); the same history when it is fresh already. */
export function resetEdits(h: EditHistory): EditHistory {
  return applyEdit(h, freshEdit);
}
