// Text layers as Fabric text boxes and back. The stage's overlay and the export build their boxes from
// the same properties, so a saved layer wraps, spaces and outlines its lines exactly as it showed.

import type { TextOverlay } from "./imageEdit";
import { DEFAULT_FONT_ID, fontStackFor } from "./imageFonts";
import type { Size } from "./viewMath";

export const DEFAULT_TEXT_SIZE = 56;
export const MIN_TEXT_SIZE = 8;
export const MAX_TEXT_SIZE = 240;
export const MIN_TEXT_WIDTH = 32;
export const OUTLINE_COLOR = "rgba(0,0,0,0.38)";

export function outlineWidth(size: number): number {
  return Math.max(2, Math.max(MIN_TEXT_SIZE, size) * 0.08);
}

const clamp01 = (v: number) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0.5);

/** The drawing properties of a layer's text box, in pixels of the natural image. */
export function textboxProps(layer: TextOverlay, image: Size) {
  const size = Math.max(MIN_TEXT_SIZE, layer.size);
  return {
    left: layer.x * image.width,
    top: layer.y * image.height,
    originX: "center" as const,
    originY: "center" as const,
    width: Math.max(MIN_TEXT_WIDTH, layer.width),
    fontSize: size,
    fontFamily: fontStackFor(layer.fontFamily),
    fontWeight: layer.bold ? "700" : "400",
    fill: layer.color,
    angle: layer.angle,
    textAlign: "center" as const,
    stroke: OUTLINE_COLOR,
    strokeWidth: outlineWidth(size),
    paintFirst: "stroke" as const,
    // Drawn straight onto the canvas on the stage as in the export: a cached copy lands a fraction
    // of a pixel elsewhere.
    objectCaching: false,
  };
}

/** What the stage's boxes add for editing them. */
export function interactiveProps(interactive: boolean) {
  return {
    editable: interactive,
    selectable: interactive,
    evented: interactive,
    transparentCorners: false,
    cornerColor: "#d9803f",
    cornerStrokeColor: "#0f0f0e",
    borderColor: "#d9803f",
    cornerSize: 10,
    padding: 4,
  };
}

/** The part of a text box that an edit on the stage can change. */
export type BoxState = {
  text?: string;
  left?: number;
  top?: number;
  width?: number;
  fontSize?: number;
  scaleX?: number;
  scaleY?: number;
  fill?: unknown;
  fontWeight?: string | number;
  angle?: number;
};

/**
 * Folds a box's scaling into its width and font size (scales back to 1), so a layer never carries a
 * scale: the export and the size field then read the size the user sees.
 */
export function foldScale(box: BoxState): { width: number; fontSize: number; scaleX: 1; scaleY: 1 } {
  const sx = Number.isFinite(box.scaleX) ? (box.scaleX as number) : 1;
  const sy = Number.isFinite(box.scaleY) ? (box.scaleY as number) : 1;
  return {
    width: Math.max(MIN_TEXT_WIDTH, (box.width ?? MIN_TEXT_WIDTH) * sx),
    fontSize: Math.max(MIN_TEXT_SIZE, (box.fontSize ?? MIN_TEXT_SIZE) * sy),
    scaleX: 1,
    scaleY: 1,
  };
}

/** The layer fields a box stands for after an edit on the stage (its scale already folded). */
export function layerPatch(box: BoxState, image: Size): Partial<TextOverlay> {
  return {
    text: box.text ?? "",
    x: clamp01((box.left ?? 0) / (image.width || 1)),
    y: clamp01((box.top ?? 0) / (image.height || 1)),
    width: Math.max(MIN_TEXT_WIDTH, box.width || MIN_TEXT_WIDTH),
    size: Math.max(MIN_TEXT_SIZE, box.fontSize || MIN_TEXT_SIZE),
    color: typeof box.fill === "string" && box.fill ? box.fill : "#ffffff",
    bold: String(box.fontWeight ?? "400") !== "400",
    angle: box.angle || 0,
  };
}

let layerCounter = 0;

/**
 * A new layer: centred on the crop (else the image), stepped down and right for each existing layer
 * so new ones do not hide each other.
 */
export function newTextLayer(
  image: Size | null,
  crop: { x: number; y: number; width: number; height: number } | null,
  existing: number,
  stageWidth: number | null,
  now: number = Date.now(),
): TextOverlay {
  let cx = 0.5;
  let cy = 0.5;
  if (crop && image && image.width > 0 && image.height > 0) {
    cx = (crop.x + crop.width / 2) / image.width;
    cy = (crop.y + crop.height / 2) / image.height;
  }
  const step = 0.035 * Math.min(6, existing);
  const width = stageWidth ? Math.min(360, Math.max(160, Math.round(stageWidth * 0.42))) : 240;
  layerCounter += 1;
  return {
    id: `text-${now.toString(36)}-${layerCounter}`,
    text: "Text",
    fontFamily: DEFAULT_FONT_ID,
    x: Math.min(0.85, cx + step),
    y: Math.min(0.85, cy + step),
    width,
    size: DEFAULT_TEXT_SIZE,
    color: "#ffffff",
    bold: true,
    angle: 0,
  };
}

/** The layers worth drawing into an export: those with text that is not blank. */
export function visibleLayers(layers: readonly TextOverlay[]): TextOverlay[] {
  return layers.filter((l) => l.text.trim() !== "");
}

/**
 * Matches the boxes on a canvas to the layers by id: existing boxes are updated, missing ones made,
 * boxes whose layer is gone removed. Answers the boxes in the layers' order.
 */
export function syncBoxes<B>(
  boxes: readonly B[],
  layers: readonly TextOverlay[],
  ops: {
    idOf(box: B): string | undefined;
    create(layer: TextOverlay): B;
    update(box: B, layer: TextOverlay): void;
    remove(box: B): void;
  },
): B[] {
  const byId = new Map<string, B>();
  for (const b of boxes) {
    const id = ops.idOf(b);
    if (id !== undefined && !byId.has(id)) byId.set(id, b);
    else ops.remove(b);
  }
  const wanted = new Set(layers.map((l) => l.id));
  for (const [id, b] of byId)
    if (!wanted.has(id)) {
      ops.remove(b);
      byId.delete(id);
    }
  return layers.map((layer) => {
    const found = byId.get(layer.id);
    if (found) {
      ops.update(found, layer);
      return found;
    }
    return ops.create(layer);
  });
}

/** A pause in typing after which what was typed into a text layer becomes an undo step. */
export const TYPING_PAUSE_MS = 600;

/** Whether typing went from `before` to `after` by ending a word: a blank typed after a letter. */
export function endsWord(before: string, after: string): boolean {
  return after.length > before.length && /\s$/.test(after) && !/\s$/.test(before) && after.trim() !== "";
}

/** Whether a patch of a layer changes nothing but its text. */
export function onlyTextDiffers(layer: TextOverlay, patch: Partial<TextOverlay>): boolean {
  return (Object.keys(patch) as (keyof TextOverlay)[]).every((k) => k === "text" || patch[k] === layer[k]);
}
