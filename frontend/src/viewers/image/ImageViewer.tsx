// The image viewer and editor: zoom and pan, paging through the folder's images, and an edit kept as
// data (crop, turns, flips, colour, text layers, export size) with its own undo and redo. Only saving
// and printing turn the edit into pixels.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { OpenDocument } from "../../hostBridge";
import { logError } from "../../diagnostics";
import { readStreamBytes } from "../../pageBytes";
import { showToast } from "../../chrome/toasts";
import { PageEvent, listenPageEvent } from "../../keysAndEvents";
import { printImage as printImageUrl } from "../shared/print";
import { inHiddenTab } from "../shared/documentFocus";
import type { ImageSaver } from "../contract";
import { aspectRatio, defaultCrop, type CropAspectId } from "./cropMath";
import { FabricTextOverlay, type StageTransform } from "./FabricTextOverlay";
import { renderImageExport } from "./imageExport";
import { exportForSave } from "./imageSave";
import {
  MAX_EXPORT_PIXELS,
  adjustmentFilter,
  applyEdit,
  endGesture,
  freshHistory,
  isEdited,
  normalizeRotation,
  redoEdit,
  resetEdits,
  undoEdit,
  type CropRect,
  type EditHistory,
  type ImageEdit,
  type TextOverlay,
} from "./imageEdit";
import { ImageCropTool } from "./ImageCropTool";
import { AdjustPanel, CropPanel, SizePanel, TextPanel } from "./ImagePanels";
import { ImageToolbar, type ImageTool } from "./ImageToolbar";
import {
  IDLE_PAGING,
  horizontalDelta,
  keyMayPage,
  neighbour,
  pageByWheel,
  useSiblingImages,
  type WheelPaging,
} from "./siblings";
import { StageImage, useDecodedSource, useFrameSize, type Loaded } from "./stageImage";
import { TYPING_PAUSE_MS, endsWord, newTextLayer, onlyTextDiffers } from "./textLayers";
import {
  INITIAL_VIEW,
  PAN_STEP,
  WHEEL_ZOOM_RATE,
  ZOOM_STEP,
  actualView,
  canPan,
  fitView,
  panView,
  sameView,
  settleView,
  zoomAtCentre,
  zoomAtPoint,
  type ImageViewState,
  type Size,
} from "./viewMath";

export const TEXT = {
  noImage: "No image data.",
  loadFailed: "Couldn't load this image.",
  resetAsk: "Reset all image edits?",
  printFailed: "Couldn't open print dialog",
  tooLargeToEdit: (pixels: number) =>
    `Editing is off: this image has ${pixels.toLocaleString()} pixels, more than the ${MAX_EXPORT_PIXELS.toLocaleString()} an edit can save.`,
};

export type ImageViewerProps = {
  doc: OpenDocument;
  active?: boolean;
  onChange?(): void;
  registerSave?(saver: ImageSaver | null): void;
  onOpenSibling?(currentPath: string, siblingPath: string): void;
  /** Prints an image URL; answers whether the print dialog opened (the print pipeline by default). */
  printImage?(url: string): Promise<boolean>;
  /**
   * Asks a yes-or-no question (the reset's, and a save's that cannot keep what the file is); the
   * browser's own dialog by default.
   */
  confirm?(question: string): boolean;
  /** The file's bytes from its source URL, read when it is saved (through the host by default). */
  readSource?(url: string): Promise<Uint8Array>;
  /** The clock of wheel paging. */
  now?(): number;
};

export default function ImageViewer(props: ImageViewerProps) {
  const src = props.doc.assetUrl || props.doc.content || "";
  const { loaded, failed } = useDecodedSource(src);
  // The view a source of the same size takes over (a saved image comes back as it was looked at).
  const [lastView, setLastView] = useState<{ size: Size; view: ImageViewState } | null>(null);
  if (!src) return <Notice text={TEXT.noImage} />;
  if (failed) return <Notice text={TEXT.loadFailed} />;
  if (!loaded) return <div className="h-full" data-ql-image-viewer data-ql-image-loading />;
  const keep =
    lastView && lastView.size.width === loaded.size.width && lastView.size.height === loaded.size.height
      ? lastView.view
      : INITIAL_VIEW;
  // A new source starts over: fresh edit and history, the view tool, no draft or selection.
  return <ImageEditor key={loaded.src} {...props} loaded={loaded} initialView={keep} onView={setLastView} />;
}

