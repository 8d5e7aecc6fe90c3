// The one rule every viewer uses to find a query in a text. Offsets always point into the text as
// given, even where lower-casing changes a character's length ("İ" lowers to two code units), so a
// viewer can select, mark or replace exactly what was found.

import type { FindOptions } from "./search";

export type Match = { start: number; end: number };

const WORD_CHAR = /[\p{L}\p{N}_]/u;
const NON_ASCII = /[\u0080-\uffff]+/g;

/**
 * A lower-cased copy of a text and the way back from its offsets to the original's. Characters are
 * lowered one at a time, so the query and the text are lowered alike wherever they stand (whole-string
 * lowering would give a final sigma at a word's end and a medial one inside a longer word).
 */
type Lowered = {
  text: string;
  /** The original offset of a lowered offset, or -1 when it falls inside one lowered character. */
  toOriginal(offset: number): number;
};

/**
 * Every character whose lowered form has another length, in order: where it starts in the lowered
 * text, how long it is there, where it starts in the original and how long it is there.
 */
type Shifts = { lowAt: number[]; lowLen: number[]; origAt: number[]; origLen: number[] };

const lowerCache = new Map<string, string>();

function lowerChar(ch: string): string {
  let low = lowerCache.get(ch);
  if (low === undefined) {
    low = ch.toLocaleLowerCase();
    if (lowerCache.size < 4096) lowerCache.set(ch, low);
  }
  return low;
}

function lowerRun(run: string, lowOffset: number, origOffset: number, parts: string[], s: Shifts): number {
  let low = 0;
  let out = "";
  for (const ch of run) {
    const l = lowerChar(ch);
    out += l;
    if (l.length !== ch.length) {
      s.lowAt.push(lowOffset + low);
      s.lowLen.push(l.length);
      s.origAt.push(origOffset);
      s.origLen.push(ch.length);
    }
    low += l.length;
    origOffset += ch.length;
  }
  parts.push(out);
  return low;
}

function lowerText(text: string): Lowered {
  const parts: string[] = [];
  const s: Shifts = { lowAt: [], lowLen: [], origAt: [], origLen: [] };
  let orig = 0;
  let low = 0;
  // ASCII runs lower in one call; lowering never changes their length.
  for (const m of text.matchAll(NON_ASCII)) {
    if (m.index > orig) {
      parts.push(text.slice(orig, m.index).toLocaleLowerCase());
      low += m.index - orig;
    }
    low += lowerRun(m[0], low, m.index, parts, s);
    orig = m.index + m[0].length;
  }
  if (orig < text.length) parts.push(text.slice(orig).toLocaleLowerCase());
  const lowered = parts.length === 1 ? parts[0] : parts.join("");
  if (!s.lowAt.length) return { text: lowered, toOriginal: (offset) => offset };
  return {
    text: lowered,
    toOriginal(offset) {
      // The last shifted character that starts at or before the offset.
      let lo = 0;
      let hi = s.lowAt.length - 1;
      let k = -1;
      while (lo <= hi) {
        const mid = (lo + hi) >> 1;
        if (s.lowAt[mid] <= offset) {
          k = mid;
          lo = mid + 1;
        } else hi = mid - 1;
      }
      if (k < 0) return offset;
      const lowEnd = s.lowAt[k] + s.lowLen[k];
      if (offset === s.lowAt[k]) return s.origAt[k];
      if (offset < lowEnd) return -1;
      return s.origAt[k] + s.origLen[k] + (offset - lowEnd);
    },
  };
}

function lowerQuery(query: string): string {
  let out = "";
  for (const ch of query) out += lowerChar(ch);
  return out;
}

/** The code point that ends at `at`, or "" at the start. */
function charBefore(text: string, at: number): string {
  if (at <= 0) return "";
  const low = text.charCodeAt(at - 1);
  if (low >= 0xdc00 && low <= 0xdfff && at >= 2) {
    const high = text.charCodeAt(at - 2);
    if (high >= 0xd800 && high <= 0xdbff) return text.slice(at - 2, at);
  }
  return text[at - 1];
}

/** The code point that starts at `at`, or "" at the end. */
function charAfter(text: string, at: number): string {
  if (at >= text.length) return "";
  return String.fromCodePoint(text.codePointAt(at)!);
}

function isWordChar(ch: string): boolean {
  return ch !== "" && WORD_CHAR.test(ch);
}

/**
 * Non-overlapping matches of the query in the text, by the locale's lower case unless `matchCase`;
 * with `wholeWord`, only hits whose neighbours are not letters, digits or "_".
 */
export function computeMatches(text: string, query: string, options: Partial<FindOptions> = {}): Match[] {
  if (!query) return [];
  const lowered: Lowered = options.matchCase ? { text, toOriginal: (offset) => offset } : lowerText(text);
  const hay = lowered.text;
  const needle = options.matchCase ? query : lowerQuery(query);
  const out: Match[] = [];
  let from = 0;
  for (;;) {
    const at = hay.indexOf(needle, from);
    if (at < 0) break;
    const start = lowered.toOriginal(at);
    const end = lowered.toOriginal(at + needle.length);
    // A hit that begins or ends inside a character that lowered to several units is no match of
    // that character ("i" is not "İ").
    if (start < 0 || end < 0) {
      from = at + 1;
      continue;
    }
    from = at + needle.length;
    if (options.wholeWord && (isWordChar(charBefore(text, start)) || isWordChar(charAfter(text, end))))
      continue;
    out.push({ start, end });
  }
  return out;
}
