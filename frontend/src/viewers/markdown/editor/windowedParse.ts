// A changed text read into the editor's document without parsing all of it: only the blocks the
// change touches, with one unchanged neighbour on each side, are parsed again and spliced in; every
// other block keeps its node, so the view draws nothing new for it. The result is the document a
// full reading would give, and where that cannot be shown cheaply (the blocks' edges move, a fence or
// an HTML block runs past the window, a link definition or footnote is involved) the caller parses
// the whole text instead.

import type { Node as PMNode } from "prosemirror-model";
import { parseMarkdownSourceUncached } from "../parse";
import { definitionLines, type RenderContext } from "../render/renderContext";
import { pendingOf } from "./backgroundParse";
import { topBlocks, withBlocks } from "./blocks";
import { blocksOf, documentText, eolOf, markdownToEditorDoc, type DocumentText } from "./markdownDoc";
import { schema } from "./schema";

/** The link and footnote labels a whole document defines. */
export type DocumentDefinitions = Pick<RenderContext, "definitions" | "footnoteNumbers">;

// A link reference definition or footnote definition starting a line: a window holding one changes
// what other blocks mean.
const DEFINITION = /^ {0,3}\[(?:[^\]\\\n]|\\.)+\]:/m;

/** Whether a text may hold a link reference or footnote definition. */
export function mayHoldDefinitions(text: string): boolean {
  return DEFINITION.test(text);
}

