// Markdown source to syntax tree. Two readings of one pipeline: the rendered reading turns straight
// quotes, "--" and "..." into typographic ones (what a reader sees), the source reading keeps every
// character as typed (what the editor edits and writes back). Both keep source positions.
//
// A very long run of lines with no blank line (a log pasted as one paragraph) takes the parser time
// that grows faster than its length, and as one laid-out block it would stall the page: such a run
// is not read as Markdown but stands as one long block of plain text, its source kept as it is.

import type { Nodes, Root, RootContent } from "mdast";
import type { Point, Position } from "unist";
import remarkFrontmatter from "remark-frontmatter";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import remarkSmartypants from "remark-smartypants";
import { unified } from "unified";
import { remarkDollarMath } from "./dollarMath";

const sourceProcessor = unified()
  .use(remarkParse)
  .use(remarkGfm)
  .use(remarkFrontmatter, ["yaml"])
  .use(remarkDollarMath);
const renderedProcessor = unified()
  .use(remarkParse)
  .use(remarkGfm)
  .use(remarkFrontmatter, ["yaml"])
  .use(remarkDollarMath)
  .use(remarkSmartypants);

/** A small most-recently-used cache: a hit moves to the newest place, the oldest goes first. */
export class RecentCache<V> {
  private readonly map = new Map<string, V>();
  constructor(readonly limit: number) {}
  get(key: string): V | undefined {
    const v = this.map.get(key);
    if (v !== undefined) {
      this.map.delete(key);
      this.map.set(key, v);
    }
    return v;
  }
  set(key: string, value: V): void {
    this.map.delete(key);
    this.map.set(key, value);
    while (this.map.size > this.limit) this.map.delete(this.map.keys().next().value as string);
  }
  get size(): number {
    return this.map.size;
  }
}

/** A run of lines with no blank line longer than this many characters reads as one long block. */
export const LONG_BLOCK_CHARS = 256 * 1024;
/** The type of a long block's node: its source as plain text. */
export const LONG_BLOCK = "longBlock";

/** A run of non-blank lines: from the start of its first line to the end of its last (before the line break). */
export type LongRun = { start: number; end: number; lineBreaks: number };

// A line break, then a blank line up to its own line break.
const BLANK_LINE = /\n[ \t]*\r?\n/g;
const LEADING_BLANK_LINES = /^(?:[ \t]*\r?\n)*/;

/** The runs of non-blank lines in `text` longer than `limit` characters, in order. */
export function longRuns(text: string, limit = LONG_BLOCK_CHARS): LongRun[] {
  const runs: LongRun[] = [];
  if (text.length <= limit) return runs;
  // The run from `from` to `to`, which is a line break or the end of the text.
  const take = (from: number, to: number) => {
    const end = to > from && text.charCodeAt(to - 1) === 13 ? to - 1 : to;
    if (end - from <= limit) return;
    let lineBreaks = 0;
    for (let i = text.indexOf("\n", from); i >= 0 && i < end; i = text.indexOf("\n", i + 1)) lineBreaks++;
    runs.push({ start: from, end, lineBreaks });
  };
  let from = LEADING_BLANK_LINES.exec(text)![0].length;
  const blank = new RegExp(BLANK_LINE.source, "g");
  blank.lastIndex = from;
  for (let m = blank.exec(text); m; m = blank.exec(text)) {
    if (m.index > from) take(from, m.index);
    from = m.index + m[0].length;
    // The line break that ends this blank line may start the next one.
    blank.lastIndex = from - 1;
  }
  // The last run ends with its last line that is not blank.
  let last = text.length;
  while (last > from && " \t\r\n".includes(text[last - 1])) last--;
  if (last > from) {
    const lineEnd = text.indexOf("\n", last);
    take(from, lineEnd < 0 ? text.length : lineEnd);
  }
  return runs;
}

// What stands for a long run while the rest is parsed: one character, a paragraph of its own.
const STAND_IN = "\uFFFC";

type Swap = { at: number; run: LongRun; endColumn: number };

/**
 * The tree of `text` read by `read`, with every long run swapped for a stand-in before the parse:
 * the rest keeps its meaning across the runs (lists, definitions, fences), positions are those of
 * `text`, and each top-level block that holds a run becomes a long block of its whole source.
 */
