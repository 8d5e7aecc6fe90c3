// The PDF toolbar: side panels, the page and zoom fields, zoom steps, fit and rotation.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { BarButton } from "../../chrome/Buttons";
import { parsePageInput, parseZoomInput, type PdfFit } from "./pdfLogic";

export type PdfPanel = "outline" | "thumbs";

export type PdfToolbarProps = {
  panel: PdfPanel | null;
  onTogglePanel(panel: PdfPanel): void;
  hasOutline: boolean;
  page: number;
  pageCount: number;
  onGoToPage(page: number): void;
  scale: number;
  onZoomStep(step: number): void;
  onZoomTo(scale: number): void;
  fit: PdfFit | null;
  onFit(fit: PdfFit): void;
  onRotate(step: number): void;
  /** Shown at the end of the bar (search progress). */
  status?: ReactNode;
};

const SHAKE_MS = 360;

function ToolButton(props: Omit<Parameters<typeof BarButton>[0], "className">) {
  return <BarButton {...props} className="ql-pdf-tool h-7 min-w-7 px-1.5 text-sm" />;
}

/** A field that edits a draft and commits on Enter or when it loses focus. */
function useDraft(): [string | null, (v: string | null) => void] {
  return useState<string | null>(null);
}

export function PdfToolbar(props: PdfToolbarProps) {
  const [pageDraft, setPageDraft] = useDraft();
  const [zoomDraft, setZoomDraft] = useDraft();
  const [shaking, setShaking] = useState(false);
  const shakeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (shakeTimer.current) clearTimeout(shakeTimer.current);
    },
    [],
  );

  const commitPage = () => {
    if (pageDraft === null) return;
    const n = parsePageInput(pageDraft, props.pageCount);
    if (n === null) {
      setShaking(true);
      if (shakeTimer.current) clearTimeout(shakeTimer.current);
      shakeTimer.current = setTimeout(() => setShaking(false), SHAKE_MS);
    } else props.onGoToPage(n);
    setPageDraft(null);
  };

  const commitZoom = () => {
    if (zoomDraft === null) return;
    const scale = parseZoomInput(zoomDraft);
    if (scale !== null) props.onZoomTo(scale);
    setZoomDraft(null);
  };

  const percent = String(Math.round(props.scale * 100));
  return (
    <div className="ql-pdf-toolbar flex shrink-0 flex-wrap items-center gap-1 border-b border-line bg-panel px-2 py-1">
      <ToolButton
        label="Page thumbnails"
        pressed={props.panel === "thumbs"}
        onClick={() => props.onTogglePanel("thumbs")}
      >
        pages
      </ToolButton>
      <ToolButton
        label="Outline (bookmarks)"
        title={props.hasOutline ? "Outline (bookmarks)" : "No outline in this PDF"}
        pressed={props.panel === "outline"}
        disabled={!props.hasOutline}
        onClick={() => props.onTogglePanel("outline")}
      >
        outline
      </ToolButton>
      <span className="mx-1 h-4 w-px bg-line" aria-hidden="true" />
      <input
        aria-label="Page number"
        className={`ql-pdf-field w-12 rounded border border-line bg-ink px-1 text-right text-sm text-paper${shaking ? " ql-shake" : ""}`}
        inputMode="numeric"
        value={pageDraft ?? String(props.page)}
        onFocus={(e) => e.currentTarget.select()}
        onChange={(e) => setPageDraft(e.target.value)}
        onKeyDown={(e) => {
          // Leaving the field commits it.
          if (e.key === "Enter") e.currentTarget.blur();
        }}
        onBlur={commitPage}
      />
      <span className="ql-pdf-count text-sm text-muted">/ {props.pageCount > 0 ? props.pageCount : "…"}</span>
      <span className="mx-1 h-4 w-px bg-line" aria-hidden="true" />
      <ToolButton label="Zoom out" onClick={() => props.onZoomStep(-1)}>
        −
      </ToolButton>
      <input
        aria-label="Zoom percentage"
        className="ql-pdf-field w-12 rounded border border-line bg-ink px-1 text-right text-sm text-paper"
        inputMode="numeric"
        value={zoomDraft ?? percent}
        onFocus={(e) => e.currentTarget.select()}
        onChange={(e) => setZoomDraft(e.target.value)}
        onKeyDown={(e) => {
          // Leaving the field commits it.
          if (e.key === "Enter") e.currentTarget.blur();
        }}
        onBlur={commitZoom}
      />
      <span className="text-sm text-muted">%</span>
      <ToolButton label="Zoom in" onClick={() => props.onZoomStep(1)}>
        +
      </ToolButton>
      <ToolButton label="Fit to width" pressed={props.fit === "width"} onClick={() => props.onFit("width")}>
        fit width
      </ToolButton>
      <ToolButton label="Fit full page" pressed={props.fit === "page"} onClick={() => props.onFit("page")}>
        fit page
      </ToolButton>
      <span className="mx-1 h-4 w-px bg-line" aria-hidden="true" />
      <ToolButton label="Rotate left" onClick={() => props.onRotate(-90)}>
        ↺
      </ToolButton>
      <ToolButton label="Rotate right" onClick={() => props.onRotate(90)}>
        ↻
      </ToolButton>
      {props.status && <span className="ml-auto text-xs text-muted">{props.status}</span>}
    </div>
  );
}
