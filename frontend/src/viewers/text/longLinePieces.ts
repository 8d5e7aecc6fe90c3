// Over-long lines held in pieces. The editor keeps each line as one string, and a keystroke in a line
// of megabytes makes that whole string again; so a line longer than `LONG_LINE_CHARS` is held as pieces
// of `PIECE_CHARS` joined by artificial line breaks. Their positions live in a state field mapped
// through every change; the rest of the program sees the real text and real positions through the
// functions here. A transaction filter keeps edits from removing a break by accident (Backspace at a
// piece's start deletes the character before it) and splits a line that grows too long.

import { invertedEffects } from "@codemirror/commands";
import {
  ChangeSet,
  Prec,
  StateEffect,
  StateField,
  Text,
  Transaction,
  findClusterBreak,
  EditorState,
  type ChangeDesc,
  type Extension,
  type TransactionSpec,
} from "@codemirror/state";
import { EditorView } from "@codemirror/view";

/**
 * A line longer than this makes wrapping, syntax highlighting, the linter, bracket matching and the
 * marking of the selection's other occurrences cost time on every keystroke in proportion to the line;
 * a document with such a line does without them, says so, and holds the line in pieces.
 */
export const LONG_LINE_CHARS = 10_000;

/** The length an over-long line is cut into. A piece that grows past `LONG_LINE_CHARS` is cut again. */
export const PIECE_CHARS = 4_096;

/** Positions of the artificial breaks: each is the position of the break itself, in the editor's text. */
type Breaks = readonly number[];

/** Breaks added by a transaction, at their positions after it. */
const addBreaks = StateEffect.define<Breaks>({
  map: (breaks, mapping) => breaks.map((b) => mapping.mapPos(b, 1)),
});

/** The breaks that survive a change, moved to their new places, and those it deleted. */
function mapBreaks(breaks: Breaks, changes: ChangeDesc): { kept: number[]; gone: number[] } {
  const spans: number[] = [];
  changes.iterChangedRanges((fa, ta, fb, tb) => void spans.push(fa, ta, tb - fb - (ta - fa)));
  const kept: number[] = [];
  const gone: number[] = [];
  let i = 0;
  let shift = 0;
  for (const b of breaks) {
    while (i < spans.length && spans[i + 1] <= b) {
      shift += spans[i + 2];
      i += 3;
    }
    if (i < spans.length && spans[i] <= b) gone.push(b);
    else kept.push(b + shift);
  }
  return { kept, gone };
}

const piecesField = StateField.define<Breaks>({
  create: () => [],
  update(breaks, tr) {
    let next: Breaks = breaks;
    if (tr.docChanged && breaks.length) next = mapBreaks(breaks, tr.changes).kept;
    const added: number[] = [];
    for (const e of tr.effects) if (e.is(addBreaks)) added.push(...e.value);
    if (!added.length) return next;
    const doc = tr.state.doc;
    // Only a position that holds a line break can be one (a break given back by undo or redo).
    const valid = added.filter((b) => b < doc.length && doc.lineAt(b).to === b);
    return [...new Set([...next, ...valid])].sort((a, b) => a - b);
  },
});

/** The artificial breaks of a state, in order. */
export function breaksOf(state: EditorState): Breaks {
  return state.field(piecesField, false) ?? [];
}

/** The number of breaks before `pos` (binary search). */
function breaksBefore(breaks: Breaks, pos: number): number {
  let lo = 0;
  let hi = breaks.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (breaks[mid] < pos) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The real position of an editor position. */
export function toReal(state: EditorState, pos: number): number {
  return pos - breaksBefore(breaksOf(state), pos);
}

/**
 * The editor position of a real position. Where a real position falls between two pieces, `assoc`
 * picks the end of the first (-1) or the start of the second (1).
 */
export function toDoc(state: EditorState, real: number, assoc: -1 | 1 = 1): number {
  return Math.min(state.doc.length, toDocIn(breaksOf(state), real, assoc));
}

/** `toDoc` over a list of breaks. */
export function toDocIn(breaks: Breaks, real: number, assoc: -1 | 1 = 1): number {
  // Break k sits at real position breaks[k] - k, a sequence that never falls.
  let lo = 0;
  let hi = breaks.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const at = breaks[mid] - mid;
    if (at < real || (assoc > 0 && at === real)) lo = mid + 1;
    else hi = mid;
  }
  return real + lo;
}

