// The PDF viewer: a continuous column of pages drawn as they come near the view, each with a text
// layer for selection and search and a link layer, a toolbar, a side panel of thumbnails or the
// outline, a search provider, a print handler, and the view (page, zoom, fit, rotation) remembered.

import "virtual:pdf-layers.css";
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { logPerf } from "../../diagnostics";
import { openExternal } from "../../hostBridge";
import { StorageKey } from "../../keysAndEvents";
import { readStored, removeStored, writeStored } from "../../storage";
import type { SearchProvider } from "../shared/search";
import { useWheelZoom } from "../shared/useWheelZoom";
import { isEditableTarget } from "../contract";
import { createLinkService, destinationPage } from "./linkService";
import { createPageDrawer, type PageDrawer } from "./pageDrawer";
import type { PdfPrintHandler } from "../contract";
import {
  printOpenPdfPages,
  printPdfDocument,
  printPdfFileOrPages,
  type PdfDocument,
} from "../shared/printPdf";
import { DrawCancelled, drawPage, dropDrawing, warmPdfWorker } from "./pdfEngine";
import {
  fitScale,
  initialZoom,
  nearestVisiblePdfPage,
  readInitialView,
  rotateBy,
  rotatedSize,
  stepZoom,
  WHEEL_ZOOM_STEP,
  ZOOM_STEP,
  type PdfFit,
  type PdfRotation,
  type PdfViewState,
  type Size,
} from "./pdfLogic";
import { PdfOutline } from "./PdfOutline";
import { PdfPasswordPrompt } from "./PdfPasswordPrompt";
import { PdfThumbnails } from "./PdfThumbnails";
import { PdfToolbar, type PdfPanel } from "./PdfToolbar";
import { usePdfDocument } from "./usePdfDocument";
import { usePdfSearch } from "./usePdfSearch";
import { useViewRestore } from "./useViewRestore";
import { observeIntersections, severable } from "../shared/severable";

export type { PdfViewState };

export type PdfViewerProps = {
  url?: string;
  /** The document's file; printing hands it to the printer as it is. */
  doc?: { path: string };
  active?: boolean;
  initialView?: unknown;
  onViewState?(state: PdfViewState): void;
  registerPrint?(handler: PdfPrintHandler | null): void;
  registerSearchProvider?(provider: SearchProvider | null): void;
  findBar?: ReactNode;
};

/** Space between pages, and above the first one. */
const PAGE_GAP = 12;

// Starting the worker with the viewer's module (loaded as soon as a PDF opens) takes its start-up
// cost off the path to the first page.
warmPdfWorker();

function readPanel(): PdfPanel | null {
  const v = readStored(StorageKey.pdfPanel);
  return v === "outline" || v === "thumbs" ? v : null;
}

type Zoom = { key: string; scale: number; fit: PdfFit | null; rotation: PdfRotation };

type PageSlotProps = {
  page: number;
  width: number;
  height: number;
  error: string | undefined;
  register(page: number, slot: HTMLDivElement | null, layers: HTMLDivElement | null): void;
};

const PageSlot = memo(function PageSlot({ page, width, height, error, register }: PageSlotProps) {
  const slot = useRef<HTMLDivElement | null>(null);
  const layers = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    register(page, slot.current, layers.current);
    return () => register(page, null, null);
  }, [page, register]);
  return (
    <div
      ref={slot}
      className="ql-pdf-page relative shrink-0 bg-white shadow"
      data-page={page}
      // Sized by hand and never `content-visibility: auto`: the engine keeps an element with it
      // alive after it is removed, so a closed file's thousands of pages would outlive its tab. Only
      // the pages near the view hold a drawing, so there is little for it to skip.
      style={{ width, height }}
    >
      <div ref={layers} className="ql-pdf-layers absolute left-0 top-0" />
      {error && (
        <div
          className="ql-pdf-page-error absolute inset-x-0 top-4 px-4 text-center text-sm text-danger"
          role="alert"
        >
          Page {page} render error: {error}
        </div>
      )}
    </div>
  );
});

