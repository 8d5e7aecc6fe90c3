// The text layers on the stage: a Fabric canvas over the whole natural image, inside the turned,
// zoomed and flipped stage, with one text box per layer. Pointer positions are worked out from the
// stage's own transform (Fabric alone assumes an untransformed canvas), and typing goes to a text area
// inside the canvas wrapper so it follows the stage.

import { useEffect, useLayoutEffect, useRef } from "react";
import { Canvas, Point, Textbox, cache, type TPointerEvent } from "fabric";
import type { TextOverlay } from "./imageEdit";
import { canvasFontFor } from "./imageFonts";
import { foldScale, interactiveProps, layerPatch, syncBoxes, textboxProps } from "./textLayers";
import { screenToImagePoint, type Size } from "./viewMath";

export type StageTransform = { rotation: number; zoom: number; flipX: boolean; flipY: boolean };

/** The overlay's pixels are capped: a canvas as large as a huge photograph would cost as much again. */
const OVERLAY_MAX_PIXELS = 16_000_000;

export function overlayScale(image: Size): number {
  const px = image.width * image.height;
  return px > OVERLAY_MAX_PIXELS ? Math.sqrt(OVERLAY_MAX_PIXELS / px) : 1;
}

type Box = Textbox & { quilletId?: string };

class StageCanvas extends Canvas {
  stage: { transform: StageTransform; image: Size; scale: number } = {
    transform: { rotation: 0, zoom: 1, flipX: false, flipY: false },
    image: { width: 1, height: 1 },
    scale: 1,
  };

  protected _getPointerImpl(e: TPointerEvent, fromViewport = false): Point {
    const src =
      "touches" in e && e.touches.length
        ? e.touches[0]
        : "changedTouches" in e && e.changedTouches.length
          ? e.changedTouches[0]
          : (e as MouseEvent);
    const rect = this.upperCanvasEl.getBoundingClientRect();
    const local = screenToImagePoint(
      { x: src.clientX, y: src.clientY },
      { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 },
      this.stage.image,
      this.stage.transform,
    );
    // Scene points are natural image pixels; viewport points are the (possibly reduced) canvas pixels.
    const s = this.stage.scale;
    return fromViewport ? new Point(local.x * s, local.y * s) : new Point(local.x, local.y);
  }
}

export type FabricTextOverlayProps = {
  text: readonly TextOverlay[];
  selectedId: string | null;
  imageSize: Size;
  interactive: boolean;
  transform: StageTransform;
  onSelect(id: string | null): void;
  onChange(id: string, patch: Partial<TextOverlay>): void;
};

export function FabricTextOverlay(props: FabricTextOverlayProps) {
  const { imageSize, interactive } = props;
  const hostRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<StageCanvas | null>(null);
  const syncing = useRef(false);
  const latest = useRef(props);
  useLayoutEffect(() => {
    latest.current = props;
  });
  const loadedFonts = useRef(new Set<string>());

  // One canvas per image size; layers and flags are synced below.
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const el = document.createElement("canvas");
    host.appendChild(el);
    const s = overlayScale(imageSize);
    const canvas = new StageCanvas(el, {
      width: Math.max(1, Math.round(imageSize.width * s)),
      height: Math.max(1, Math.round(imageSize.height * s)),
      preserveObjectStacking: true,
      enableRetinaScaling: false,
      selection: false,
    });
    canvas.stage = { transform: latest.current.transform, image: imageSize, scale: s };
    canvas.setDimensions(
      { width: `${imageSize.width}px`, height: `${imageSize.height}px` },
      { cssOnly: true },
    );
    canvas.setZoom(s);
    Object.assign(canvas.wrapperEl.style, { position: "absolute", left: "0", top: "0" });
    canvasRef.current = canvas;

    const idOf = (o: unknown) => (o as Box | undefined)?.quilletId;
    const report = (target: unknown) => {
      const box = target as Box | undefined;
      if (syncing.current || !box?.quilletId) return;
      box.set(foldScale(box));
      box.setCoords();
      latest.current.onChange(box.quilletId, layerPatch(box, latest.current.imageSize));
    };
    const select = () => {
      if (syncing.current) return;
      latest.current.onSelect(idOf(canvas.getActiveObjects()[0]) ?? null);
    };
    canvas.on("selection:created", select);
    canvas.on("selection:updated", select);
    canvas.on("selection:cleared", () => {
      if (!syncing.current) latest.current.onSelect(null);
    });
    // A drag, turn or resize becomes one edit when it ends, so undo takes it back in one step.
    canvas.on("object:modified", (e) => report(e.target));
    canvas.on("text:changed", (e) => report(e.target));
    return () => {
      canvasRef.current = null;
      void canvas.dispose();
      el.remove();
    };
  }, [imageSize]);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (canvas) canvas.stage = { ...canvas.stage, transform: props.transform };
  }, [props.transform]);

  // Boxes follow the layers.
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    syncing.current = true;
    try {
      canvas.selection = interactive;
      const boxes = syncBoxes(canvas.getObjects() as Box[], props.text, {
        idOf: (b) => b.quilletId,
        create: (layer) => {
          const box: Box = new Textbox(layer.text || "Text", {
            ...textboxProps(layer, imageSize),
            ...interactiveProps(interactive),
            hiddenTextareaContainer: canvas.wrapperEl,
          });
          box.quilletId = layer.id;
          canvas.add(box);
          return box;
        },
        update: (box, layer) => {
          const { left, top, ...rest } = textboxProps(layer, imageSize);
          box.set({ ...rest, ...interactiveProps(interactive) });
          // The box being typed into or dragged already shows the text and place the layer got from it.
          if (!box.isEditing && box.text !== layer.text) box.set({ text: layer.text });
          if (box.left !== left || box.top !== top) box.set({ left, top });
          box.setCoords();
        },
        remove: (box) => canvas.remove(box),
      });
      const wanted =
        interactive && props.selectedId ? boxes.find((b) => b.quilletId === props.selectedId) : undefined;
      if (!wanted) {
        const editing = canvas.getActiveObject() as Box | undefined;
        if (editing?.isEditing) editing.exitEditing();
        canvas.discardActiveObject();
      } else if (canvas.getActiveObject() !== wanted) canvas.setActiveObject(wanted);
      canvas.requestRenderAll();
    } finally {
      syncing.current = false;
    }
    // Measures again once a layer's font has arrived: widths taken with a fallback face are stale.
    for (const layer of props.text) {
      const font = canvasFontFor(layer.fontFamily, 100, layer.bold);
      if (loadedFonts.current.has(font) || typeof document === "undefined" || !document.fonts) continue;
      loadedFonts.current.add(font);
      document.fonts.load(font).then(
        () => {
          const c = canvasRef.current;
          if (!c) return;
          cache.clearFontCache(textboxProps(layer, imageSize).fontFamily);
          for (const o of c.getObjects()) (o as Box).initDimensions();
          c.requestRenderAll();
        },
        () => {},
      );
    }
  }, [props.text, props.selectedId, interactive, imageSize]);

  return (
    <div
      ref={hostRef}
      className="ql-image-text-layer"
      style={{
        position: "absolute",
        left: 0,
        top: 0,
        width: imageSize.width,
        height: imageSize.height,
        pointerEvents: interactive ? "auto" : "none",
      }}
      // Presses on the layer belong to its boxes, not to the stage's panning.
      onPointerDown={(e) => {
        if (interactive) e.stopPropagation();
      }}
      onDoubleClick={(e) => e.stopPropagation()}
    />
  );
}