type EditorProps = ImageViewerProps & {
  loaded: Loaded;
  initialView: ImageViewState;
  onView(v: { size: Size; view: ImageViewState }): void;
};

function ImageEditor(props: EditorProps) {
  const { doc, active = true, registerSave, onOpenSibling, loaded } = props;
  const natural = loaded.size;
  const editable = natural.width * natural.height <= MAX_EXPORT_PIXELS;

  const [history, setHistory] = useState<EditHistory>(freshHistory);
  const historyRef = useRef(history);
  const [tool, setTool] = useState<ImageTool>("view");
  const [cropDraft, setCropDraft] = useState<CropRect | null>(null);
  const [aspect, setAspect] = useState<CropAspectId>("free");
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [view, setView] = useState<ImageViewState>(props.initialView);
  const [panning, setPanning] = useState(false);
  const frameRef = useRef<HTMLDivElement>(null);
  const frame = useFrameSize(frameRef);
  const edit = history.edit;
  const propsRef = useRef(props);
  useLayoutEffect(() => {
    propsRef.current = props;
  });

  const setHistoryNow = useCallback((next: EditHistory) => {
    historyRef.current = next;
    setHistory(next);
  }, []);

  // ---- typing into a text layer
  // Typed text reaches the edit when a word ends and after a pause, an undo step each, not at every
  // key: a step per key lays the layer out again and tells the workspace each time, which falls
  // behind typing. The field shows what is typed at once; the document counts as changed from the
  // first key. Whatever reads or moves the edit takes the text typed so far first.
  const [typed, setTypedState] = useState<{ id: string; text: string } | null>(null);
  const typing = useRef<{ id: string; text: string; timer: ReturnType<typeof setTimeout> } | null>(null);
  const commitTyping = useCallback(() => {
    const t = typing.current;
    if (!t) return;
    typing.current = null;
    clearTimeout(t.timer);
    setTypedState(null);
    const h = historyRef.current;
    const next = applyEdit(h, (e) => ({
      ...e,
      text: e.text.map((l) => (l.id === t.id ? { ...l, text: t.text } : l)),
    }));
    // The change was told of at the first key.
    if (next !== h) setHistoryNow(next);
  }, [setHistoryNow]);
  const typeText = useCallback(
    (id: string, text: string) => {
      if (typing.current && typing.current.id !== id) commitTyping();
      const before =
        typing.current?.text ?? historyRef.current.edit.text.find((l) => l.id === id)?.text ?? "";
      const first = !typing.current;
      if (typing.current) clearTimeout(typing.current.timer);
      typing.current = { id, text, timer: setTimeout(commitTyping, TYPING_PAUSE_MS) };
      setTypedState({ id, text });
      if (first) propsRef.current.onChange?.();
      if (endsWord(before, text)) commitTyping();
    },
    [commitTyping],
  );
  useEffect(() => () => clearTimeout(typing.current?.timer), []);

  /** Moves the history on; a move that changes nothing leaves it, and the document, as they were. */
  const step = useCallback(
    (move: (h: EditHistory) => EditHistory) => {
      commitTyping();
      const h = historyRef.current;
      const next = move(h);
      if (next === h) return;
      setHistoryNow(next);
      propsRef.current.onChange?.();
    },
    [setHistoryNow, commitTyping],
  );
  /** Records an edit; one that changes nothing adds no undo step and leaves the document clean. */
  const commit = useCallback(
    (change: (e: ImageEdit) => ImageEdit, gesture?: string) => step((h) => applyEdit(h, change, gesture)),
    [step],
  );

  // ---- geometry
  const cropping = tool === "crop";
  const appliedCrop = cropping ? null : edit.crop;
  const stage: Size = appliedCrop ? { width: appliedCrop.width, height: appliedCrop.height } : natural;
  // The crop is drawn on the image as it is stored: the crop tool measures pointer moves on the screen,
  // which a turned or mirrored stage would not follow.
  const transform: StageTransform = useMemo(
    () => ({
      rotation: cropping ? 0 : edit.rotation,
      zoom: view.zoom,
      flipX: !cropping && edit.flipX,
      flipY: !cropping && edit.flipY,
    }),
    [cropping, edit.rotation, edit.flipX, edit.flipY, view.zoom],
  );
  const rotation = transform.rotation;
  const ready = !!stage && !!frame;

  // A fitted view refits and another is kept inside its limits whenever the stage, the frame or the
  // turn changes.
  const geometry = frame ? `${stage.width}x${stage.height} ${frame.width}x${frame.height} ${rotation}` : "";
  const [settledFor, setSettledFor] = useState("");
  if (frame && settledFor !== geometry) {
    setSettledFor(geometry);
    const next = settleView(view, stage, frame, rotation);
    if (!sameView(next, view)) setView(next);
  }
  useEffect(() => {
    props.onView({ size: natural, view });
  }, [view, natural]); // eslint-disable-line react-hooks/exhaustive-deps

  const zoomBy = (factor: number) => {
    if (!stage || !frame) return;
    setView((v) => zoomAtCentre(v, v.zoom * factor, stage, frame, rotation));
  };
  const fit = () => stage && frame && setView(fitView(stage, frame, rotation));
  const actual = () => setView(actualView());

  // ---- siblings
  const siblings = useSiblingImages(doc.path, !!onOpenSibling);
  const paging = useRef<WheelPaging>(IDLE_PAGING);
  const page = useCallback(
    (step: -1 | 1) => {
      const to = neighbour(siblings, step);
      if (to) propsRef.current.onOpenSibling?.(doc.path, to);
    },
    [siblings, doc.path],
  );
  const manySiblings = siblings.list.length > 1;

  // ---- wheel: sideways pages, otherwise zoom at the pointer. Not passive, so the page does not scroll.
  const wheelState = useRef({ stage, frame, rotation, tool, panning, manySiblings, page });
  useLayoutEffect(() => {
    wheelState.current = { stage, frame, rotation, tool, panning, manySiblings, page };
  });
  useEffect(() => {
    const el = frameRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      const s = wheelState.current;
      const sideways = horizontalDelta(e);
      if (sideways !== 0) {
        if (!s.panning && s.tool === "view" && s.manySiblings) {
          e.preventDefault();
          const now = (propsRef.current.now ?? Date.now)();
          const r = pageByWheel(paging.current, sideways, now);
          paging.current = r.state;
          if (r.step) s.page(r.step);
          return;
        }
      }
      if (!s.stage || !s.frame) return;
      e.preventDefault();
      const rect = el.getBoundingClientRect();
      const point = { x: e.clientX - rect.left, y: e.clientY - rect.top };
      const { stage: st, frame: fr, rotation: rot } = s;
      setView((v) => zoomAtPoint(v, v.zoom * Math.exp(-WHEEL_ZOOM_RATE * e.deltaY), point, st, fr, rot));
      el.focus({ preventScroll: true });
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);

  // ---- panning
  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || cropping || !stage || !frame || !canPan(stage, frame, rotation, view.zoom)) return;
    const target = e.target as HTMLElement;
    if (target.closest("button, [data-ql-image-controls]")) return;
    e.preventDefault();
    frameRef.current?.focus({ preventScroll: true });
    const el = e.currentTarget;
    el.setPointerCapture(e.pointerId);
    const start = { x: e.clientX, y: e.clientY, view };
    setPanning(true);
    const move = (m: PointerEvent) =>
      setView(panView(start.view, m.clientX - start.x, m.clientY - start.y, stage, frame, rotation));
    const end = () => {
      setPanning(false);
      el.removeEventListener("pointermove", move);
      el.removeEventListener("pointerup", end);
      el.removeEventListener("pointercancel", end);
    };
    el.addEventListener("pointermove", move);
    el.addEventListener("pointerup", end);
    el.addEventListener("pointercancel", end);
  };

  const onStageKey = (e: React.KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget || e.ctrlKey || e.metaKey || e.altKey || !stage || !frame) return;
    const pan = (dx: number, dy: number) => setView((v) => panView(v, dx, dy, stage, frame, rotation));
    const keys: Record<string, () => void> = {
      "+": () => zoomBy(ZOOM_STEP),
      "=": () => zoomBy(ZOOM_STEP),
      "-": () => zoomBy(1 / ZOOM_STEP),
      _: () => zoomBy(1 / ZOOM_STEP),
      "0": actual,
      f: fit,
      F: fit,
      ArrowLeft: () => pan(PAN_STEP, 0),
      ArrowRight: () => pan(-PAN_STEP, 0),
      ArrowUp: () => pan(0, PAN_STEP),
      ArrowDown: () => pan(0, -PAN_STEP),
    };
    const run = keys[e.key];
    if (!run) return;
    e.preventDefault();
    run();
  };

  const onDoubleClick = () => {
    if (tool !== "view") return;
    if (view.mode === "fit") actual();
    else fit();
  };

  // ---- edits
  const rotate = (by: 90 | -90) => commit((e) => ({ ...e, rotation: normalizeRotation(e.rotation + by) }));
  const flip = (axis: "x" | "y") =>
    commit((e) => (axis === "x" ? { ...e, flipX: !e.flipX } : { ...e, flipY: !e.flipY }));
  const undo = () => step(undoEdit);
  const redo = () => step(redoEdit);
  const reset = () => {
    const h = historyRef.current;
    if (isEdited(h.edit) && !(props.confirm ?? ((q: string) => window.confirm(q)))(TEXT.resetAsk)) return;
    setTool("view");
    setCropDraft(null);
    setSelectedId(null);
    if (frame) setView(fitView(natural, frame, 0));
    step(resetEdits);
  };

  const patchLayer = (id: string, patch: Partial<TextOverlay>) => {
    // Typing in the box on the stage reports the whole layer with each key: only its text is new.
    const layer = historyRef.current.edit.text.find((l) => l.id === id);
    if (layer && patch.text !== undefined && onlyTextDiffers(layer, patch)) return typeText(id, patch.text);
    commit((e) => ({ ...e, text: e.text.map((l) => (l.id === id ? { ...l, ...patch } : l)) }));
  };
  const select = (id: string | null) => {
    commitTyping();
    setSelectedId(id);
  };
  const deleteLayer = (id: string) => {
    commit((e) => ({ ...e, text: e.text.filter((l) => l.id !== id) }));
    setSelectedId((s) => (s === id ? null : s));
  };
  const addLayer = () => {
    const e = historyRef.current.edit;
    const layer = newTextLayer(natural, e.crop, e.text.length, stage?.width ?? null);
    commit((x) => ({ ...x, text: [...x.text, layer] }));
    setSelectedId(layer.id);
  };

  // ---- window keys: paging, and deleting the selected text layer
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (!keyMayPage(e)) return;
      if ((e.key === "Delete" || e.key === "Backspace") && tool === "text" && selectedId) {
        e.preventDefault();
        deleteLayer(selectedId);
        return;
      }
      if ((e.key === "ArrowLeft" || e.key === "ArrowRight") && manySiblings && tool === "view" && !panning) {
        e.preventDefault();
        page(e.key === "ArrowRight" ? 1 : -1);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const chooseTool = (next: ImageTool) => {
    commitTyping();
    if (next === "crop" && natural) {
      setCropDraft(edit.crop ?? defaultCrop(natural, aspectRatio(aspect)));
    }
    if (next === "text" && (tool === "text" || edit.text.length === 0)) addLayer();
    if (next !== "crop") setCropDraft(null);
    if (next !== "text") setSelectedId(null);
    setTool(next);
  };

  // ---- saving and printing
  // The file's bytes, read at the first save of this source and kept for its later saves: a tab that
  // moved to a copy while it was edited further goes on showing this source, whose file it no longer
  // holds, and what that file carried still goes into the copy.
  const sourceFile = useRef<Promise<Uint8Array> | null>(null);
  const exportEdit: ImageSaver = useCallback(
    (format = "png", options = {}) => {
      commitTyping();
      const edit = historyRef.current.edit;
      // Autosave leaves an image alone while only its export size is set.
      if (options.autosave && !isEdited(edit)) return Promise.resolve(null);
      const p = propsRef.current;
      return exportForSave(loaded, edit, format, options, {
        readSource: (url) => {
          sourceFile.current ??= (p.readSource ?? readStreamBytes)(url).catch((err: unknown) => {
            sourceFile.current = null;
            throw err;
          });
          return sourceFile.current;
        },
        confirm: p.confirm ?? ((q: string) => window.confirm(q)),
      });
    },
    [loaded, commitTyping],
  );
  useEffect(() => {
    if (!registerSave || !editable) return;
    registerSave(exportEdit);
    return () => registerSave(null);
  }, [registerSave, loaded, editable, exportEdit]);

  useEffect(() => {
    if (!active) return;
    return listenPageEvent(PageEvent.print, (_detail, e) => {
      if (inHiddenTab(frameRef.current)) return;
      e.preventDefault();
      void (async () => {
        try {
          const print = propsRef.current.printImage ?? printImageUrl;
          commitTyping();
          // An image too large to edit prints as it is stored.
          let url = loaded.src;
          if (editable) {
            const out = await renderImageExport(loaded, historyRef.current.edit, "png");
            url = await bytesToDataUrl(out.buffer, out.mime);
          }
          if (!(await print(url))) throw new Error("the print dialog did not open");
        } catch (err) {
          logError("print:failed", err instanceof Error ? err.message : String(err));
          showToast(TEXT.printFailed, "error");
        }
      })();
    });
  }, [active, loaded, editable, commitTyping]);

  // ---- rendering
  const selected = edit.text.find((l) => l.id === selectedId) ?? null;
  const filter = adjustmentFilter(edit.adjustments);
  const showOverlay = editable && (edit.text.length > 0 || tool === "text");
  const position = frame
    ? {
        left: Math.round((frame.width - stage.width) / 2 + view.offsetX),
        top: Math.round((frame.height - stage.height) / 2 + view.offsetY),
      }
    : { left: 0, top: 0 };
  const cropOrigin = appliedCrop ?? { x: 0, y: 0 };

  return (
    <div className="flex h-full min-h-0 flex-col" data-ql-image-viewer>
      <ImageToolbar
        ready={ready}
        editable={editable}
        mode={view.mode}
        zoom={view.zoom}
        tool={tool}
        edited={isEdited(edit)}
        canUndo={history.undo.length > 0}
        canRedo={history.redo.length > 0}
        onFit={fit}
        onActual={actual}
        onZoomOut={() => zoomBy(1 / ZOOM_STEP)}
        onZoomIn={() => zoomBy(ZOOM_STEP)}
        onZoomPercent={(p) =>
          stage && frame && setView((v) => zoomAtCentre(v, p / 100, stage, frame, rotation))
        }
        onTool={chooseTool}
        onRotate={rotate}
        onFlip={flip}
        onUndo={undo}
        onRedo={redo}
        onReset={reset}
      />
      {natural && !editable && (
        <p className="border-b border-line px-3 py-1 text-[12px] text-muted" data-ql-image-edit-off>
          {TEXT.tooLargeToEdit(natural.width * natural.height)}
        </p>
      )}
      {tool === "crop" && (
        <CropPanel
          aspect={aspect}
          hasCrop={!!edit.crop}
          onAspect={(id) => {
            setAspect(id);
            if (natural) setCropDraft(defaultCrop(natural, aspectRatio(id)));
          }}
          onApply={() => {
            const draft = cropDraft;
            if (draft) commit((e) => ({ ...e, crop: draft }));
            chooseTool("view");
          }}
          onCancel={() => chooseTool("view")}
          onClear={() => {
            commit((e) => ({ ...e, crop: null }));
            chooseTool("view");
          }}
        />
      )}
      {tool === "adjust" && (
        <AdjustPanel
          adjustments={edit.adjustments}
          onAdjust={(key, value) =>
            commit((e) => ({ ...e, adjustments: { ...e.adjustments, [key]: value } }), `adjust:${key}`)
          }
          onSettle={() => setHistoryNow(endGesture(historyRef.current))}
        />
      )}
      {tool === "text" && (
        <TextPanel
          layer={selected}
          typed={selected && typed?.id === selected.id ? typed.text : null}
          onAdd={addLayer}
          onType={(text) => selected && typeText(selected.id, text)}
          onTypingDone={commitTyping}
          onPatch={(patch) => selected && patchLayer(selected.id, patch)}
          onDelete={() => selected && deleteLayer(selected.id)}
        />
      )}
      {tool === "resize" && (
        <SizePanel resize={edit.resize} onResize={(r) => commit((e) => ({ ...e, resize: r }))} />
      )}
      <div
        ref={frameRef}
        className="relative min-h-0 flex-1 overflow-hidden bg-panel-2 outline-none"
        tabIndex={0}
        role="img"
        aria-label={doc.displayName}
        data-ql-image-stage
        onPointerDown={onPointerDown}
        onKeyDown={onStageKey}
        onDoubleClick={onDoubleClick}
        style={{
          cursor: panning
            ? "grabbing"
            : stage && frame && canPan(stage, frame, rotation, view.zoom) && !cropping
              ? "grab"
              : undefined,
        }}
      >
        {
          <div
            data-ql-image-stage-box
            style={{
              position: "absolute",
              ...position,
              width: stage.width,
              height: stage.height,
              overflow: "hidden",
              transformOrigin: "50% 50%",
              transform: `rotate(${transform.rotation}deg) scale(${transform.zoom}) scaleX(${transform.flipX ? -1 : 1}) scaleY(${transform.flipY ? -1 : 1})`,
            }}
          >
            <div
              style={{
                position: "absolute",
                left: -cropOrigin.x,
                top: -cropOrigin.y,
                width: loaded.size.width,
                height: loaded.size.height,
              }}
            >
              {cropping && cropDraft ? (
                <ImageCropTool
                  src={loaded.src}
                  imageSize={loaded.size}
                  crop={cropDraft}
                  aspect={aspectRatio(aspect)}
                  filter={filter}
                  onChange={setCropDraft}
                />
              ) : (
                <StageImage image={loaded.image} filter={filter} />
              )}
              {showOverlay && !cropping && (
                <FabricTextOverlay
                  text={edit.text}
                  selectedId={selectedId}
                  imageSize={loaded.size}
                  interactive={tool === "text"}
                  transform={transform}
                  onSelect={select}
                  onChange={patchLayer}
                />
              )}
            </div>
          </div>
        }
        {
          <span
            className="pointer-events-none absolute bottom-2 left-2 rounded bg-ink/80 px-1.5 py-0.5 text-[11px] tabular-nums text-paper"
            data-ql-image-size-badge
          >
            {`${stage.width} × ${stage.height}`}
          </span>
        }
        {manySiblings && (
          <div
            data-ql-image-controls
            className="absolute bottom-2 right-2 flex items-center gap-1 text-[12px]"
          >
            <button
              type="button"
              title="Previous image"
              aria-label="Previous image"
              disabled={siblings.index <= 0}
              onClick={() => page(-1)}
              className="h-7 min-w-7 rounded-md bg-ink/80 px-2 text-paper disabled:opacity-35"
            >
              ‹
            </button>
            {siblings.index >= 0 && (
              <span className="rounded bg-ink/80 px-1.5 py-0.5 tabular-nums text-paper" data-ql-image-counter>
                {`${siblings.index + 1} / ${siblings.list.length}`}
              </span>
            )}
            <button
              type="button"
              title="Next image"
              aria-label="Next image"
              disabled={siblings.index < 0 || siblings.index >= siblings.list.length - 1}
              onClick={() => page(1)}
              className="h-7 min-w-7 rounded-md bg-ink/80 px-2 text-paper disabled:opacity-35"
            >
              ›
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

function Notice({ text }: { text: string }) {
  return (
    <div className="flex h-full items-center justify-center p-6" data-ql-image-viewer>
      <p className="text-sm opacity-80">{text}</p>
    </div>
  );
}

/** Encoded bytes as a data URL, for the print page, which cannot see this page's blob URLs. */
export function bytesToDataUrl(buffer: ArrayBuffer, mime: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("could not read the printed image"));
    reader.readAsDataURL(new Blob([buffer], { type: mime }));
  });
}
