// The page's side of the parse worker, and the first screen of a long document. A long text is shown
// at once from a parse of its beginning, the rest held as one pending block; the worker's reading of
// the whole text then fills the rest in, in steps that grow frame by frame. Where workers cannot run
// (tests without a browser engine) the parse runs in place, later in the same turn's tasks.

import type { Root, RootContent } from "mdast";
import type { Node as PMNode } from "prosemirror-model";
import { logError } from "../../../diagnostics";
import { offsetsOf, parseMarkdownSourceUncached } from "../parse";
import type { ParseReply } from "./parseWorker";
import { slimTree } from "./parseWorker";
import { GROUP_ABOVE, groupBlocks } from "./blocks";
import { blocksOf, eolOf, topLevelBlock } from "./markdownDoc";
import { schema } from "./schema";

/** Texts longer than this open with their first screen first. */
export const LONG_TEXT = 64 * 1024;
/**
 * About how much of a long text the first screen reads: a tall window's worth of dense prose. Its
 * parse is most of the time a long document takes to show, and it grows with this.
 */
export const FIRST_SCREEN = 6 * 1024;
/** The rest of a long text while it is being read. */
export const PENDING = "pending";

let worker: Worker | null = null;
let nextId = 1;
const open = new Map<number, { resolve(tree: Root): void; reject(e: Error): void; parts: RootContent[][] }>();

/** Takes one message of the worker's reply into the reading it belongs to. */
export function takeReply(
  pending: Map<number, { resolve(tree: Root): void; reject(e: Error): void; parts: RootContent[][] }>,
  reply: ParseReply,
): void {
  const p = pending.get(reply.id);
  if (!p) return;
  if (reply.ok && "part" in reply) {
    p.parts.push(reply.part);
    return;
  }
  pending.delete(reply.id);
  if (!reply.ok) return p.reject(new Error(reply.message));
  const children = p.parts.length ? [...p.parts.flat(), ...reply.tree.children] : reply.tree.children;
  p.resolve({ ...reply.tree, children });
}

function startWorker(): Worker {
  const w = new Worker(new URL("./parseWorker.ts", import.meta.url), { type: "module" });
  w.onmessage = (e: MessageEvent<ParseReply>) => takeReply(open, e.data);
  w.onerror = (e) => {
    e.preventDefault();
    // The page then reads long texts itself, which stalls it: worth knowing.
    logError("md:parse-worker", e.message || "failed");
    for (const p of open.values()) p.reject(new Error(e.message || "the Markdown parse worker failed"));
    open.clear();
    worker = null;
  };
  return w;
}

/** The source reading of a whole text, made off the page's thread where it can be. */
export function parseInBackground(text: string): Promise<Root> {
  if (typeof Worker === "undefined")
    return new Promise((resolve, reject) =>
      setTimeout(() => {
        try {
          resolve(slimTree(parseMarkdownSourceUncached(text)));
        } catch (err) {
          reject(err instanceof Error ? err : new Error(String(err)));
        }
      }, 0),
    );
  worker ??= startWorker();
  const id = nextId++;
  return new Promise((resolve, reject) => {
    open.set(id, { resolve, reject, parts: [] });
    worker!.postMessage({ id, text });
  });
}

/**
 * The document of a long text's first screen, its rest one pending block; null for a text short
 * enough to read at once. A text whose beginning gives no safe place to stop (one long paragraph,
 * list or fence) is all pending: it is read off the page's thread like any other rest.
 */
export function firstScreenDoc(text: string): PMNode | null {
  if (text.length <= LONG_TEXT) return null;
  const eol = eolOf(text);
  const head = firstScreenBlocks(text);
  if (head) return schema.nodes.doc.create({ trailing: "", eol }, head);
  // The blank lines before the first block are its prefix, as a reading of the whole text gives it.
  const leading = /^(?:[ \t]*\r?\n)*/.exec(text)![0];
  return schema.nodes.doc.create({ trailing: "", eol }, [pendingBlock(text, leading.length, leading)]);
}

// The blocks of a long text's beginning up to a blank line soon past the first screen, then the rest
// as one pending block; null when the beginning cannot be parted there.
function firstScreenBlocks(text: string): PMNode[] | null {
  const blank = /\r?\n\r?\n/g;
  blank.lastIndex = FIRST_SCREEN;
  const cut = blank.exec(text.slice(0, LONG_TEXT))?.index ?? -1;
  if (cut < 0) return null;
  const head = text.slice(0, cut);
  let read: { blocks: PMNode[]; end: number } | null;
  let tree: Root;
  try {
    tree = parseMarkdownSourceUncached(head);
    read = blocksOf(tree, head);
  } catch {
    return null;
  }
  // The last block read may go on past the cut (a list, an open fence): it waits with the rest.
  if (!read || read.blocks.length < 2) return null;
  const keptEnd = offsetsOf(tree.children[tree.children.length - 2])!.end;
  // The rest starts where the beginning's last block does, as a reading of the whole text starts it.
  const restStart = offsetsOf(tree.children[tree.children.length - 1])!.start;
  const prefix = text.slice(keptEnd, restStart);
  if (!prefix) return null;
  return [...read.blocks.slice(0, -1), pendingBlock(text, restStart, prefix)];
}

