// Each tab's view mode and view metadata (scroll offset, PDF page and zoom), kept in the host as the
// user scrolls. Writes are held back 400 ms per document: a burst of scroll events writes once, and a
// pending write of one document is never dropped because another document was scrolled meanwhile.

import { useEffect, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import {
  saveViewState as hostSaveViewState,
  isUntitledPath,
  type OpenDocument,
  type ViewMode,
} from "../hostBridge";

export const VIEW_STATE_DELAY_MS = 400;

/** An open record; scrolled formats hold `scroll`, PDF its page, scale, fit and rotation. */
export type ViewMeta = Record<string, unknown>;

export type ViewStateDeps = {
  saveViewState(path: string, lastView: ViewMode, viewMeta: string | null): Promise<void>;
  /** Where a failed background write goes (default: ignored). */
  onError?(err: unknown): void;
};

export type ViewState = {
  views(): ReadonlyMap<string, ViewMode>;
  subscribe(listener: () => void): () => void;
  viewOf(path: string): ViewMode | undefined;
  setView(path: string, view: ViewMode): void;
  viewMeta(path: string): ViewMeta | undefined;
  setViewMeta(path: string, meta: ViewMeta): void;
  /** Sets the view and writes it to the host at once (not for untitled documents). */
  changeView(path: string, view: ViewMode): void;
  /** Stores a document area's scroll offset and schedules the write. */
  contentScroll(doc: OpenDocument, scrollTop: number): void;
  /** Merges a PDF view state into the metadata and schedules the write. */
  pdfViewState(path: string, state: ViewMeta): void;
  /** Stores a text editor's caret and selection and schedules the write (not for untitled documents). */
  textSelection(path: string, selection: TextSelection): void;
  /** (Re)starts the path's pending write. */
  persistViewMeta(path: string): void;
  /** Writes the path's pending state now, then forgets its view and metadata. */
  dropViewState(path: string): void;
  /** Writes every pending state now. */
  flush(): void;
  dispose(): void;
};

type Timer = ReturnType<typeof setTimeout>;

/** A text editor's selection as character offsets: `anchor` where it began, `head` where the caret is. */
export type TextSelection = { anchor: number; head: number };

/** The selection stored in a document's metadata, when it holds a valid one. */
export function storedSelection(meta: unknown): TextSelection | null {
  const sel = (meta as { selection?: unknown } | null | undefined)?.selection as
    { anchor?: unknown; head?: unknown } | undefined;
  const offset = (n: unknown): n is number => typeof n === "number" && Number.isInteger(n) && n >= 0;
  return sel && offset(sel.anchor) && offset(sel.head) ? { anchor: sel.anchor, head: sel.head } : null;
}

function isScrolledFormat(doc: OpenDocument): boolean {
  return doc.format !== "pdf" && doc.format !== "web";
}

export function createViewState(deps: ViewStateDeps): ViewState {
  let views = new Map<string, ViewMode>();
  const metas = new Map<string, ViewMeta>();
  const pending = new Map<string, Timer>();
  const listeners = new Set<() => void>();

  const emit = () => {
    for (const l of [...listeners]) l();
  };

  const write = (path: string) => {
    const meta = metas.get(path);
    deps
      .saveViewState(path, views.get(path) ?? "preview", meta ? JSON.stringify(meta) : null)
      .catch((err) => deps.onError?.(err));
  };

  const writeNow = (path: string) => {
    const t = pending.get(path);
    if (t === undefined) return;
    clearTimeout(t);
    pending.delete(path);
    write(path);
  };

  const persistViewMeta = (path: string) => {
    if (isUntitledPath(path)) return;
    const t = pending.get(path);
    if (t !== undefined) clearTimeout(t);
    pending.set(
      path,
      setTimeout(() => {
        pending.delete(path);
        write(path);
      }, VIEW_STATE_DELAY_MS),
    );
  };

  const setView = (path: string, view: ViewMode) => {
    if (views.get(path) === view) return;
    views = new Map(views);
    views.set(path, view);
    emit();
  };

  return {
    views: () => views,
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    viewOf: (path) => views.get(path),
    setView,
    viewMeta: (path) => metas.get(path),
    setViewMeta(path, meta) {
      metas.set(path, meta);
    },
    changeView(path, view) {
      setView(path, view);
      if (isUntitledPath(path)) return;
      // A view change is written at once; a scroll write still pending goes with it.
      const t = pending.get(path);
      if (t !== undefined) clearTimeout(t);
      pending.delete(path);
      write(path);
    },
    contentScroll(doc, scrollTop) {
      if (isUntitledPath(doc.path) || !isScrolledFormat(doc)) return;
      metas.set(doc.path, { ...(metas.get(doc.path) ?? {}), scroll: scrollTop });
      persistViewMeta(doc.path);
    },
    pdfViewState(path, state) {
      metas.set(path, { ...(metas.get(path) ?? {}), ...state });
      persistViewMeta(path);
    },
    textSelection(path, selection) {
      if (isUntitledPath(path)) return;
      const before = storedSelection(metas.get(path));
      if (before && before.anchor === selection.anchor && before.head === selection.head) return;
      metas.set(path, { ...(metas.get(path) ?? {}), selection: { ...selection } });
      persistViewMeta(path);
    },
    persistViewMeta,
    dropViewState(path) {
      writeNow(path);
      metas.delete(path);
      if (views.has(path)) {
        views = new Map(views);
        views.delete(path);
        emit();
      }
    },
    flush() {
      for (const path of [...pending.keys()]) writeNow(path);
    },
    dispose() {
      for (const t of pending.values()) clearTimeout(t);
      pending.clear();
    },
  };
}

/** The stored scroll offset of a document's metadata (0 when none). */
export function storedScroll(meta: ViewMeta | undefined): number {
  const s = meta?.scroll;
  return typeof s === "number" && Number.isFinite(s) && s > 0 ? s : 0;
}

/**
 * The element that scrolls a document: a Markdown preview's own scroller while the preview shows
 * (with the source drawer beside it too), else the source editor's scroller when the tab holds one,
 * else the document area itself.
 */
export function documentScroller(area: HTMLElement): HTMLElement {
  const preview = area.querySelector<HTMLElement>(".ql-markdown-scroll");
  if (preview && preview.closest<HTMLElement>(".ql-markdown-preview")?.style.display !== "none")
    return preview;
  return area.querySelector<HTMLElement>(".cm-scroller") ?? area;
}

const RESTORE_WAIT_MS = 3000;
const SETTLE_FRAMES = 30;
/** How long a restore waits for a document still filling in to grow tall enough for its offset. */
const FILL_WAIT_MS = 3000;

export type ViewStateHook = {
  viewState: ViewState;
  views: ReadonlyMap<string, ViewMode>;
  contentScrollRef: RefObject<HTMLElement | null>;
  onChangeView(view: ViewMode): void;
  onContentScroll(): void;
  onPdfViewState(state: ViewMeta): void;
  onTextSelection(path: string, selection: TextSelection): void;
};

/**
 * The view state of the workspace's tabs, bound to the active tab. Also restores the active tab's
 * scroll offset on the next animation frame whenever the active tab or the tabs change.
 */
export function useViewState(
  activePath: string | null,
  openDocs: readonly OpenDocument[],
  /** Has the editors write the text they still hold: the other view shows the text as written. */
  flushEdits: () => void = () => {},
): ViewStateHook {
  const [viewState] = useState(() =>
    createViewState({ saveViewState: (path, view, meta) => hostSaveViewState(path, view, meta) }),
  );
  const views = useSyncExternalStore(viewState.subscribe, viewState.views);
  const contentScrollRef = useRef<HTMLElement | null>(null);
  const activeRef = useRef<OpenDocument | null>(null);
  const active = openDocs.find((d) => d.path === activePath) ?? null;
  useEffect(() => {
    activeRef.current = active;
  });

  useEffect(() => () => viewState.flush(), [viewState]);

  useEffect(() => {
    if (!active || !isScrolledFormat(active) || typeof requestAnimationFrame !== "function") return;
    let observer: MutationObserver | null = null;
    let giveUp: ReturnType<typeof setTimeout> | null = null;
    let late = 0;
    let stopSettle = () => {};
    // Taken now: a viewer that reports its first scroll position while it starts must not replace it.
    const offset = storedScroll(viewState.viewMeta(active.path));
    const restore = (el: HTMLElement) => {
      documentScroller(el).scrollTop = offset;
    };
    // The editor measures its lines over its first frames and may move the offset meanwhile: it is
    // put back each frame until it holds, and left alone as soon as the user scrolls or types.
    const settle = (el: HTMLElement) => {
      if (offset === 0) return;
      let held = 0;
      let frames = 0;
      const stop = () => {
        cancelAnimationFrame(late);
        el.removeEventListener("wheel", stop, true);
        el.removeEventListener("keydown", stop, true);
        el.removeEventListener("pointerdown", stop, true);
      };
      el.addEventListener("wheel", stop, true);
      el.addEventListener("keydown", stop, true);
      el.addEventListener("pointerdown", stop, true);
      const started = performance.now();
      const step = () => {
        const scroller = documentScroller(el);
        if (Math.abs(scroller.scrollTop - offset) > 1) {
          held = 0;
          scroller.scrollTop = offset;
        } else held++;
        // A document that fills in a step at a time (a long Markdown preview) is not tall enough for
        // its offset at first: the restore goes on while it grows, for a while.
        const short = scroller.scrollHeight - scroller.clientHeight < offset - 1;
        const waiting = short ? performance.now() - started < FILL_WAIT_MS : ++frames < SETTLE_FRAMES;
        if (held >= 3 || !waiting) return stop();
        late = requestAnimationFrame(step);
      };
      late = requestAnimationFrame(step);
      stopSettle = stop;
    };
    const frame = requestAnimationFrame(() => {
      const el = contentScrollRef.current;
      if (!el) return;
      restore(el);
      const ownScroller = () => documentScroller(el) !== el;
      if (ownScroller()) return settle(el);
      // A viewer renders a paint after its tab becomes active: its scroller gets the offset then.
      if (typeof MutationObserver === "undefined") return;
      observer = new MutationObserver(() => {
        if (!ownScroller()) return;
        observer?.disconnect();
        settle(el);
      });
      observer.observe(el, { childList: true, subtree: true });
      giveUp = setTimeout(() => observer?.disconnect(), RESTORE_WAIT_MS);
    });
    return () => {
      cancelAnimationFrame(frame);
      stopSettle();
      observer?.disconnect();
      if (giveUp) clearTimeout(giveUp);
    };
  }, [active, openDocs, viewState]);

  const [bound] = useState(() => ({
    onChangeView(view: ViewMode) {
      const doc = activeRef.current;
      flushEdits();
      if (doc) viewState.changeView(doc.path, view);
    },
    onContentScroll() {
      const doc = activeRef.current;
      const el = contentScrollRef.current;
      if (doc && el) viewState.contentScroll(doc, documentScroller(el).scrollTop);
    },
    onPdfViewState(state: ViewMeta) {
      const doc = activeRef.current;
      if (doc) viewState.pdfViewState(doc.path, state);
    },
    onTextSelection(path: string, selection: TextSelection) {
      viewState.textSelection(path, selection);
    },
  }));

  return { viewState, views, contentScrollRef, ...bound };
}
