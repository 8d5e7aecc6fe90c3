// How the stage sits in its frame: zoom, pan offsets and the fit and actual-size modes, all computed
// from the stage size (turned by the edit's rotation) and the frame size.

export type Size = { width: number; height: number };
export type ViewMode = "fit" | "actual" | "free";
export type ImageViewState = { zoom: number; offsetX: number; offsetY: number; mode: ViewMode };

export const MIN_ZOOM = 0.1;
export const MAX_ZOOM = 8;
export const ZOOM_STEP = 1.2;
export const WHEEL_ZOOM_RATE = 0.0015;
export const PAN_STEP = 44;
export const ZOOM_PRESETS = [25, 50, 75, 100, 125, 150, 200, 400] as const;

export const INITIAL_VIEW: Readonly<ImageViewState> = Object.freeze({
  zoom: 1,
  offsetX: 0,
  offsetY: 0,
  mode: "fit",
});

/** Width and height swapped at a quarter or three quarters turn. */
export function rotatedSize(size: Size, rotation: number): Size {
  const quarter = ((((Math.round(rotation / 90) % 4) + 4) % 4) & 1) === 1;
  return quarter ? { width: size.height, height: size.width } : size;
}

export function clampZoom(zoom: number): number {
  if (!Number.isFinite(zoom)) return 1;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
}

/** How far each offset may go before the image's edge leaves the frame's edge (0 when it fits). */
export function offsetLimits(stage: Size, frame: Size, rotation: number, zoom: number): Size {
  const r = rotatedSize(stage, rotation);
  return {
    width: Math.max(0, (r.width * zoom - frame.width) / 2),
    height: Math.max(0, (r.height * zoom - frame.height) / 2),
  };
}

function clampAxis(value: number, limit: number): number {
  if (limit === 0 || !Number.isFinite(value)) return 0;
  return Math.min(limit, Math.max(-limit, value));
}

/** The view with its offsets brought inside the limits of its zoom. */
export function limitView(v: ImageViewState, stage: Size, frame: Size, rotation: number): ImageViewState {
  const lim = offsetLimits(stage, frame, rotation, v.zoom);
  const offsetX = clampAxis(v.offsetX, lim.width);
  const offsetY = clampAxis(v.offsetY, lim.height);
  if (offsetX === v.offsetX && offsetY === v.offsetY) return v;
  return { ...v, offsetX, offsetY };
}

/** The whole image in the frame, never enlarged above its actual size. */
export function fitView(stage: Size, frame: Size, rotation: number): ImageViewState {
  const r = rotatedSize(stage, rotation);
  const fit = r.width > 0 && r.height > 0 ? Math.min(frame.width / r.width, frame.height / r.height, 1) : 1;
  return { zoom: clampZoom(fit), offsetX: 0, offsetY: 0, mode: "fit" };
}

export function actualView(): ImageViewState {
  return { zoom: 1, offsetX: 0, offsetY: 0, mode: "actual" };
}

/**
 * Zoom to `zoom` keeping the image point under (x, y) of the frame where it is, as far as the pan
 * limits allow.
 */
export function zoomAtPoint(
  v: ImageViewState,
  zoom: number,
  point: { x: number; y: number },
  stage: Size,
  frame: Size,
  rotation: number,
): ImageViewState {
  const next = clampZoom(zoom);
  const ratio = next / v.zoom;
  const cx = frame.width / 2;
  const cy = frame.height / 2;
  const offsetX = point.x - cx - (point.x - cx - v.offsetX) * ratio;
  const offsetY = point.y - cy - (point.y - cy - v.offsetY) * ratio;
  return limitView({ zoom: next, offsetX, offsetY, mode: "free" }, stage, frame, rotation);
}

/** Zoom about the frame's centre. */
export function zoomAtCentre(v: ImageViewState, zoom: number, stage: Size, frame: Size, rotation: number) {
  return zoomAtPoint(v, zoom, { x: frame.width / 2, y: frame.height / 2 }, stage, frame, rotation);
}

/** After the stage or frame size or the rotation changed: a fitted view refits, another is re-limited. */
export function settleView(v: ImageViewState, stage: Size, frame: Size, rotation: number): ImageViewState {
  if (v.mode === "fit") return fitView(stage, frame, rotation);
  return limitView(v, stage, frame, rotation);
}

/** Whether the image at its zoom is more than a pixel wider or taller than the frame. */
export function canPan(stage: Size, frame: Size, rotation: number, zoom: number): boolean {
  const r = rotatedSize(stage, rotation);
  return r.width * zoom - frame.width > 1 || r.height * zoom - frame.height > 1;
}

/** The view after a pan by (dx, dy) from a starting view. */
export function panView(
  from: ImageViewState,
  dx: number,
  dy: number,
  stage: Size,
  frame: Size,
  rotation: number,
): ImageViewState {
  return limitView(
    { ...from, offsetX: from.offsetX + dx, offsetY: from.offsetY + dy, mode: "free" },
    stage,
    frame,
    rotation,
  );
}

export function sameView(a: ImageViewState, b: ImageViewState): boolean {
  return a.zoom === b.zoom && a.offsetX === b.offsetX && a.offsetY === b.offsetY && a.mode === b.mode;
}

/**
 * A point on the screen as a point of the natural image, for pointer input on layers drawn inside the
 * turned, zoomed and flipped stage. `centre` is the on-screen centre of the image box: a box turned
 * and scaled about its centre keeps that centre where its bounding box has it.
 */
export function screenToImagePoint(
  client: { x: number; y: number },
  centre: { x: number; y: number },
  image: Size,
  t: { rotation: number; zoom: number; flipX: boolean; flipY: boolean },
): { x: number; y: number } {
  const dx = client.x - centre.x;
  const dy = client.y - centre.y;
  const a = (-t.rotation * Math.PI) / 180;
  const cos = Math.cos(a);
  const sin = Math.sin(a);
  let x = (dx * cos - dy * sin) / t.zoom;
  let y = (dx * sin + dy * cos) / t.zoom;
  if (t.flipX) x = -x;
  if (t.flipY) y = -y;
  return { x: x + image.width / 2, y: y + image.height / 2 };
}
