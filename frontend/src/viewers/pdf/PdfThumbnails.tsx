// Page thumbnails in a virtualised list: only the rows near the view exist, and a row's picture is
// drawn when it comes within reach of the view and dropped when it leaves.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { drawThumbnail, dropDrawing, type PDFDocumentProxy } from "./pdfEngine";
import { observeIntersections } from "../shared/severable";
import { THUMB_ROW_HEIGHT, THUMB_WIDTH, thumbnailWindow } from "./pdfLogic";

const DRAW_MARGIN_PX = 200;

type ThumbProps = {
  doc: PDFDocumentProxy;
  page: number;
  rotation: number;
  current: boolean;
  waiting: boolean;
  list: HTMLElement | null;
  onSelect(page: number): void;
};

function Thumb({ doc, page, rotation, current, waiting, list, onSelect }: ThumbProps) {
  const box = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    const el = box.current;
    if (!el || !list || waiting) return;
    let controller: AbortController | null = null;
    const drop = () => {
      controller?.abort();
      controller = null;
      dropDrawing(el);
    };
    const watch = observeIntersections(
      (entries) => {
        const near = entries[entries.length - 1]?.isIntersecting;
        if (!near) return drop();
        if (controller) return;
        const mine = new AbortController();
        controller = mine;
        doc
          .getPage(page)
          .then((p) => drawThumbnail(p, THUMB_WIDTH, rotation, window.devicePixelRatio, mine.signal))
          .then(
            (canvas) => {
              if (!mine.signal.aborted) el.replaceChildren(canvas);
            },
            // A thumbnail that cannot be drawn stays an empty box.
            () => {},
          );
      },
      { root: list, rootMargin: `${DRAW_MARGIN_PX}px 0px` },
    );
    watch.observer.observe(el);
    return () => {
      watch.end();
      drop();
    };
  }, [doc, page, rotation, list, waiting]);

  return (
    <button
      type="button"
      title={`Page ${page}`}
      aria-current={current ? "page" : undefined}
      className="ql-pdf-thumb flex w-full flex-col items-center justify-center gap-1"
      style={{ height: THUMB_ROW_HEIGHT }}
      onClick={() => onSelect(page)}
    >
      <div
        ref={box}
        className={`ql-pdf-thumb-box overflow-hidden${current ? " ql-pdf-thumb-current outline-2 outline-offset-2 outline-copper" : ""}`}
        style={{ width: THUMB_WIDTH, minHeight: 169, background: "#fff" }}
      />
      <span className="text-xs text-muted">{page}</span>
    </button>
  );
}

export type PdfThumbnailsProps = {
  doc: PDFDocumentProxy;
  pageCount: number;
  current: number;
  rotation: number;
  /** The document's first page is not drawn yet: thumbnails are drawn after it. */
  waiting?: boolean;
  onSelect(page: number): void;
};

export function PdfThumbnails({
  doc,
  pageCount,
  current,
  rotation,
  waiting = false,
  onSelect,
}: PdfThumbnailsProps) {
  const [list, setList] = useState<HTMLDivElement | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);
  const attach = useCallback((el: HTMLDivElement | null) => {
    listRef.current = el;
    setList(el);
  }, []);
  const [view, setView] = useState({ top: 0, height: 0 });

  useLayoutEffect(() => {
    if (!list) return;
    const measure = () => setView({ top: list.scrollTop, height: list.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(list);
    return () => ro.disconnect();
  }, [list]);

  // Keep the current page's row in view.
  useEffect(() => {
    const el = listRef.current;
    if (!el || current < 1) return;
    const top = (current - 1) * THUMB_ROW_HEIGHT;
    if (top < el.scrollTop || top + THUMB_ROW_HEIGHT > el.scrollTop + el.clientHeight)
      el.scrollTop = Math.max(0, top - (el.clientHeight - THUMB_ROW_HEIGHT) / 2);
  }, [list, current]);

  const { first, last } = thumbnailWindow(view.top, view.height, pageCount);
  const rows = [];
  for (let p = first; p <= last; p++)
    rows.push(
      <Thumb
        key={p}
        doc={doc}
        page={p}
        rotation={rotation}
        current={p === current}
        waiting={waiting}
        list={list}
        onSelect={onSelect}
      />,
    );
  return (
    <div
      ref={attach}
      aria-label="Page thumbnails"
      className="ql-pdf-thumbs h-full w-44 shrink-0 overflow-auto border-r border-line"
      onScroll={(e) => setView({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight })}
    >
      <div style={{ height: (first - 1) * THUMB_ROW_HEIGHT }} />
      {rows}
      <div style={{ height: Math.max(0, pageCount - last) * THUMB_ROW_HEIGHT }} />
    </div>
  );
}