function readWithLongBlocks(read: (text: string) => Root, text: string): Root {
  const runs = longRuns(text);
  if (!runs.length) return read(text);
  const parts: string[] = [];
  const swaps: Swap[] = [];
  let prev = 0;
  let at = 0;
  for (const run of runs) {
    parts.push(text.slice(prev, run.start));
    at += run.start - prev;
    const lineStart = text.lastIndexOf("\n", run.end - 1) + 1;
    swaps.push({ at, run, endColumn: run.end - lineStart + 1 });
    parts.push(STAND_IN);
    at += STAND_IN.length;
    prev = run.end;
  }
  parts.push(text.slice(prev));
  const swapped = parts.join("");
  const tree = read(swapped);

  // Points after a stand-in move by what it stood for.
  const movePoint = (p: Point | undefined): Point | undefined => {
    if (!p || typeof p.offset !== "number") return p;
    let k = 0;
    let chars = 0;
    let lines = 0;
    while (k < swaps.length && swaps[k].at + STAND_IN.length <= p.offset) {
      chars += swaps[k].run.end - swaps[k].run.start - STAND_IN.length;
      lines += swaps[k].run.lineBreaks;
      k++;
    }
    if (k === 0) return p;
    const last = swaps[k - 1];
    const sameLine = swapped.lastIndexOf("\n", p.offset - 1) < last.at;
    const column = sameLine ? last.endColumn + (p.offset - last.at - STAND_IN.length) : p.column;
    return { line: p.line + lines, column, offset: p.offset + chars };
  };
  const movePosition = (pos: Position | undefined): Position | undefined =>
    pos && { start: movePoint(pos.start)!, end: movePoint(pos.end)! };
  const visit = (node: Nodes) => {
    node.position = movePosition(node.position);
    if ("children" in node) for (const c of node.children as Nodes[]) visit(c);
  };

  tree.children = tree.children.map((node) => {
    const s = node.position?.start.offset;
    const e = node.position?.end.offset;
    const holds = typeof s === "number" && typeof e === "number" && swaps.some((w) => w.at >= s && w.at < e);
    if (!holds) {
      visit(node);
      return node;
    }
    const position = movePosition(node.position)!;
    const value = text.slice(position.start.offset, position.end.offset);
    // Turned to HTML (an export), it is preformatted text.
    return { type: LONG_BLOCK, value, position, data: { hName: "pre" } } as unknown as RootContent;
  });
  tree.position = movePosition(tree.position);
  return tree;
}

const renderedCache = new RecentCache<Root>(8);
// Longer texts are not kept: each edit of one would hold another copy.
const CACHED_CHARS = 1024 * 1024;
const sourceCache = new RecentCache<Root>(8);

/** The rendered reading of a text (typographic punctuation), from a cache of the 8 newest texts. */
export function parseMarkdown(text: string): Root {
  if (text.length > CACHED_CHARS) return readRendered(text);
  const hit = renderedCache.get(text);
  if (hit) return hit;
  const tree = readRendered(text);
  renderedCache.set(text, tree);
  return tree;
}

/** The source reading of a text: every character as typed, as the editor needs it. Cached like the other. */
export function parseMarkdownSource(text: string): Root {
  if (text.length > CACHED_CHARS) return readSource(text);
  const hit = sourceCache.get(text);
  if (hit) return hit;
  const tree = readSource(text);
  sourceCache.set(text, tree);
  return tree;
}

/** The source reading without the cache, for one-off parses of large texts. */
export function parseMarkdownSourceUncached(text: string): Root {
  return readSource(text);
}

function readRendered(text: string): Root {
  return readWithLongBlocks((t) => renderedProcessor.runSync(renderedProcessor.parse(t)) as Root, text);
}

function readSource(text: string): Root {
  return readWithLongBlocks((t) => sourceProcessor.parse(t) as Root, text);
}

/** A node's own text value, else its children's plain text joined, else "". */
export function plainTextOf(node: Nodes | RootContent | undefined | null): string {
  if (!node) return "";
  if ("value" in node && typeof node.value === "string") return node.value;
  if ("children" in node && Array.isArray(node.children))
    return (node.children as RootContent[]).map(plainTextOf).join("");
  return "";
}

/** Start and end offsets of a node, when its position is known. */
export function offsetsOf(node: Nodes | RootContent): { start: number; end: number } | null {
  const s = node.position?.start.offset;
  const e = node.position?.end.offset;
  return typeof s === "number" && typeof e === "number" ? { start: s, end: e } : null;
}

/** A heading's text as a reader sees it: its plain text without the raw HTML in it. */
export function headingTextOf(node: Nodes | RootContent | undefined | null): string {
  if (!node || node.type === "html") return "";
  if ("value" in node && typeof node.value === "string") return node.value;
  if ("children" in node && Array.isArray(node.children))
    return (node.children as RootContent[]).map(headingTextOf).join("");
  return "";
}