/** The real text between two editor positions, real line breaks written as `sep`. */
export function realSlice(state: EditorState, from: number, to: number, sep = state.lineBreak): string {
  const breaks = breaksOf(state);
  const doc = state.doc;
  let i = breaksBefore(breaks, from);
  if (i >= breaks.length || breaks[i] >= to) return doc.sliceString(from, to, sep);
  const parts: string[] = [];
  let at = from;
  for (; i < breaks.length && breaks[i] < to; i++) {
    parts.push(doc.sliceString(at, breaks[i], sep));
    at = breaks[i] + 1;
  }
  parts.push(doc.sliceString(at, to, sep));
  return parts.join("");
}

/** The whole real text, real line breaks written as `sep` (the document's own by default). */
export function realText(state: EditorState, sep = state.lineBreak): string {
  return realSlice(state, 0, state.doc.length, sep);
}

/** The real length of the text. */
export function realLength(state: EditorState): number {
  return state.doc.length - breaksOf(state).length;
}

/** Whether an editor line continues the real line before it. */
export function continuesLine(state: EditorState, lineFrom: number): boolean {
  const breaks = breaksOf(state);
  const i = breaksBefore(breaks, lineFrom - 1);
  return lineFrom > 0 && breaks[i] === lineFrom - 1;
}

/** The real line number of the editor line that starts at `lineFrom` (or holds it). */
export function realLineNumber(state: EditorState, pos: number): number {
  const line = state.doc.lineAt(pos);
  return line.number - breaksBefore(breaksOf(state), line.from);
}

/** The editor position where real line `n` (from 1, kept in range) starts. */
export function realLineStart(state: EditorState, n: number): number {
  const doc = state.doc;
  const last = doc.lines - breaksOf(state).length;
  const target = Math.max(1, Math.min(last, Math.floor(n) || 1));
  // The first editor line whose real number reaches the target starts that real line.
  let lo = target;
  let hi = Math.min(doc.lines, target + breaksOf(state).length);
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (realLineNumber(state, doc.line(mid).from) < target) lo = mid + 1;
    else hi = mid;
  }
  return doc.line(lo).from;
}

/** The editor position where real line `n` ends (the end of its last piece). */
export function realLineEnd(state: EditorState, n: number): number {
  const last = state.doc.lines - breaksOf(state).length;
  if (n >= last) return state.doc.length;
  return realLineStart(state, n + 1) - 1;
}

/** Where a line of `length` characters is cut, as offsets into it; a surrogate pair stays whole. */
function cutsOf(text: string): number[] {
  const cuts: number[] = [];
  let start = 0;
  while (text.length - start > PIECE_CHARS) {
    let cut = start + PIECE_CHARS;
    const c = text.charCodeAt(cut - 1);
    if (c >= 0xd800 && c <= 0xdbff) cut--;
    cuts.push(cut);
    start = cut;
  }
  return cuts;
}

/** A text (lines joined by line feeds) as the editor's lines, over-long ones cut into pieces. */
export function piecedLines(lines: string): { lines: string[]; breaks: number[] } {
  const out: string[] = [];
  const breaks: number[] = [];
  let pos = 0;
  for (const line of lines.split("\n")) {
    if (line.length <= LONG_LINE_CHARS) {
      out.push(line);
      pos += line.length + 1;
      continue;
    }
    let start = 0;
    for (const cut of cutsOf(line)) {
      out.push(line.slice(start, cut));
      pos += cut - start;
      breaks.push(pos);
      pos += 1;
      start = cut;
    }
    out.push(line.slice(start));
    pos += line.length - start + 1;
  }
  return { lines: out, breaks };
}

const BREAK = Text.of(["", ""]);

/** Whether every character in [from, to) is an artificial break. */
function onlyBreaks(breaks: Breaks, from: number, to: number): boolean {
  return breaksBefore(breaks, to) - breaksBefore(breaks, from) === to - from;
}

/**
 * A deletion that would remove only artificial breaks, made into what the user meant: Backspace
 * deletes the real character before them, Delete the one after; any other edit keeps the breaks.
 */
function meant(state: EditorState, breaks: Breaks, from: number, to: number, event: string) {
  const doc = state.doc;
  if (event.includes("backward")) {
    let p = from;
    while (p > 0 && onlyBreaks(breaks, p - 1, p)) p--;
    if (p === 0) return { from, to: from };
    const line = doc.lineAt(p);
    return {
      from: p === line.from ? p - 1 : line.from + findClusterBreak(line.text, p - line.from, false),
      to: p,
    };
  }
  if (event.includes("forward")) {
    let p = to;
    while (p < doc.length && onlyBreaks(breaks, p, p + 1)) p++;
    if (p >= doc.length) return { from: to, to };
    const line = doc.lineAt(p);
    return {
      from: p,
      to: p === line.to ? p + 1 : line.from + findClusterBreak(line.text, p - line.from, true),
    };
  }
  return { from, to: from };
}

