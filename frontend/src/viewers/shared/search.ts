// What every searchable viewer hands the find bar, and the one rule for finding matches in a text.

export type FindOptions = { matchCase: boolean; wholeWord: boolean };
export type FindResult = { count: number; activeIndex: number };
export type Match = { start: number; end: number };

export type SearchProvider = {
  kind: "source" | "markdown-preview" | "html-preview" | "pdf" | "docx";
  canReplace: boolean;
  supportsMatchCase: boolean;
  supportsWholeWord: boolean;
  find(query: string, options: FindOptions): FindResult | Promise<FindResult>;
  next(): FindResult | Promise<FindResult>;
  prev(): FindResult | Promise<FindResult>;
  seek?(index: number): FindResult | Promise<FindResult>;
  replace?(text: string): FindResult | Promise<FindResult>;
  replaceAll?(text: string): FindResult | Promise<FindResult>;
  close(): void;
};

export const NO_MATCH: FindResult = { count: 0, activeIndex: -1 };

const WORD_CHAR = /[\p{L}\p{N}_]/u;

/** Non-overlapping matches of the query, by the locale's lower case unless `matchCase`. */
export function computeMatches(text: string, query: string, options: Partial<FindOptions> = {}): Match[] {
  if (!query) return [];
  const hay = options.matchCase ? text : text.toLocaleLowerCase();
  const needle = options.matchCase ? query : query.toLocaleLowerCase();
  const out: Match[] = [];
  let from = 0;
  for (;;) {
    const at = hay.indexOf(needle, from);
    if (at < 0) break;
    from = at + needle.length;
    const end = at + query.length;
    if (options.wholeWord) {
      const before = at > 0 ? text[at - 1] : "";
      const after = end < text.length ? text[end] : "";
      if ((before && WORD_CHAR.test(before)) || (after && WORD_CHAR.test(after))) continue;
    }
    out.push({ start: at, end });
  }
  return out;
}
