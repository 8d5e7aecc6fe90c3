// Renders an edit into new pixels and encodes them: what the workspace writes when an edited image is
// saved, and what is printed. The result must look as the stage did: the image is drawn turned, flipped
// and scaled into a canvas of the export size, its colours and blur are worked out strip by strip (the
// engine's canvas has no `filter`), the text layers are drawn by the same text engine as the stage's,
// and the bytes are checked to be a whole file of the format asked for.

import { Textbox } from "fabric";
import {
  canvasToArrayBuffer,
  checkedImageBytes,
  mimeForImageFormat,
  type ImageExportFormat,
} from "../../bytes";
import { checkTargetSize, exportPlan, type ExportPlan } from "./exportSize";
import { adjustmentFilter, adjustmentsAreDefault, type ImageEdit } from "./imageEdit";
import { canvasFontFor } from "./imageFonts";
import { blurRadius } from "./pixelPipeline";
import { startPixelWorker, type PixelWorker } from "./pixelWorker";
import { textboxProps, visibleLayers } from "./textLayers";
import type { Size } from "./viewMath";

export type ImageExportResult = { buffer: ArrayBuffer; extension: ImageExportFormat; mime: string };

/** A decoded image and its upright size (the engine applies any orientation tag when it draws). */
export type DecodedImage = { image: CanvasImageSource; size: Size };

export const EXPORT_QUALITY = 0.92;
export const LOAD_FAILED = "could not load image for export";
export const NO_CANVAS = "could not create image export canvas";

/** Pixels per strip of the adjustment work: small enough that a strip's copies stay a few megabytes. */
const STRIP_PIXELS = 1 << 20;

export async function loadExportImage(url: string): Promise<DecodedImage> {
  const img = new Image();
  // The stream scheme answers with the CORS header; without anonymous mode the canvas is tainted.
  img.crossOrigin = "anonymous";
  img.decoding = "async";
  const loaded = new Promise<void>((resolve, reject) => {
    img.onload = () => resolve();
    img.onerror = () => reject(new Error(LOAD_FAILED));
  });
  img.src = url;
  await loaded;
  if (!img.naturalWidth || !img.naturalHeight) throw new Error(LOAD_FAILED);
  return { image: img, size: { width: img.naturalWidth, height: img.naturalHeight } };
}

/**
 * The transform from natural image pixels to export pixels, with the region's centre at the canvas
 * centre. `shiftY` moves it up for a strip that starts lower down.
 */
export function exportTransform(plan: ExportPlan, edit: ImageEdit, shift = { x: 0, y: 0 }): DOMMatrix {
  const k = plan.target.width / plan.base.width;
  const ky = plan.target.height / plan.base.height;
  const quarter = edit.rotation % 180 !== 0;
  // Along the image's own axes: at a quarter turn its width lies along the target's height.
  const sx = (quarter ? ky : k) * (edit.flipX ? -1 : 1);
  const sy = (quarter ? k : ky) * (edit.flipY ? -1 : 1);
  const r = plan.region;
  return new DOMMatrix()
    .translateSelf(plan.target.width / 2 - shift.x, plan.target.height / 2 - shift.y)
    .rotateSelf(edit.rotation)
    .scaleSelf(sx, sy)
    .translateSelf(-(r.x + r.width / 2), -(r.y + r.height / 2));
}

let nativeFilter: boolean | null = null;

/** Whether the canvas applies `filter`: a white pixel drawn at half brightness must come out grey. */
export function canvasFilterWorks(): boolean {
  if (nativeFilter !== null) return nativeFilter;
  nativeFilter = false;
  try {
    const src = document.createElement("canvas");
    src.width = src.height = 1;
    const sctx = src.getContext("2d");
    const probe = document.createElement("canvas");
    probe.width = probe.height = 1;
    const ctx = probe.getContext("2d", { willReadFrequently: true });
    if (sctx && ctx && "filter" in ctx) {
      sctx.fillStyle = "#fff";
      sctx.fillRect(0, 0, 1, 1);
      ctx.filter = "brightness(50%)";
      ctx.drawImage(src, 0, 0);
      const v = ctx.getImageData(0, 0, 1, 1).data[0];
      nativeFilter = v > 100 && v < 155;
    }
  } catch {
    nativeFilter = false;
  }
  return nativeFilter;
}

function context(canvas: HTMLCanvasElement | OffscreenCanvas) {
  const ctx = canvas.getContext("2d") as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
  if (!ctx) throw new Error(NO_CANVAS);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "high";
  return ctx;
}

function stripCanvas(width: number, height: number): HTMLCanvasElement | OffscreenCanvas {
  if (typeof OffscreenCanvas !== "undefined") return new OffscreenCanvas(width, height);
  const c = document.createElement("canvas");
  c.width = width;
  c.height = height;
  return c;
}

/**
 * Strips adjusted at once, each by a worker of its own, so the work spreads over the cores while each
 * strip in flight holds only a few megabytes.
 */
export function parallelStrips(): number {
  const cores = typeof navigator !== "undefined" ? navigator.hardwareConcurrency || 1 : 1;
  return Math.max(1, Math.min(4, cores));
}

/**
 * Draws the image with its adjustments into the target, a strip of rows at a time. Each strip is drawn
 * with a margin as wide as the blur reaches, taken from the image around the region where there is
 * any, so edges blur as they do on the stage; only its middle is kept. Strips go to the workers in
 * turn, and each is put in its place when it comes back.
 */
