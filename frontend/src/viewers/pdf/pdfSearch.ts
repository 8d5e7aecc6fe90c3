// Finding text in a PDF: each page's text is its text items joined by single blanks, read on demand
// and cached for the document; matches come from the shared matching rule, and each match is mapped
// back onto the items it covers so the marks drawn on a page agree with the counts.

import { computeMatches, type Match } from "../shared/matches";
import { NO_MATCH, type FindOptions, type FindResult } from "../shared/search";

/** Pages whose text is read at the same time while a search runs. */
export const SEARCH_BATCH = 8;

export type PdfMatch = { page: number; start: number; end: number };

/** The piece of one match that lies inside one text item, in that item's own offsets. */
export type ItemPiece = { start: number; end: number; match: number };

export function joinPageText(items: readonly string[]): string {
  return items.join(" ");
}

/**
 * For each text item, the pieces of the matches (offsets into the joined text) that fall inside it,
 * tagged with the match's position in `matches` plus `base`. A match across two items gives a piece
 * in each; the blank joining them belongs to neither.
 */
export function mapMatchesToItems(
  items: readonly string[],
  matches: readonly Match[],
  base = 0,
): ItemPiece[][] {
  const out: ItemPiece[][] = items.map(() => []);
  let item = 0;
  let itemStart = 0;
  for (let m = 0; m < matches.length; m++) {
    const { start, end } = matches[m];
    // Matches are in order, so the items before this one's start are never needed again.
    while (item < items.length && itemStart + items[item].length <= start && item < items.length - 1) {
      itemStart += items[item].length + 1;
      item++;
    }
    let i = item;
    let s = itemStart;
    while (i < items.length && s < end) {
      const from = Math.max(start, s);
      const to = Math.min(end, s + items[i].length);
      if (to > from) out[i].push({ start: from - s, end: to - s, match: base + m });
      s += items[i].length + 1;
      i++;
    }
  }
  return out;
}

export type PdfSearchDeps = {
  pageCount: number;
  /** The text items of a page (1-based); a failure counts as a page without text. */
  readPageItems(page: number): Promise<string[]>;
  /** A running search's matches so far, published after each batch while more pages remain. */
  onPartial?(matches: readonly PdfMatch[]): void;
};

export type PdfSearch = {
  find(query: string, options: FindOptions): Promise<FindResult>;
  next(): FindResult;
  prev(): FindResult;
  seek(index: number): FindResult;
  /** The committed query and options ("" when none). */
  committed(): { query: string; options: FindOptions };
  matches(): readonly PdfMatch[];
  activeIndex(): number;
  /** The cached items of a page, when read. */
  cachedItems(page: number): string[] | undefined;
  clear(): void;
};

export function createPdfSearch(deps: PdfSearchDeps): PdfSearch {
  const cache = new Map<number, string[]>();
  let query = "";
  let options: FindOptions = { matchCase: false, wholeWord: false };
  let list: PdfMatch[] = [];
  let active = -1;
  let generation = 0;

  const itemsOf = async (page: number): Promise<string[]> => {
    const hit = cache.get(page);
    if (hit) return hit;
    let items: string[];
    try {
      items = await deps.readPageItems(page);
    } catch {
      items = [];
    }
    cache.set(page, items);
    return items;
  };

  const matchesOn = (page: number, items: string[], q: string, o: FindOptions): PdfMatch[] =>
    computeMatches(joinPageText(items), q, o).map((m) => ({ page, start: m.start, end: m.end }));

  const result = (): FindResult => (list.length ? { count: list.length, activeIndex: active } : NO_MATCH);

  return {
    async find(text, opts) {
      const mine = ++generation;
      query = text.trim();
      options = { matchCase: !!opts.matchCase, wholeWord: !!opts.wholeWord };
      list = [];
      active = -1;
      if (!query || deps.pageCount <= 0) return NO_MATCH;
      const q = query;
      const o = options;
      const perPage: PdfMatch[][] = [];
      const missing: number[] = [];
      for (let p = 1; p <= deps.pageCount; p++) {
        const items = cache.get(p);
        if (items) perPage[p] = matchesOn(p, items, q, o);
        else missing.push(p);
      }
      const flat = () => perPage.flatMap((m) => m ?? []);
      for (let i = 0; i < missing.length; i += SEARCH_BATCH) {
        const batch = missing.slice(i, i + SEARCH_BATCH);
        const read = await Promise.all(batch.map((p) => itemsOf(p)));
        if (mine !== generation) return result();
        batch.forEach((p, k) => (perPage[p] = matchesOn(p, read[k], q, o)));
        if (i + SEARCH_BATCH < missing.length) {
          list = flat();
          if (active < 0 && list.length) active = 0;
          deps.onPartial?.(list);
        }
      }
      list = flat();
      // A match stepped to while later pages were still read stays the active one.
      active = list.length ? Math.min(Math.max(active, 0), list.length - 1) : -1;
      return result();
    },
    next() {
      if (!list.length) return NO_MATCH;
      active = (active + 1) % list.length;
      return result();
    },
    prev() {
      if (!list.length) return NO_MATCH;
      active = (active - 1 + list.length) % list.length;
      return result();
    },
    seek(index) {
      if (!list.length) return NO_MATCH;
      active = Math.min(list.length - 1, Math.max(0, Math.floor(index)));
      return result();
    },
    committed: () => ({ query, options }),
    matches: () => list,
    activeIndex: () => active,
    cachedItems: (page) => cache.get(page),
    clear() {
      generation++;
      cache.clear();
      query = "";
      list = [];
      active = -1;
    },
  };
}

/** The matches of one page with their indexes in the whole list, for marking that page. */
export function pageMatches(all: readonly PdfMatch[], page: number): { base: number; matches: Match[] } {
  let base = -1;
  const matches: Match[] = [];
  for (let i = 0; i < all.length; i++) {
    if (all[i].page !== page) continue;
    if (base < 0) base = i;
    matches.push({ start: all[i].start, end: all[i].end });
  }
  return { base: Math.max(0, base), matches };
}