export default function PdfViewer(props: PdfViewerProps) {
  if (!props.url) {
    return (
      <div className="flex h-full items-center justify-center text-sm text-muted">
        Open via the desktop app.
      </div>
    );
  }
  return <PdfDocumentView {...props} url={props.url} />;
}

function PdfDocumentView(props: PdfViewerProps & { url: string }) {
  const active = props.active ?? true;
  const { loaded, error, prompt } = usePdfDocument(props.url);
  // When the viewer came up: its share of opening the document runs from here to the first drawn page.
  const [mountedAt] = useState(() => performance.now());
  const paintedLoad = useRef<string | null>(null);
  const live = useRef(props);
  useEffect(() => {
    live.current = props;
  });

  const scroller = useRef<HTMLDivElement | null>(null);
  const [measuredBox, setBox] = useState<Size | null>(null);
  const [panel, setPanelState] = useState<PdfPanel | null>(readPanel);
  const [zoomState, setZoomState] = useState<Zoom | null>(null);
  const [pageState, setPageState] = useState<{ key: string; page: number } | null>(null);
  const [sizes, setSizes] = useState<{ key: string; map: ReadonlyMap<number, Size> } | null>(null);
  // The load whose first page has been drawn (or failed): thumbnails wait for it.
  const [firstDrawn, setFirstDrawn] = useState<string | null>(null);
  const [renderErrors, setRenderErrors] = useState<{ key: string; map: ReadonlyMap<number, string> } | null>(
    null,
  );

  const key = loaded?.key ?? null;
  // The view belongs to the viewer, not to one read of the file: a file read again after it changed
  // on disk (in place, or under a new URL when the workspace reloads it) keeps its page and zoom.
  const [viewKey] = useState(() => props.url);
  // The stored view is read once: later changes of it are this viewer's own reports.
  const [stored] = useState(() => readInitialView(props.initialView));
  const zoom: Zoom = useMemo(() => {
    if (zoomState && zoomState.key === viewKey) return zoomState;
    const z = initialZoom(stored);
    return { key: viewKey, scale: z.scale ?? 1, fit: z.fit, rotation: stored?.rotation ?? 0 };
  }, [zoomState, viewKey, stored]);
  const base = loaded?.base ?? null;
  const scale = useMemo(() => {
    if (zoom.fit && base && measuredBox) return fitScale(zoom.fit, base, measuredBox, zoom.rotation);
    return zoom.scale;
  }, [zoom, base, measuredBox]);
  const rotation = zoom.rotation;
  const fit = zoom.fit;
  const pageCount = loaded?.pageCount ?? 0;
  // A file read again may have fewer pages than the one shown before.
  const keptPage =
    pageState && pageState.key === viewKey
      ? pageCount > 0
        ? Math.min(pageState.page, pageCount)
        : pageState.page
      : null;
  const page = keptPage ?? 1;
  const measured = sizes && sizes.key === key ? sizes.map : null;
  const errors = renderErrors && renderErrors.key === key ? renderErrors.map : null;

  const view = useRef({ scale, rotation, page, pageCount });
  // The page the view opens on (where a restore takes it).
  const openingPage = useRef<number>(1);
  // Kept before the layout effects run: the first page is drawn from one, at the scale it is laid out at.
  useLayoutEffect(() => {
    view.current = { scale, rotation, page, pageCount };
    openingPage.current = keptPage ?? stored?.page ?? 1;
  });

  const slots = useRef(new Map<number, HTMLDivElement>());
  const box = useRef<Size | null>(null);

  // Where the middle of the view is on the current page, taken before a change of scale or rotation
  // and put back after it, so the same point of the same page stays in view (and stays current).
  const anchor = useRef<{ page: number; fraction: number } | null>(null);
  const keepAnchor = () => {
    const el = scroller.current;
    const n = view.current.page;
    const slot = slots.current.get(n);
    if (!el || !slot || slot.offsetHeight === 0) return;
    const middle = el.scrollTop + el.clientHeight / 2;
    anchor.current = { page: n, fraction: (middle - slot.offsetTop) / slot.offsetHeight };
  };
  const keepAnchorRef = useRef(keepAnchor);
  useEffect(() => {
    keepAnchorRef.current = keepAnchor;
  });

  // The box the pages are fitted into, measured at most once per animation frame. A fitted scale
  // follows the box, so the view's place is kept when the box changes (a side panel opens, the
  // window widens): the pages are still laid out at the old scale here.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    let frame: number | null = null;
    const measure = () => {
      frame = null;
      const width = el.clientWidth;
      const height = el.clientHeight;
      const last = box.current;
      if (last && (last.width !== width || last.height !== height)) keepAnchorRef.current();
      box.current = { width, height };
      setBox((prev) => (prev && prev.width === width && prev.height === height ? prev : { width, height }));
    };
    const ro = new ResizeObserver(() => {
      if (frame === null) frame = requestAnimationFrame(measure);
    });
    ro.observe(el);
    measure();
    return () => {
      ro.disconnect();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, []);

  // ---- moving around --------------------------------------------------------------------------

  const layerHosts = useRef(new Map<number, HTMLDivElement>());
  const drawer = useRef<PageDrawer | null>(null);
  const observer = useRef<IntersectionObserver | null>(null);

  const targetTop = (n: number): number | null => {
    const slot = slots.current.get(n);
    return slot ? Math.max(0, slot.offsetTop - PAGE_GAP) : null;
  };

  const setPage = useCallback(
    (n: number) =>
      setPageState((prev) =>
        prev && prev.key === viewKey && prev.page === n ? prev : { key: viewKey, page: n },
      ),
    [viewKey],
  );

  const goToPage = useCallback(
    (n: number) => {
      const count = view.current.pageCount;
      if (count <= 0) return;
      const target = Math.min(count, Math.max(1, Math.round(n)));
      const el = scroller.current;
      const slot = slots.current.get(target);
      if (el && slot) el.scrollTop = Math.max(0, slot.offsetTop - PAGE_GAP);
      view.current.page = target;
      setPage(target);
    },
    [setPage],
  );

  const isAt = (n: number): boolean => {
    const el = scroller.current;
    const top = targetTop(n);
    if (!el || top === null || el.clientHeight === 0) return false;
    const max = el.scrollHeight - el.clientHeight;
    return Math.abs(el.scrollTop - Math.min(top, max)) <= 1;
  };

  const restore = useViewRestore({
    docKey: key,
    targetPage: keptPage ?? stored?.page,
    pageCount,
    goToPage,
    isAt,
  });
  const { userActed, reporting } = restore;

  useEffect(() => {
    if (!reporting || !key) return;
    live.current.onViewState?.({ page, scale, fit, rotation });
  }, [reporting, key, page, scale, fit, rotation]);

  // Zooming, turning and a fitted scale that followed the box keep the current page where it was.
  useLayoutEffect(() => {
    const a = anchor.current;
    anchor.current = null;
    const el = scroller.current;
    const slot = a ? slots.current.get(a.page) : null;
    if (a && el && slot)
      el.scrollTop = Math.max(0, slot.offsetTop + a.fraction * slot.offsetHeight - el.clientHeight / 2);
  }, [scale, rotation]);
  // A place taken for a change that left the scale as it was is not kept for a later one.
  useLayoutEffect(() => {
    anchor.current = null;
  });

  const setZoom = (next: Partial<Omit<Zoom, "key">>) => {
    userActed();
    keepAnchor();
    setZoomState({ ...zoom, scale, ...next, key: viewKey });
  };
  const zoomStep = (step: number) => setZoom({ scale: stepZoom(scale, step), fit: null });
  const zoomTo = (s: number) => setZoom({ scale: s, fit: null });
  const setFit = (f: PdfFit) => setZoom({ fit: f });
  const rotate = (step: number) => setZoom({ rotation: rotateBy(rotation, step) });
  const userGoTo = (n: number) => {
    userActed();
    goToPage(n);
  };

  const setPanel = (next: PdfPanel) => {
    const value = panel === next ? null : next;
    setPanelState(value);
    if (value) writeStored(StorageKey.pdfPanel, value);
    else removeStored(StorageKey.pdfPanel);
  };

  // ---- links and search --------------------------------------------------------------------------

  const search = usePdfSearch({
    doc: loaded?.doc ?? null,
    pageCount,
    registerSearchProvider: props.registerSearchProvider,
    goToPage: userGoTo,
    scrollBox: () => scroller.current,
  });
  const { setTextLayer } = search;

  // ---- drawing ------------------------------------------------------------------------------------

  // Set up as the pages are laid out, before the engine paints them: the first page starts drawing
  // while the column is still being laid out and painted, not after.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!loaded || !el) return;
    const links = createLinkService({
      doc: () => loaded.doc,
      pageCount: () => view.current.pageCount,
      currentPage: () => view.current.page,
      goToPage: (n) => {
        userActed();
        goToPage(n);
      },
      openExternal: (url) => void openExternal(url).catch(() => {}),
    });
    const d = createPageDrawer<{ unscaled: Size; cancel(): void }>({
      draw(n, host) {
        let cancelled = false;
        let inner: { cancel(): void } | null = null;
        const done = loaded.doc.getPage(n).then((p) => {
          if (cancelled) throw new DrawCancelled("cancelled");
          const job = drawPage(p, host, {
            scale: view.current.scale,
            rotation: view.current.rotation,
            devicePixelRatio: window.devicePixelRatio,
            links,
            onText: (spans, items) => setTextLayer(n, { root: host, spans, items }),
          });
          inner = job;
          return job.done;
        });
        return {
          done,
          cancel() {
            cancelled = true;
            inner?.cancel();
            dropDrawing(host);
          },
        };
      },
      onDrawn(n, result) {
        // The updates below keep the page's size alone: an update that changes nothing stays queued,
        // with whatever it closes over, until the viewer next renders, which a closed viewer never
        // does. Closing over the drawn page would keep its text layer and, through it, every element
        // of the closed document.
        const unscaled = result.unscaled;
        if (paintedLoad.current !== loaded.key) {
          paintedLoad.current = loaded.key;
          logPerf("pdf:painted", mountedAt, `page ${n} of ${loaded.pageCount}`);
        }
        setFirstDrawn(loaded.key);
        setSizes((prev) => {
          const map = prev && prev.key === loaded.key ? prev.map : new Map<number, Size>();
          const old = map.get(n) ?? loaded.base;
          if (Math.abs(old.width - unscaled.width) < 0.5 && Math.abs(old.height - unscaled.height) < 0.5)
            return prev;
          const next = new Map(map);
          next.set(n, unscaled);
          return { key: loaded.key, map: next };
        });
        setRenderErrors((prev) => {
          if (!prev || prev.key !== loaded.key || !prev.map.has(n)) return prev;
          const next = new Map(prev.map);
          next.delete(n);
          return { key: loaded.key, map: next };
        });
      },
      onError(n, err) {
        setFirstDrawn(loaded.key);
        setRenderErrors((prev) => {
          const next = new Map(prev && prev.key === loaded.key ? prev.map : []);
          next.set(n, err instanceof Error ? err.message : String(err));
          return { key: loaded.key, map: next };
        });
      },
      onDropped: (n) => setTextLayer(n, null),
      isCancel: (err) =>
        err instanceof DrawCancelled ||
        (err instanceof Error &&
          (err.name === "RenderingCancelledException" || err.name === "AbortException")),
    });
    for (const [n, host] of layerHosts.current) d.setElement(n, host);
    drawer.current = d;
    const watch = observeIntersections(
      (entries) => {
        for (const entry of entries) {
          const n = Number((entry.target as HTMLElement).dataset.page);
          if (entry.isIntersecting) d.enter(n);
          else d.leave(n);
        }
      },
      { root: el, rootMargin: "150% 0px" },
    );
    const io = watch.observer;
    for (const slot of slots.current.values()) io.observe(slot);
    observer.current = io;
    // The page the view opens on is drawn first, without waiting for the observer's first report.
    d.enter(Math.min(Math.max(1, Math.round(openingPage.current)), loaded.pageCount));
    return () => {
      watch.end();
      observer.current = null;
      d.destroy();
      drawer.current = null;
    };
  }, [loaded, goToPage, userActed, setTextLayer, mountedAt]);

  // A new scale or rotation draws every page again; the first drawing of a document is the
  // observer's.
  const drawnAt = useRef<{ key: string | null; scale: number; rotation: number } | null>(null);
  useEffect(() => {
    const prev = drawnAt.current;
    drawnAt.current = { key, scale, rotation };
    if (prev && prev.key === key && (prev.scale !== scale || prev.rotation !== rotation))
      drawer.current?.redrawAll();
  }, [key, scale, rotation]);

  const register = useCallback((n: number, slot: HTMLDivElement | null, layers: HTMLDivElement | null) => {
    const oldSlot = slots.current.get(n);
    if (oldSlot && oldSlot !== slot) observer.current?.unobserve(oldSlot);
    if (slot && layers) {
      slots.current.set(n, slot);
      layerHosts.current.set(n, layers);
      drawer.current?.setElement(n, layers);
      observer.current?.observe(slot);
    } else {
      slots.current.delete(n);
      layerHosts.current.delete(n);
      drawer.current?.setElement(n, null);
    }
  }, []);

  // The current page, from the scroll position, at most once per animation frame.
  const scrollFrame = useRef<number | null>(null);
  const onScroll = () => {
    if (scrollFrame.current !== null) return;
    scrollFrame.current = requestAnimationFrame(() => {
      scrollFrame.current = null;
      const el = scroller.current;
      if (!el) return;
      const boxes = [...slots.current].map(([n, s]) => ({
        page: n,
        top: s.offsetTop,
        height: s.offsetHeight,
      }));
      const inRange = drawer.current?.inRange() ?? new Set<number>();
      setPage(nearestVisiblePdfPage(el, boxes, inRange, view.current.page));
    });
  };
  useEffect(
    () => () => {
      if (scrollFrame.current !== null) cancelAnimationFrame(scrollFrame.current);
    },
    [],
  );

  useWheelZoom(scroller, (direction) => zoomStep(direction * WHEEL_ZOOM_STEP));

  // Keys, while this tab is the active one.
  const keyActions = useRef({ zoomStep, setFit, userGoTo });
  useEffect(() => {
    keyActions.current = { zoomStep, setFit, userGoTo };
  });
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || isEditableTarget(e.target)) return;
      const a = keyActions.current;
      const mod = e.ctrlKey || e.metaKey;
      const inPages = !!scroller.current?.contains(document.activeElement);
      if (!mod && inPages && (e.key === "Home" || e.key === "End")) {
        e.preventDefault();
        a.userGoTo(e.key === "Home" ? 1 : view.current.pageCount);
      } else if (mod && !e.altKey && (e.key === "=" || e.key === "+")) {
        e.preventDefault();
        a.zoomStep(ZOOM_STEP);
      } else if (mod && !e.altKey && e.key === "-") {
        e.preventDefault();
        a.zoomStep(-ZOOM_STEP);
      } else if (mod && !e.altKey && e.key === "0") {
        e.preventDefault();
        a.setFit("width");
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active]);

  // ---- printing -----------------------------------------------------------------------------------

  // The workspace hears only the active tab's handler, so it is handed over again on activation.
  const { registerPrint } = props;
  const locked = !!loaded?.locked || prompt !== null;
  useEffect(() => {
    if (!registerPrint || !active) return;
    const doc = loaded?.doc ?? null;
    const path = props.doc?.path;
    // A file goes to the printer as it is, so it needs nothing drawn: printing right after the tab came
    // to the front works before the document has loaded. Only its pages, for a printer that takes no
    // PDF, need the loaded document. A file that took a password is encrypted, on disk and in its
    // bytes: what is printed is what the password opened, the pages of the open document.
    const pages = async () => {
      if (!doc) return false;
      return locked ? printOpenPdfPages(doc as unknown as PdfDocument) : printPdfDocument(doc);
    };
    // The workspace keeps the handler past this run, and past the viewer: it gets a stand-in that
    // lets go of the document once the next run or the close has cut it off.
    const handler = severable(
      async () => (path && !locked ? printPdfFileOrPages(path, pages) : pages()),
      Promise.resolve(false),
    );
    registerPrint(handler.call);
    return handler.cut;
  }, [registerPrint, active, loaded, locked, props.doc?.path]);
  useEffect(() => () => live.current.registerPrint?.(null), []);

  // ---- layout -------------------------------------------------------------------------------------

  const pageSlots = [];
  if (loaded) {
    for (let n = 1; n <= loaded.pageCount; n++) {
      const size = rotatedSize(measured?.get(n) ?? loaded.base, rotation);
      pageSlots.push(
        <PageSlot
          key={n}
          page={n}
          width={Math.round(size.width * scale)}
          height={Math.round(size.height * scale)}
          error={errors?.get(n)}
          register={register}
        />,
      );
    }
  }

  const status =
    search.partialCount !== null ? `Reading pages… ${search.partialCount} matches so far` : undefined;

  return (
    <div className="ql-pdf-viewer flex h-full min-h-0 flex-col" data-ql-pdf="">
      <PdfToolbar
        panel={panel}
        onTogglePanel={setPanel}
        hasOutline={!!loaded?.outline}
        page={page}
        pageCount={pageCount}
        onGoToPage={userGoTo}
        scale={scale}
        onZoomStep={(dir) => zoomStep(dir * ZOOM_STEP)}
        onZoomTo={zoomTo}
        fit={fit}
        onFit={setFit}
        onRotate={rotate}
        status={status}
      />
      {props.findBar && <div className="ql-find-row">{props.findBar}</div>}
      <div className="flex min-h-0 flex-1">
        {panel === "outline" && loaded?.outline && (
          <PdfOutline
            outline={loaded.outline}
            onSelect={(dest) =>
              void destinationPage(loaded.doc, dest).then((n) => {
                if (n !== null) userGoTo(n);
              })
            }
          />
        )}
        {panel === "thumbs" && loaded && (
          <PdfThumbnails
            doc={loaded.doc}
            pageCount={loaded.pageCount}
            current={page}
            rotation={rotation}
            waiting={firstDrawn !== loaded.key}
            onSelect={userGoTo}
          />
        )}
        <div
          ref={scroller}
          className="ql-pdf-pages min-w-0 flex-1 overflow-auto"
          tabIndex={0}
          aria-label="Pages"
          onScroll={onScroll}
          onPointerDown={userActed}
          onKeyDown={userActed}
          onTouchStart={userActed}
          onWheel={userActed}
        >
          {error ? (
            <div className="ql-pdf-error p-6 text-sm text-danger" role="alert">
              PDF error: {error}
            </div>
          ) : (
            <div
              className="relative flex flex-col items-center"
              style={{ gap: PAGE_GAP, padding: `${PAGE_GAP}px 0` }}
            >
              {pageSlots}
            </div>
          )}
        </div>
      </div>
      {prompt && (
        <PdfPasswordPrompt incorrect={prompt.incorrect} onSubmit={prompt.submit} onCancel={prompt.cancel} />
      )}
    </div>
  );
}
