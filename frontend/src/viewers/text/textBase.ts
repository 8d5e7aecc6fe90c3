// The editor's text as one string, made of the last such string and the edits since. Making a string
// of a document of ten megabytes line by line costs tens of milliseconds, and so does the first read
// of it, which has to join its hundreds of thousands of lines; a string made of a few parts of the
// last one and of the edited lines costs next to nothing.
//
// The parts are kept beside the string they make: a save hands the text over in pieces cut from the
// parts, which the engine cuts without copying, where cutting across the joined string would first
// have it copy the whole text into one stretch of memory.

import { ChangeSet, type Text } from "@codemirror/state";
import { piecesOfSpans, spanOfString, type Span, type TextPieces } from "../../textPieces";

/**
 * A string known to be the text of `doc` (`bom` first, its lines joined by `lineBreak`), as the parts
 * it is made of, and the edits since, which lead from `doc` to `now`.
 */
export type TextBase = {
  readonly bom: string;
  readonly lineBreak: string;
  readonly doc: Text;
  readonly changes: ChangeSet;
  readonly now: Text;
  readonly parts: readonly string[];
  /** Where each part ends in the string. */
  readonly ends: readonly number[];
  /** The string, joined on first ask and the same string after. */
  text(): string;
};

/**
 * Past this many parts the string is kept as one: the parts of parts of an editing session without a
 * pause would otherwise pile up, and each change would look through them all.
 */
export const MAX_PARTS = 256;

function joined(parts: readonly string[]): string {
  // As the engine joins strings, without copying: whoever reads the whole copies it once.
  let text = "";
  for (const p of parts) text += p;
  return text;
}

function baseOfParts(
  doc: Text,
  lineBreak: string,
  bom: string,
  parts: readonly string[],
  text?: string,
): TextBase {
  const ends: number[] = [];
  let end = 0;
  for (const p of parts) ends.push((end += p.length));
  let whole = text;
  return {
    bom,
    lineBreak,
    doc,
    changes: ChangeSet.empty(doc.length),
    now: doc,
    parts,
    ends,
    text: () => (whole ??= joined(parts)),
  };
}

export function textBase(doc: Text, lineBreak: string, bom: string, text: string): TextBase {
  return baseOfParts(doc, lineBreak, bom, [text], text);
}

/** The base after edits from `from` to `to`; null when `from` is not where the base had got to. */
export function advanceBase(
  base: TextBase | null,
  from: Text,
  changes: ChangeSet,
  to: Text,
): TextBase | null {
  if (!base || base.now !== from || changes.length !== from.length) return null;
  return { ...base, changes: base.changes.compose(changes), now: to };
}

/** Whether the base is of `doc` as written with this line break and mark. */
function baseOf(base: TextBase | null, doc: Text, lineBreak: string, bom: string): base is TextBase {
  return !!base && base.now === doc && base.lineBreak === lineBreak && base.bom === bom;
}

/** The parts of the base's string from `from` to `to`, cut from its own parts. */
function cutParts(base: TextBase, from: number, to: number, into: string[]): void {
  const { parts, ends } = base;
  // The first part that ends past `from`.
  let lo = 0;
  let hi = ends.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (ends[mid] <= from) lo = mid + 1;
    else hi = mid;
  }
  for (let i = lo; i < parts.length && from < to; i++) {
    const start = ends[i] - parts[i].length;
    const end = Math.min(to, ends[i]);
    into.push(from === start && end === ends[i] ? parts[i] : parts[i].substring(from - start, end - start));
    from = end;
  }
}

/**
 * The text of `doc` as strings: parts of the base's string where nothing changed and the document's
 * lines where it did; null when the base is not of `doc`.
 */
function partsNow(base: TextBase | null, doc: Text, lineBreak: string, bom: string): string[] | null {
  if (!baseOf(base, doc, lineBreak, bom)) return null;
  if (base.changes.empty) return [...base.parts];
  const extra = lineBreak.length - 1;
  // Where a position of the base's document falls in its string: a line break is one position of the
  // document but `lineBreak.length` units of the string.
  const at = (pos: number) => bom.length + pos + (extra ? extra * (base.doc.lineAt(pos).number - 1) : 0);
  const parts: string[] = [];
  if (bom) parts.push(bom);
  let posA = 0;
  base.changes.iterChanges((fromA, toA, fromB, toB) => {
    if (fromA > posA) cutParts(base, at(posA), at(fromA), parts);
    if (toB > fromB) parts.push(doc.sliceString(fromB, toB, lineBreak));
    posA = toA;
  });
  if (base.doc.length > posA) cutParts(base, at(posA), at(base.doc.length), parts);
  return parts;
}

/**
 * A base of `doc` itself, with no edits since: `base` where it is one, else one made of its parts and
 * the edits, else of the document's lines.
 */
export function baseAt(base: TextBase | null, doc: Text, lineBreak: string, bom: string): TextBase {
  if (baseOf(base, doc, lineBreak, bom) && base.changes.empty) return base;
  const parts = partsNow(base, doc, lineBreak, bom);
  if (!parts) return textBase(doc, lineBreak, bom, bom + doc.sliceString(0, doc.length, lineBreak));
  return parts.length > MAX_PARTS
    ? textBase(doc, lineBreak, bom, joined(parts))
    : baseOfParts(doc, lineBreak, bom, parts);
}

/** Whether the base is of `doc` as written with this line break and mark, with no edits since. */
export function baseIsAt(base: TextBase | null, doc: Text, lineBreak: string, bom: string): base is TextBase {
  return baseOf(base, doc, lineBreak, bom) && base.changes.empty;
}

/** A stretch of an editor's document, its line breaks written as `lineBreak`. */
function docSpan(doc: Text, lineBreak: string, from: number, to: number): Span {
  return { length: to - from, slice: (a, b) => doc.sliceString(from + a, from + b, lineBreak) };
}

/**
 * The text of `doc` as pieces: of the base where it can be, else of the document's lines. `text` makes
 * the whole string when something asks for it.
 */
export function docTextPieces(
  base: TextBase | null,
  doc: Text,
  lineBreak: string,
  bom: string,
  text: () => string,
): TextPieces {
  return {
    length: bom.length + doc.length + (lineBreak.length - 1) * (doc.lines - 1),
    pieces(size) {
      const parts = partsNow(base, doc, lineBreak, bom);
      const spans = parts
        ? parts.map(spanOfString)
        : [spanOfString(bom), docSpan(doc, lineBreak, 0, doc.length)];
      return piecesOfSpans(spans, size);
    },
    text,
  };
}