// The highest precedence runs last of the filters, on the changes as the others left them.
const piecesFilter = Prec.highest(
  EditorState.transactionFilter.of((tr) => {
    // Undo and redo give back exactly what was there, breaks included.
    if (!tr.docChanged || tr.isUserEvent("undo") || tr.isUserEvent("redo")) return tr;
    const start = tr.startState;
    const breaks = breaksOf(start);
    const event = tr.annotation(Transaction.userEvent) ?? "";
    let changes = tr.changes;
    let rewritten = false;
    if (breaks.length) {
      const specs: { from: number; to: number; insert: Text }[] = [];
      tr.changes.iterChanges((fa, ta, _fb, _tb, insert) => {
        if (ta > fa && onlyBreaks(breaks, fa, ta)) {
          rewritten = true;
          specs.push({ ...meant(start, breaks, fa, ta, event), insert });
        } else specs.push({ from: fa, to: ta, insert });
      });
      if (rewritten) changes = ChangeSet.of(specs, start.doc.length);
    }
    const doc = rewritten ? changes.apply(start.doc) : tr.newDoc;
    // Lines the change touched that are now too long are cut into pieces, and a piece it left empty
    // goes, with the break beside it.
    const cuts: number[] = [];
    const drops: number[] = [];
    let kept: Set<number> | null = null;
    let done = -1;
    changes.iterChangedRanges((_fa, _ta, fb, tb) => {
      for (let pos = Math.max(fb, done + 1); pos <= tb;) {
        const line = doc.lineAt(pos);
        if (line.length > LONG_LINE_CHARS) for (const cut of cutsOf(line.text)) cuts.push(line.from + cut);
        else if (line.length === 0 && breaks.length) {
          kept ??= new Set(mapBreaks(breaks, changes).kept);
          if (kept.has(line.to) && drops[drops.length - 1] !== line.to) drops.push(line.to);
          else if (kept.has(line.from - 1) && drops[drops.length - 1] !== line.from - 1)
            drops.push(line.from - 1);
        }
        done = line.to;
        pos = line.to + 1;
      }
    });
    if (!rewritten && !cuts.length && !drops.length) return tr;
    const userEvent = event || undefined;
    const first: TransactionSpec = {
      changes,
      selection: !rewritten
        ? tr.selection
        : event.includes("backward") || event.includes("forward")
          ? start.selection.map(changes, 1)
          : tr.selection?.map(tr.changes.invertedDesc, -1).map(changes, 1),
      effects: tr.effects,
      scrollIntoView: tr.scrollIntoView,
      userEvent,
      annotations: addToHistory(tr),
    };
    if (!cuts.length && !drops.length) return first;
    const tidy = ChangeSet.of(
      [...cuts.map((at) => ({ from: at, insert: BREAK })), ...drops.map((at) => ({ from: at, to: at + 1 }))],
      doc.length,
    );
    return [
      first,
      { changes: tidy, effects: addBreaks.of(cuts.map((at) => tidy.mapPos(at, -1))), sequential: true },
    ];
  }),
);

const addToHistory = (tr: Transaction) => {
  const a = tr.annotation(Transaction.addToHistory);
  return a === undefined ? [] : [Transaction.addToHistory.of(a)];
};

/** The clipboard gets the real text of the selection, never an artificial break. */
const realClipboard = EditorView.clipboardOutputFilter.of((text, state) => {
  if (!breaksOf(state).length) return text;
  const ranges = state.selection.ranges.filter((r) => !r.empty);
  // A copy of whole lines (nothing selected) takes one piece, the same a cut then removes.
  if (!ranges.length) return text;
  return ranges.map((r) => realSlice(state, r.from, r.to)).join(state.lineBreak);
});

/** Undo gives back the breaks an edit deleted. */
const breaksBack = invertedEffects.of((tr) => {
  const breaks = breaksOf(tr.startState);
  if (!breaks.length || !tr.docChanged) return [];
  const { gone } = mapBreaks(breaks, tr.changes);
  return gone.length ? [addBreaks.of(gone)] : [];
});

/** The editor's pieces: the field (starting with `breaks`), the filter, the clipboard and undo. */
export function longLinePieces(breaks: readonly number[]): Extension {
  return [piecesField.init(() => breaks), piecesFilter, realClipboard, breaksBack];
}