function lineOf(text: string, offset: number): number {
  let n = 1;
  for (let i = text.indexOf("\n"); i >= 0 && i < offset; i = text.indexOf("\n", i + 1)) n++;
  return n;
}

function pendingBlock(text: string, start: number, prefix: string): PMNode {
  return schema.nodes.raw_block.create({
    prefix,
    rawSource: text.slice(start),
    mdastType: PENDING,
    sourceLine: lineOf(text, start),
  });
}

/** The pending block at the end of a document, with its position; null when there is none. */
export function pendingOf(doc: PMNode): { node: PMNode; pos: number } | null {
  const last = doc.lastChild;
  if (!last || last.type !== schema.nodes.raw_block || last.attrs.mdastType !== PENDING) return null;
  return { node: last, pos: doc.content.size - last.nodeSize };
}

/**
 * What stands for a pending block: the nodes of the whole text's reading from the pending block's
 * start, where each one's prefix begins, and their first lines. They become blocks step by step,
 * as the fill puts them in place: reading them all at once would hold the page for seconds.
 */
export type PendingFill = {
  nodes: RootContent[];
  count: number;
  gaps: number[];
  lines: number[];
  lineShift: number;
  trailing: string;
};

/**
 * The blocks that stand for the pending block, read from the tree of the whole text it came from;
 * null when that tree does not part the text where the first screen did (then only a whole new
 * reading will do).
 */
export function pendingBlocks(
  pending: PMNode,
  text: string,
  tree: Root,
  lineShift: number,
  trailing = "",
): PendingFill | null {
  const source: string = pending.attrs.rawSource;
  const prefix: string = pending.attrs.prefix;
  // The pending block ends where the document's trailing text (written after it) begins.
  if (!text.endsWith(trailing)) return null;
  const body = text.slice(0, text.length - trailing.length);
  const start = body.length - source.length;
  const gapStart = start - prefix.length;
  if (gapStart < 0 || !body.endsWith(source) || text.slice(gapStart, start) !== prefix) return null;
  let j = 0;
  while (j < tree.children.length && (offsetsOf(tree.children[j])?.start ?? -1) < gapStart) j++;
  const first = tree.children[j];
  if (!first || offsetsOf(first)?.start !== start) return null;
  if (j > 0 && (offsetsOf(tree.children[j - 1])?.end ?? Infinity) > gapStart) return null;
  const nodes = tree.children.slice(j);
  // Every node's place must be known and in order, as a whole reading needs them.
  const gaps: number[] = [];
  let prev = gapStart;
  for (const node of nodes) {
    const o = offsetsOf(node);
    if (!o || o.start < prev || o.end < o.start) return null;
    gaps.push(prev);
    prev = o.end;
  }
  const lines = nodes.map((n) => (n.position?.start.line ?? 1) + lineShift);
  return { nodes, count: nodes.length, gaps, lines, lineShift, trailing: text.slice(prev) };
}

/** How many blocks the first step of a fill puts in place of the pending block. */
export const FILL_CHUNK = 100;
/** About how long one step of a fill may keep the page from answering, in milliseconds. */
export const FILL_BUDGET_MS = 40;

/**
 * How many blocks the next step of a fill takes, from how long the last step took with `count`
 * blocks: about as many as fit the budget, never fewer than a few and at most twice the last.
 */
export function nextFillCount(count: number, tookMs: number, budgetMs = FILL_BUDGET_MS): number {
  if (!(tookMs > 0)) return count * 2;
  return Math.max(16, Math.min(count * 2, Math.floor((count * budgetMs) / tookMs)));
}

/**
 * The next step of filling a pending block in: up to `count` blocks from `from` in its place, then a
 * pending block for the rest (none once everything is in). The blocks of a long rest come in
 * groups, as a whole reading of the text would hold them.
 */
export function fillStep(
  fill: PendingFill,
  from: number,
  text: string,
  count = FILL_CHUNK,
): { nodes: PMNode[]; next: number } {
  const end = Math.min(fill.count, from + count);
  const blocks: PMNode[] = [];
  for (let i = from; i < end; i++)
    blocks.push(topLevelBlock(fill.nodes[i], text, fill.gaps[i], fill.lineShift));
  const nodes = groupBlocks(blocks, fill.count > GROUP_ABOVE);
  if (end < fill.count) {
    const next = offsetsOf(fill.nodes[end])!.start;
    nodes.push(
      schema.nodes.raw_block.create({
        prefix: text.slice(fill.gaps[end], next),
        // The text after the last block is the document's trailing text, put in place by the first step.
        rawSource: text.slice(next, text.length - fill.trailing.length),
        mdastType: PENDING,
        sourceLine: fill.lines[end],
      }),
    );
  }
  return { nodes, next: end };
}