/** The first index below `n` at which `holds` (true from there on) is true, else `n`. */
function firstIndex(n: number, holds: (i: number) => boolean): number {
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (holds(mid)) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// Long texts are compared a run at a time (the engine compares strings far faster than a loop over
// their characters), then character by character inside the run that differs.
const RUN = 2048;

/** The length of the longest common start of `a` and `b`. */
export function commonPrefix(a: string, b: string): number {
  const shorter = Math.min(a.length, b.length);
  let p = 0;
  while (p + RUN <= shorter && a.slice(p, p + RUN) === b.slice(p, p + RUN)) p += RUN;
  while (p < shorter && a.charCodeAt(p) === b.charCodeAt(p)) p++;
  return p;
}

/** The length of the longest common end of `a` and `b`, at most `limit`. */
export function commonSuffix(a: string, b: string, limit: number): number {
  let s = 0;
  while (
    s + RUN <= limit &&
    a.slice(a.length - s - RUN, a.length - s) === b.slice(b.length - s - RUN, b.length - s)
  )
    s += RUN;
  while (s < limit && a.charCodeAt(a.length - 1 - s) === b.charCodeAt(b.length - 1 - s)) s++;
  return s;
}

function lineBreaksBefore(text: string, end: number): number {
  let n = 0;
  for (let i = text.indexOf("\n"); i >= 0 && i < end; i = text.indexOf("\n", i + 1)) n++;
  return n;
}

function sameBlock(a: PMNode, b: PMNode): boolean {
  return (
    a.type === b.type &&
    a.attrs.prefix === b.attrs.prefix &&
    a.attrs.rawSource === b.attrs.rawSource &&
    a.attrs.mdastType === b.attrs.mdastType
  );
}

/**
 * The document of `newText`, made from `doc` (which writes `oldText`) by parsing again only the
 * blocks the change touches; null when only a full parse can say what the new text means.
 */
export function reparseWindow(
  doc: PMNode,
  oldText: string,
  newText: string,
  known?: DocumentDefinitions,
): PMNode | null {
  if (oldText === newText) return doc;
  const eol: string = doc.attrs.eol ?? "\n";
  if (eolOf(newText) !== eol || pendingOf(doc)) return null;
  const spans = documentText(doc);
  if (spans.text.length !== oldText.length || !spans.end.length) return null;

  // The changed range: [p, oldText.length - s) in the old text.
  const p = commonPrefix(oldText, newText);
  const s = commonSuffix(oldText, newText, Math.min(oldText.length, newText.length) - p);
  const changeEnd = oldText.length - s;

  const n = spans.end.length;
  // The first block that ends at or after the change, and the last whose prefix starts before its end.
  const a = Math.min(
    n - 1,
    firstIndex(n, (i) => spans.end[i] >= p),
  );
  const b = Math.max(a, firstIndex(n, (i) => spans.gap[i] > changeEnd) - 1);
  // One unchanged neighbour each side is usually enough; a change that reaches past one (an
  // underline, a joined paragraph) widens the window a little before giving up.
  for (let reach = 1; reach <= 3; reach++) {
    const result = spliceWindow(doc, oldText, newText, spans, a, b, reach, known);
    if (result !== "wider") return result;
  }
  return null;
}

function spliceWindow(
  doc: PMNode,
  oldText: string,
  newText: string,
  spans: DocumentText,
  a: number,
  b: number,
  reach: number,
  known: DocumentDefinitions | undefined,
): PMNode | null | "wider" {
  const n = spans.end.length;
  const old = topBlocks(doc);
  const lo = Math.max(0, a - reach);
  const hi = Math.min(n - 1, b + reach);
  const toEnd = hi === n - 1;
  // A window over the whole document is a full parse; a short one is done here, a long one by the caller.
  if (lo === 0 && toEnd) return n > 3 ? null : markdownToEditorDoc(newText);

  const winStart = spans.gap[lo];
  const oldWinEnd = toEnd ? oldText.length : spans.end[hi];
  const newWinEnd = oldWinEnd + newText.length - oldText.length;
  const oldWindow = oldText.slice(winStart, oldWinEnd);
  const window = newText.slice(winStart, newWinEnd);
  if (DEFINITION.test(oldWindow) || DEFINITION.test(window)) return null;
  // A reference in the window may name a definition elsewhere, which the window alone cannot see:
  // the document's labels are made known to its parse after it.
  let defs = "";
  if (window.includes("[")) {
    if (!known) {
      if (DEFINITION.test(newText)) return null;
    } else defs = definitionLines(known);
  }

  let read: { blocks: PMNode[]; end: number } | null;
  try {
    const tree = parseMarkdownSourceUncached(defs ? `${window}\n\n${defs}\n` : window);
    if (defs) {
      tree.children = tree.children.filter((c) => (c.position?.start.offset ?? 0) < window.length);
      const last = tree.children.at(-1);
      if (last && (last.position?.end.offset ?? Infinity) > window.length) return "wider";
    }
    read = blocksOf(tree, window, lineBreaksBefore(newText, winStart));
  } catch {
    return null;
  }
  if (!read) return null;
  const blocks = read.blocks;
  const neighbours = (lo < a ? 1 : 0) + (toEnd ? 0 : 1);
  if (blocks.length < Math.max(1, neighbours)) return null;
  const lineShift = lineBreaksBefore(window, window.length) - lineBreaksBefore(oldWindow, oldWindow.length);
  // The neighbours must come out as they were, or the change reached past them.
  if (lo < a) {
    if (!sameBlock(blocks[0], old[lo])) return "wider";
    blocks[0] = old[lo];
  }
  if (!toEnd) {
    const last = blocks.length - 1;
    if (read.end !== window.length || !sameBlock(blocks[last], old[hi])) return "wider";
    if (lineShift === 0 || old[hi].type !== schema.nodes.raw_block) blocks[last] = old[hi];
  }

  const children: PMNode[] = old.slice(0, lo);
  children.push(...blocks);
  for (let i = hi + 1; i < n; i++) {
    const block = old[i];
    // Protected blocks name their first source line; the lines after the change moved.
    children.push(
      lineShift && block.type === schema.nodes.raw_block
        ? block.type.create({ ...block.attrs, sourceLine: block.attrs.sourceLine + lineShift })
        : block,
    );
  }
  const trailing = toEnd ? window.slice(read.end) : doc.attrs.trailing;
  return withBlocks(doc, children, { ...doc.attrs, trailing });
}
