// The PDF viewer's search provider: counts come from the pages' texts, marks go onto the text layers
// of the drawn pages (and of pages drawn later), and the active match is brought into view.

import { useCallback, useEffect, useRef, useState } from "react";
import type { FindResult, SearchProvider } from "../shared/search";
import { pageTextItems, type PDFDocumentProxy } from "./pdfEngine";
import { createPdfSearch, mapMatchesToItems, pageMatches, type PdfMatch, type PdfSearch } from "./pdfSearch";
import { markTextLayer, setActiveMarks } from "./textLayerMarks";
import { severableProvider } from "../shared/severable";

/** Animation frames spent looking for the active match's marks before giving up. */
export const ACTIVE_MARK_TRIES = 61;

export type TextLayerEntry = { root: HTMLElement; spans: HTMLElement[]; items: string[] };

export type PdfSearchHookOptions = {
  doc: PDFDocumentProxy | null;
  pageCount: number;
  registerSearchProvider?(provider: SearchProvider | null): void;
  goToPage(page: number): void;
  scrollBox(): HTMLElement | null;
};

export type PdfSearchHook = {
  /** A page's text layer was built (or dropped, with null): it gets the current marks. */
  setTextLayer(page: number, entry: TextLayerEntry | null): void;
  /** Matches found so far while a search is still reading pages, or null when none is running. */
  partialCount: number | null;
};

export function usePdfSearch(options: PdfSearchHookOptions): PdfSearchHook {
  const { doc, pageCount, registerSearchProvider } = options;
  const live = useRef(options);
  useEffect(() => {
    live.current = options;
  });
  const layers = useRef(new Map<number, TextLayerEntry>());
  const [partialCount, setPartialCount] = useState<number | null>(null);
  const shownActive = useRef(-1);
  const seekFrame = useRef<number | null>(null);

  const searchRef = useRef<PdfSearch | null>(null);

  function markPage(page: number, all: readonly PdfMatch[], active: number) {
    const entry = layers.current.get(page);
    if (!entry) return;
    const { base, matches } = pageMatches(all, page);
    const pieces = matches.length ? mapMatchesToItems(entry.items, matches, base) : null;
    markTextLayer(entry.spans, entry.items, pieces, active);
  }

  function markAll(all: readonly PdfMatch[], active: number) {
    for (const page of layers.current.keys()) markPage(page, all, active);
  }

  const stopSeeking = () => {
    if (seekFrame.current !== null) cancelAnimationFrame(seekFrame.current);
    seekFrame.current = null;
  };

  // Brings the active match into view: its page first, then its marks once that page is drawn.
  const showActive = useCallback((s: PdfSearch) => {
    stopSeeking();
    const index = s.activeIndex();
    const match = s.matches()[index];
    if (!match) return;
    let tries = 0;
    let wentToPage = false;
    const look = () => {
      seekFrame.current = null;
      if (searchRef.current !== s || s.activeIndex() !== index) return;
      const entry = layers.current.get(match.page);
      const marks = entry ? setActiveMarks(entry.root, shownActive.current, index) : [];
      if (marks.length > 0) {
        if (shownActive.current !== index) {
          // The previous active match may sit on another page.
          for (const e of layers.current.values())
            if (e !== entry) setActiveMarks(e.root, shownActive.current, -1);
        }
        shownActive.current = index;
        const box = live.current.scrollBox();
        if (box) {
          const b = box.getBoundingClientRect();
          const m = marks[0].getBoundingClientRect();
          if (m.top < b.top || m.bottom > b.bottom)
            marks[0].scrollIntoView({ block: "center", inline: "nearest" });
        }
        return;
      }
      if (!wentToPage) {
        wentToPage = true;
        live.current.goToPage(match.page);
      }
      if (++tries < ACTIVE_MARK_TRIES) seekFrame.current = requestAnimationFrame(look);
    };
    look();
  }, []);

  useEffect(() => {
    if (!doc) return;
    // The running find's way to show its counts so far, and whether it has shown its first match.
    let progress: ((partial: FindResult) => void) | null = null;
    let shownEarly = false;
    let finds = 0;
    const search = createPdfSearch({
      pageCount,
      readPageItems: async (n) => pageTextItems(await doc.getPage(n)),
      onPartial: (matches) => {
        setPartialCount(matches.length);
        markAll(matches, search.activeIndex());
        progress?.({ count: matches.length, activeIndex: search.activeIndex() });
        // The first match is shown as soon as it is found, not once every page is read.
        if (!shownEarly && matches.length > 0) {
          shownEarly = true;
          showActive(search);
        }
      },
    });
    searchRef.current = search;
    if (!registerSearchProvider) return;
    const answer = (r: FindResult) => {
      showActive(search);
      return r;
    };
    const provider: SearchProvider = {
      kind: "pdf",
      canReplace: false,
      supportsMatchCase: true,
      supportsWholeWord: true,
      async find(query, opts, onProgress) {
        const mine = ++finds;
        shownActive.current = -1;
        shownEarly = false;
        progress = onProgress ?? null;
        const running = search.find(query, opts);
        const r = await running;
        // A newer find took over meanwhile: its answer is the one that counts.
        if (searchRef.current !== search || mine !== finds) return r;
        progress = null;
        setPartialCount(null);
        const early = shownEarly;
        markAll(search.matches(), search.activeIndex());
        if (search.activeIndex() >= 0) shownActive.current = search.activeIndex();
        // A match already shown while pages were read is not brought back into view: the user may
        // have moved on since.
        return early ? r : answer(r);
      },
      next: () => answer(search.next()),
      prev: () => answer(search.prev()),
      seek: (index) => answer(search.seek(index)),
      close() {
        progress = null;
        stopSeeking();
        search.clear();
        setPartialCount(null);
        shownActive.current = -1;
        markAll([], -1);
      },
    };
    // The find bar and the workspace may keep what they were given after the viewer has gone.
    const handed = severableProvider(provider);
    registerSearchProvider(handed.provider);
    return () => {
      handed.cut();
      stopSeeking();
      search.clear();
      if (searchRef.current === search) searchRef.current = null;
      registerSearchProvider(null);
    };
    // markAll reads only refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [doc, pageCount, registerSearchProvider, showActive]);

  useEffect(() => stopSeeking, []);

  const setTextLayer = useCallback((page: number, entry: TextLayerEntry | null) => {
    if (!entry) {
      layers.current.delete(page);
      return;
    }
    layers.current.set(page, entry);
    const s = searchRef.current;
    if (s && s.committed().query) markPage(page, s.matches(), s.activeIndex());
  }, []);

  return { setTextLayer, partialCount };
}