async function drawAdjusted(
  target: CanvasRenderingContext2D,
  source: DecodedImage,
  plan: ExportPlan,
  edit: ImageEdit,
  workers: PixelWorker[],
): Promise<void> {
  const sigma = edit.adjustments.blur * plan.factor;
  const m = blurRadius(sigma);
  const { width, height } = plan.target;
  const stripW = width + 2 * m;
  const rows = Math.max(1, Math.min(height, Math.floor(STRIP_PIXELS / stripW) - 2 * m, 4096));
  const strip = stripCanvas(stripW, rows + 2 * m);
  const sctx = context(strip);
  const inFlight = new Set<Promise<void>>();
  let turn = 0;
  for (let top = 0; top < height; top += rows) {
    if (inFlight.size >= workers.length) await Promise.race(inFlight);
    const h = Math.min(rows, height - top);
    const sh = h + 2 * m;
    sctx.setTransform(1, 0, 0, 1, 0, 0);
    sctx.clearRect(0, 0, stripW, strip.height);
    sctx.setTransform(exportTransform(plan, edit, { x: -m, y: top - m }));
    sctx.drawImage(source.image, 0, 0, source.size.width, source.size.height);
    const pixels = sctx.getImageData(0, 0, stripW, sh);
    const worker = workers[turn++ % workers.length];
    const done: Promise<void> = worker
      .adjust(pixels.data.buffer as ArrayBuffer, stripW, sh, edit.adjustments, sigma)
      .then((adjusted) =>
        target.putImageData(
          new ImageData(new Uint8ClampedArray(adjusted), stripW, sh),
          -m,
          top - m,
          m,
          m,
          width,
          h,
        ),
      )
      .finally(() => inFlight.delete(done));
    // A failure is thrown by the wait that meets it; the strips still out then fail when the workers stop.
    done.catch(() => {});
    inFlight.add(done);
  }
  await Promise.all(inFlight);
}

/** The fonts of the layers, loaded before anything is measured; a font that fails falls back. */
async function loadLayerFonts(edit: ImageEdit): Promise<void> {
  if (typeof document === "undefined" || !document.fonts) return;
  await Promise.all(
    visibleLayers(edit.text).map((l) =>
      document.fonts.load(canvasFontFor(l.fontFamily, l.size, l.bold)).catch(() => []),
    ),
  );
}

function drawTextLayers(ctx: CanvasRenderingContext2D, plan: ExportPlan, edit: ImageEdit, image: Size) {
  for (const layer of visibleLayers(edit.text)) {
    ctx.save();
    ctx.setTransform(exportTransform(plan, edit));
    const box = new Textbox(layer.text, textboxProps(layer, image));
    box.render(ctx);
    ctx.restore();
  }
}

export type ExportDeps = {
  startWorker?: () => PixelWorker;
  nativeFilter?: () => boolean;
  /** A WebP written lossless (an edit of a lossless file stays lossless). */
  lossless?: boolean;
};

/**
 * The edit of a source rendered and encoded. Throws, with one of the texts above or the too-large
 * text, on any failure; nothing is answered that is not a whole file of the format.
 */
export async function renderImageExport(
  source: string | DecodedImage,
  edit: ImageEdit,
  format: ImageExportFormat,
  deps: ExportDeps = {},
): Promise<ImageExportResult> {
  const decoded = typeof source === "string" ? await loadExportImage(source) : source;
  const plan = exportPlan(decoded.size, edit.crop, edit.rotation, edit.resize);
  const refusal = checkTargetSize(plan.target);
  if (refusal) throw new Error(refusal);

  const canvas = document.createElement("canvas");
  canvas.width = plan.target.width;
  canvas.height = plan.target.height;
  const ctx = context(canvas) as CanvasRenderingContext2D;
  await loadLayerFonts(edit);

  // Workers start only for work that needs them, and end with the export, taking their memory along.
  const workers: PixelWorker[] = [];
  const work = (count = 1) => {
    while (workers.length < count) workers.push((deps.startWorker ?? startPixelWorker)());
    return workers.slice(0, count);
  };
  try {
    const plain = adjustmentsAreDefault(edit.adjustments);
    if (plain || (deps.nativeFilter ?? canvasFilterWorks)()) {
      ctx.save();
      if (!plain)
        ctx.filter = adjustmentFilter({ ...edit.adjustments, blur: edit.adjustments.blur * plan.factor });
      ctx.setTransform(exportTransform(plan, edit));
      ctx.drawImage(decoded.image, 0, 0, decoded.size.width, decoded.size.height);
      ctx.restore();
    } else await drawAdjusted(ctx, decoded, plan, edit, work(parallelStrips()));

    drawTextLayers(ctx, plan, edit, decoded.size);

    const mime = mimeForImageFormat(format);
    let buffer: ArrayBuffer;
    if (format === "webp") {
      const pixels = ctx.getImageData(0, 0, canvas.width, canvas.height);
      buffer = await work()[0].encodeWebp(
        pixels.data.buffer as ArrayBuffer,
        canvas.width,
        canvas.height,
        EXPORT_QUALITY,
        deps.lossless ?? false,
      );
    } else {
      if (format === "jpeg") {
        // JPEG has no transparency: what shows through is white, as on a page, not black.
        ctx.save();
        ctx.globalCompositeOperation = "destination-over";
        ctx.fillStyle = "#ffffff";
        ctx.fillRect(0, 0, canvas.width, canvas.height);
        ctx.restore();
      }
      buffer = await canvasToArrayBuffer(canvas, mime, EXPORT_QUALITY);
    }
    return { buffer: checkedImageBytes(buffer, format), extension: format, mime };
  } finally {
    for (const w of workers) w.close();
    // Frees the canvas's pixels now rather than at the next collection.
    canvas.width = canvas.height = 0;
  }
}
