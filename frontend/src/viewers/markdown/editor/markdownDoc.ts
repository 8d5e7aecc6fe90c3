// Markdown text to the hybrid editor's document and back. Reading keeps, for every top-level block,
// the text before it and its own source; writing gives every block that still holds what was read
// its source byte for byte, and writes a changed block anew as Markdown (escaped so it reads back as
// what the user typed, marks merged, code spans fenced to their content, continuation lines indented
// by the list marker's width).

import type {
  Blockquote,
  Heading,
  List,
  ListItem,
  Paragraph,
  PhrasingContent,
  Root,
  RootContent,
} from "mdast";
import { gfmToMarkdown } from "mdast-util-gfm";
import { mathToMarkdown } from "mdast-util-math";
import { toMarkdown, type Options as ToMarkdownOptions } from "mdast-util-to-markdown";
import type { Mark, Node as PMNode } from "prosemirror-model";
import { offsetsOf, parseMarkdownSource, plainTextOf, RecentCache } from "../parse";
import { isCallout } from "../semantic";
import { groupBlocks, topBlocks } from "./blocks";
import { schema } from "./schema";
import { spliceBlock, type Markers } from "./splice";

// ---- Reading ----------------------------------------------------------------------------------------

/** Converted blocks that still hold exactly what their source says. */
const pristine = new WeakSet<PMNode>();

function hasHtml(node: RootContent): boolean {
  if (node.type === "html") return true;
  return "children" in node && (node.children as RootContent[]).some(hasHtml);
}

const marks = {
  strong: () => schema.marks.strong.create(),
  em: () => schema.marks.em.create(),
  delete: () => schema.marks.delete.create(),
  code: () => schema.marks.code.create(),
};

/** A text value as text nodes, each line break of the source a soft break. */
function textWithSoftBreaks(value: string, active: readonly Mark[], out: PMNode[]): void {
  const lines = value.split(/\r\n|\r|\n/);
  lines.forEach((line, i) => {
    if (i > 0) out.push(schema.nodes.soft_break.create(null, null, active));
    if (line) out.push(schema.text(line, active));
  });
}

/** Inline content as text nodes with marks; false when a node cannot be edited as rich text. */
function inline(children: readonly PhrasingContent[], active: readonly Mark[], out: PMNode[]): boolean {
  for (const c of children) {
    switch (c.type) {
      case "text":
        textWithSoftBreaks(c.value, active, out);
        break;
      case "inlineCode":
        textWithSoftBreaks(c.value, marks.code().addToSet(active), out);
        break;
      case "break":
        out.push(schema.nodes.hard_break.create());
        break;
      case "strong":
        if (!inline(c.children, marks.strong().addToSet(active), out)) return false;
        break;
      case "emphasis":
        if (!inline(c.children, marks.em().addToSet(active), out)) return false;
        break;
      case "delete":
        if (!inline(c.children, marks.delete().addToSet(active), out)) return false;
        break;
      case "link": {
        const link = schema.marks.link.create({ href: c.url, title: c.title ?? null });
        if (!inline(c.children, link.addToSet(active), out)) return false;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

/** The plain text of a block as it was read: text values, breaks as line breaks, footnotes by label. */
export function rawTextOf(node: RootContent): string {
  switch (node.type) {
    case "break":
      return "\n";
    case "footnoteReference":
      return `[^${node.identifier}]`;
    case "image":
      return node.alt ?? "";
    default:
      if ("children" in node) return (node.children as RootContent[]).map(rawTextOf).join("");
      return plainTextOf(node);
  }
}

/** The emphasis and strong markers a block is written with, from its first of each. */
function markersOf(node: RootContent, text: string): string {
  let em = "";
  let strong = "";
  const visit = (n: RootContent) => {
    if (em && strong) return;
    const at = n.position?.start.offset;
    if (n.type === "emphasis" && !em && at !== undefined) em = text[at] === "_" ? "_" : "*";
    if (n.type === "strong" && !strong && at !== undefined) strong = text[at] === "_" ? "_" : "*";
    if ("children" in n) (n.children as RootContent[]).forEach(visit);
  };
  visit(node);
  return em || strong ? `${em || "*"}${strong || "*"}` : "";
}

const ITEM_MARKER = /^(?:([*+-])|(\d{1,9})([.)]))/;

function listAttrs(list: List, text: string) {
  const marker = (item: ListItem | undefined) => {
    const at = item?.position?.start.offset;
    return at === undefined ? null : ITEM_MARKER.exec(text.slice(at, at + 12));
  };
  const first = marker(list.children[0]);
  const second = marker(list.children[1]);
  if (!list.ordered) return { bullet: first?.[1] ?? "-", spread: list.spread ?? false };
  return {
    start: list.start ?? 1,
    delimiter: first?.[3] ?? ".",
    increment: !(first && second && first[2] === second[2]),
    spread: list.spread ?? false,
  };
}

type Converted = PMNode | null;

/** A block as rich text, or null when it has to stay a protected raw block. */
function convertBlock(node: RootContent, text: string, top: boolean): Converted {
  switch (node.type) {
    case "paragraph": {
      if (hasHtml(node)) return null;
      if (top && plainTextOf(node).trim().toLowerCase() === "[toc]") return null;
      const content: PMNode[] = [];
      if (!inline((node as Paragraph).children, [], content)) return null;
      return schema.nodes.paragraph.create(null, content);
    }
    case "heading": {
      const h = node as Heading;
      const o = offsetsOf(node);
      // Only the hash form edits as a heading; an underlined one would be rewritten in another form.
      if (!o || !new RegExp(`^#{${h.depth}}(?:[ \\t]|$)`).test(text.slice(o.start, o.end))) return null;
      const content: PMNode[] = [];
      if (!inline(h.children, [], content)) return null;
      return schema.nodes.heading.create({ level: Math.min(6, Math.max(1, h.depth)) }, content);
    }
    case "blockquote": {
      if (isCallout(node)) return null;
      const children = convertChildren((node as Blockquote).children, text);
      return children && children.length ? schema.nodes.blockquote.create(null, children) : null;
    }
    case "list": {
      const list = node as List;
      if (list.children.some((item) => item.checked != null)) return null;
      const items: PMNode[] = [];
      for (const item of list.children) {
        const children = convertChildren(item.children, text);
        if (!children) return null;
        if (!children.length) children.push(schema.nodes.paragraph.create());
        if (children[0].type !== schema.nodes.paragraph) return null;
        items.push(
          schema.nodes.list_item.create({ rawText: rawTextOf(item), spread: item.spread ?? false }, children),
        );
      }
      if (!items.length) return null;
      const type = list.ordered ? schema.nodes.ordered_list : schema.nodes.bullet_list;
      return type.create(listAttrs(list, text), items);
    }
    default:
      return null;
  }
}

function convertChildren(children: readonly RootContent[], text: string): PMNode[] | null {
  const out: PMNode[] = [];
  for (const c of children) {
    const converted = convertBlock(c, text, false);
    if (!converted) return null;
    out.push(converted);
  }
  return out;
}

/** One top-level block: rich text where it can be, else a raw block; with its prefix and source. */
export function topLevelBlock(node: RootContent, text: string, prevEnd: number, lineOffset = 0): PMNode {
  const o = offsetsOf(node)!;
  const prefix = text.slice(prevEnd, o.start);
  const rawSource = text.slice(o.start, o.end);
  const converted = convertBlock(node, text, true);
  if (!converted) {
    const isToc =
      node.type === "paragraph" && !hasHtml(node) && plainTextOf(node).trim().toLowerCase() === "[toc]";
    return schema.nodes.raw_block.create({
      prefix,
      rawSource,
      mdastType: isToc ? "toc" : node.type,
      sourceLine: (node.position?.start.line ?? 1) + lineOffset,
    });
  }
  const block = converted.type.create(
    { ...converted.attrs, prefix, rawSource, rawText: rawTextOf(node), markers: markersOf(node, text) },
    converted.content,
  );
  pristine.add(block);
  return block;
}

/** A document of one raw block holding the whole text. */
function wholeTextRaw(text: string, mdastType: string): PMNode {
  return schema.nodes.doc.create({ eol: eolOf(text) }, [
    schema.nodes.raw_block.create({ rawSource: text, mdastType, sourceLine: 1 }),
  ]);
}

/** The line ending a text is written with. */
export function eolOf(text: string): string {
  const lf = text.indexOf("\n");
  return lf > 0 && text[lf - 1] === "\r" ? "\r\n" : "\n";
}

/** The blocks of a parsed text, or null when a block's position is missing or out of order. */
export function blocksOf(
  tree: Root,
  text: string,
  lineOffset = 0,
  base = 0,
): { blocks: PMNode[]; end: number } | null {
  const blocks: PMNode[] = [];
  let prev = base;
  for (const node of tree.children) {
    const o = offsetsOf(node);
    if (!o || o.start < prev || o.end < o.start) return null;
    blocks.push(topLevelBlock(node, text, prev, lineOffset));
    prev = o.end;
  }
  return { blocks, end: prev };
}

/** The hybrid editor's document of a Markdown text. */
export function markdownToEditorDoc(text: string, tree?: Root): PMNode {
  let parsed: Root;
  try {
    parsed = tree ?? parseMarkdownSource(text);
  } catch {
    return wholeTextRaw(text, "parse-error");
  }
  const read = blocksOf(parsed, text);
  if (!read) return wholeTextRaw(text, "missing-position");
  const blocks = read.blocks.length ? read.blocks : [schema.nodes.paragraph.create()];
  return schema.nodes.doc.create({ trailing: text.slice(read.end), eol: eolOf(text) }, groupBlocks(blocks));
}

// ---- Writing ----------------------------------------------------------------------------------------

const extensions = [gfmToMarkdown(), mathToMarkdown()];

function phrasing(node: PMNode): PhrasingContent[] {
  const root: PhrasingContent[] = [];
  // The open marks, outermost first, each with the children list it collects into.
  const stack: { mark: Mark; children: PhrasingContent[] }[] = [];
  const into = () => (stack.length ? stack[stack.length - 1].children : root);
  node.forEach((child) => {
    const own = child.marks.filter((m) => m.type !== schema.marks.code);
    let keep = 0;
    while (keep < stack.length && keep < own.length && stack[keep].mark.eq(own[keep])) keep++;
    stack.length = keep;
    for (const mark of own.slice(keep)) {
      const children: PhrasingContent[] = [];
      const name = mark.type.name;
      const made: PhrasingContent =
        name === "link"
          ? {
              type: "link",
              url: mark.attrs.href,
              title: mark.attrs.title ?? null,
              children: children as never,
            }
          : {
              type: name === "em" ? "emphasis" : name === "delete" ? "delete" : "strong",
              children: children as never,
            };
      into().push(made);
      stack.push({ mark, children });
    }
    if (child.type === schema.nodes.hard_break) into().push({ type: "break" });
    else if (child.type === schema.nodes.soft_break) into().push({ type: "text", value: "\n" });
    else if (child.isText) {
      const code = child.marks.some((m) => m.type === schema.marks.code);
      into().push(code ? { type: "inlineCode", value: child.text! } : { type: "text", value: child.text! });
    }
  });
  return trimEdges(hoistEdgeBlanks(root));
}

/**
 * Blanks at the very start and end of a paragraph or heading go: read back they would be dropped,
 * so written they could only be kept as character references.
 */
function trimEdges(children: PhrasingContent[]): PhrasingContent[] {
  const out = [...children];
  const first = out[0];
  if (first?.type === "text") out[0] = { ...first, value: first.value.replace(/^[ \t]+/, "") };
  const last = out[out.length - 1];
  if (last?.type === "text") out[out.length - 1] = { ...last, value: last.value.replace(/[ \t]+$/, "") };
  return out.filter((n) => n.type !== "text" || n.value !== "");
}

const ATTENTION = new Set(["strong", "emphasis", "delete"]);

/**
 * Blanks at the edges of bold, italic or struck text move outside it: "**a **b" would not read back
 * as bold, and the blank looks the same either way.
 */
function hoistEdgeBlanks(children: PhrasingContent[]): PhrasingContent[] {
  const out: PhrasingContent[] = [];
  for (const c of children) {
    if (!ATTENTION.has(c.type) || !("children" in c)) {
      out.push(c);
      continue;
    }
    const inner = hoistEdgeBlanks(c.children as PhrasingContent[]);
    let lead = "";
    let trail = "";
    const first = inner[0];
    if (first?.type === "text") {
      lead = /^\s*/.exec(first.value)![0];
      inner[0] = { ...first, value: first.value.slice(lead.length) };
    }
    const last = inner[inner.length - 1];
    if (last?.type === "text") {
      trail = /\s*$/.exec(last.value)![0];
      inner[inner.length - 1] = { ...last, value: last.value.slice(0, last.value.length - trail.length) };
    }
    const kept = inner.filter((n) => n.type !== "text" || n.value !== "");
    if (lead) out.push({ type: "text", value: lead });
    if (kept.length) out.push({ ...c, children: kept } as PhrasingContent);
    if (trail) out.push({ type: "text", value: trail });
  }
  return out;
}

function toMdast(node: PMNode): RootContent {
  const blocks = () => {
    const out: RootContent[] = [];
    node.forEach((c) => out.push(toMdast(c)));
    return out;
  };
  switch (node.type.name) {
    case "paragraph":
      return { type: "paragraph", children: phrasing(node) };
    case "heading":
      return {
        type: "heading",
        depth: Math.min(6, Math.max(1, node.attrs.level)) as Heading["depth"],
        children: phrasing(node),
      };
    case "blockquote":
      return { type: "blockquote", children: blocks() as Blockquote["children"] };
    case "bullet_list":
    case "ordered_list":
      return {
        type: "list",
        ordered: node.type.name === "ordered_list",
        start: node.type.name === "ordered_list" ? node.attrs.start : null,
        spread: node.attrs.spread,
        children: blocks() as ListItem[],
      };
    case "list_item":
      return { type: "listItem", spread: node.attrs.spread, children: blocks() as ListItem["children"] };
    default:
      // A protected block placed inside a quote or a list keeps its source.
      return { type: "html", value: node.attrs.rawSource ?? node.textContent };
  }
}

function optionsFor(node: PMNode): ToMarkdownOptions {
  const markers: string = node.attrs.markers ?? "";
  const options: ToMarkdownOptions = {
    extensions,
    listItemIndent: "one",
    fences: true,
    rule: "-",
    emphasis: markers[0] === "_" ? "_" : "*",
    strong: markers[1] === "_" ? "_" : "*",
  };
  if (node.type === schema.nodes.bullet_list) options.bullet = node.attrs.bullet;
  if (node.type === schema.nodes.ordered_list) {
    options.bulletOrdered = node.attrs.delimiter === ")" ? ")" : ".";
    options.incrementListMarker = node.attrs.increment;
  }
  return options;
}

/** A block written anew as Markdown, without the final line break. */
export function blockToMarkdown(node: PMNode): string {
  const root: Root = { type: "root", children: [toMdast(node)] };
  return toMarkdown(root, optionsFor(node)).replace(/\n+$/, "");
}

// Blocks already read back from their source (the same source read again gives the same block).
const reread = new RecentCache<PMNode | null>(64);

function lastLineOf(prefix: string): string {
  return prefix.slice(prefix.lastIndexOf("\n") + 1);
}

/** The block a top-level source reads as, after `indent` on its first line; null when it is not one block. */
function readBlock(indent: string, source: string): PMNode | null {
  const key = `${indent}\u0000${source}`;
  let again = reread.get(key);
  if (again === undefined) {
    again = null;
    try {
      const text = indent + source;
      const tree = parseMarkdownSource(text);
      if (tree.children.length === 1) again = topLevelBlock(tree.children[0], text, 0);
    } catch {
      again = null;
    }
    reread.set(key, again);
  }
  return again;
}

/** Whether a block holds exactly what its source says, as read then (undo brings such blocks back). */
export function matchesSource(node: PMNode): boolean {
  if (pristine.has(node)) return true;
  const source: string = node.attrs.rawSource ?? "";
  if (!source || node.type === schema.nodes.raw_block) return false;
  const again = readBlock(lastLineOf(node.attrs.prefix ?? ""), source);
  if (!again || again.type !== node.type || !again.content.eq(node.content)) return false;
  for (const name of Object.keys(node.attrs))
    if (name !== "prefix" && name !== "rawText" && again.attrs[name] !== node.attrs[name]) return false;
  pristine.add(node);
  return true;
}

const BLANK = /[ \t]/;

/**
 * The inline content of a textblock as Markdown reads it: blanks at its edges and around its line
 * breaks mean nothing there (a paragraph does not start or end with one once read back).
 */
function readableInline(node: PMNode): string[] {
  const items: { key: string; blank: boolean; isBreak: boolean }[] = [];
  node.forEach((child) => {
    const marks = child.marks.map((m) =>
      m.type.name === "link" ? `link(${m.attrs.href}|${m.attrs.title ?? ""})` : m.type.name,
    );
    const mk = marks.join(",");
    if (child.isText)
      for (const ch of child.text!)
        items.push({ key: `${ch}\u0000${mk}`, blank: BLANK.test(ch), isBreak: false });
    else items.push({ key: `<${child.type.name}>\u0000${mk}`, blank: false, isBreak: true });
  });
  const keep = items.map(() => true);
  for (let i = 0; i < items.length && items[i].blank; i++) keep[i] = false;
  for (let i = items.length - 1; i >= 0 && items[i].blank; i--) keep[i] = false;
  items.forEach((it, i) => {
    if (!it.isBreak) return;
    for (let k = i - 1; k >= 0 && items[k].blank; k--) keep[k] = false;
    for (let k = i + 1; k < items.length && items[k].blank; k++) keep[k] = false;
  });
  return items.filter((_, i) => keep[i]).map((it) => it.key);
}

/** Whether two blocks read the same: the same structure and, blanks Markdown drops aside, the same text. */
export function readsTheSame(a: PMNode, b: PMNode): boolean {
  if (a.type !== b.type) return false;
  if (a.type === schema.nodes.heading && a.attrs.level !== b.attrs.level) return false;
  if (a.type === schema.nodes.ordered_list && a.attrs.start !== b.attrs.start) return false;
  if (a.type === schema.nodes.raw_block) return a.attrs.rawSource === b.attrs.rawSource;
  if (a.isTextblock) {
    const x = readableInline(a);
    const y = readableInline(b);
    return x.length === y.length && x.every((k, i) => k === y[i]);
  }
  if (a.childCount !== b.childCount) return false;
  for (let i = 0; i < a.childCount; i++) if (!readsTheSame(a.child(i), b.child(i))) return false;
  return true;
}

function markersOfBlock(node: PMNode): Markers {
  const markers: string = node.attrs.markers ?? "";
  return { em: markers[0] === "_" ? "_" : "*", strong: markers[1] === "_" ? "_" : "*" };
}

const written = new WeakMap<PMNode, string>();
// Changed blocks whose source could not be changed exactly; they were written anew.
const rewritten = new WeakSet<PMNode>();

/**
 * A top-level block's Markdown: its source when untouched; else the source it was written with
 * last (`base`, by default the source it was read from) changed only where the block changed; a
 * block made in the editor, with no source of its own, is written anew.
 */
export function topLevelMarkdown(node: PMNode, eol: string, base?: string): string {
  if (node.type === schema.nodes.raw_block) return node.attrs.rawSource;
  const hit = written.get(node);
  if (hit !== undefined) return hit;
  let out: string;
  if (matchesSource(node)) out = node.attrs.rawSource;
  else {
    const from: string = base ?? node.attrs.rawSource ?? "";
    const indent = lastLineOf(node.attrs.prefix ?? "");
    const spliced = from
      ? spliceBlock(
          from,
          indent,
          node,
          markersOfBlock(node),
          eol,
          (source) => readBlock(indent, source),
          readsTheSame,
        )
      : null;
    if (spliced !== null) out = spliced;
    else {
      if (from) rewritten.add(node);
      out = blockToMarkdown(node);
      if (eol !== "\n") out = out.replace(/\r?\n/g, eol);
    }
  }
  written.set(node, out);
  return out;
}

/** The text a document writes, and where each top-level block lies in it. */
export type DocumentText = {
  text: string;
  /** Per block: where its prefix starts, where its own source starts, and where it ends. */
  gap: Float64Array;
  start: Float64Array;
  end: Float64Array;
};

type Places = { gap: number[]; start: number[]; end: number[] };

const documentTexts = new WeakMap<PMNode, DocumentText>();

/** Writes blocks `from` to `to` of `doc` from `at` on into `parts`, recording where each lies. */
function writeBlocks(
  doc: PMNode,
  from: number,
  to: number,
  at: number,
  parts: string[],
  out: Places,
  baseOf: (block: PMNode, index: number) => string | undefined = () => undefined,
): number {
  const eol: string = doc.attrs.eol ?? "\n";
  const blocks = topBlocks(doc);
  for (let i = from; i < to; i++) {
    const block = blocks[i];
    const prefix: string = block.attrs.prefix ?? "";
    const written = i > 0 && prefix === "" ? eol + eol : prefix;
    out.gap.push(at);
    at += written.length;
    out.start.push(at);
    const source = topLevelMarkdown(block, eol, baseOf(block, i));
    at += source.length;
    out.end.push(at);
    parts.push(written, source);
  }
  return at;
}

function writeWhole(doc: PMNode): DocumentText {
  const parts: string[] = [];
  const out: Places = { gap: [], start: [], end: [] };
  writeBlocks(doc, 0, topBlocks(doc).length, 0, parts, out);
  parts.push(doc.attrs.trailing ?? "");
  return {
    text: parts.join(""),
    gap: Float64Array.from(out.gap),
    start: Float64Array.from(out.start),
    end: Float64Array.from(out.end),
  };
}

/** The blocks of `doc` that differ from those of `previous`: those between the shared start and end. */
function changedRun(doc: PMNode, previous: PMNode) {
  const now = topBlocks(doc);
  const then = topBlocks(previous);
  const n = now.length;
  const m = then.length;
  const shorter = Math.min(n, m);
  let head = 0;
  while (head < shorter && now[head] === then[head]) head++;
  let tail = 0;
  while (tail < shorter - head && now[n - 1 - tail] === then[m - 1 - tail]) tail++;
  // The first block is written without the blank line before it: a shared block that became or
  // stopped being the first is written again.
  if (tail > 0 && (n - tail === 0) !== (m - tail === 0)) tail--;
  const eol: string = previous.attrs.eol ?? "\n";
  const oldRun = then.slice(head, m - tail);
  const newRun = now.slice(head, n - tail);
  /** The source a changed block is made from: that of the block it was edited from. */
  const baseOf = (block: PMNode, index: number): string | undefined => {
    const k = index - head;
    let from: PMNode | undefined;
    if (oldRun.length === newRun.length) from = oldRun[k];
    else from = oldRun.find((o) => o.type === block.type && o.attrs.rawSource === block.attrs.rawSource);
    if (!from || from.type === schema.nodes.raw_block || from.type !== block.type) return undefined;
    return topLevelMarkdown(from, eol);
  };
  return { now, then, head, tail, baseOf, oldRun, newRun };
}

/**
 * The first block of `doc` that an edit from `previous` changed in a way its source cannot show
 * exactly (it would be written anew), or a protected block the edit removed or replaced; null when
 * there is none.
 */
export function unwritableChange(
  doc: PMNode,
  previous: PMNode,
  { protectedMayChange = false } = {},
): { block: PMNode; index: number } | null {
  if ((doc.attrs.eol ?? "\n") !== (previous.attrs.eol ?? "\n")) return null;
  const { head, newRun, oldRun, baseOf } = changedRun(doc, previous);
  if (!protectedMayChange) {
    const kept = new Set(newRun);
    for (let k = 0; k < oldRun.length; k++) {
      const o = oldRun[k];
      // Its index in the document before the edit.
      if (o.type === schema.nodes.raw_block && !kept.has(o)) return { block: o, index: head + k };
    }
  }
  const eol: string = doc.attrs.eol ?? "\n";
  for (let k = 0; k < newRun.length; k++) {
    const block = newRun[k];
    topLevelMarkdown(block, eol, baseOf(block, head + k));
    if (rewritten.has(block)) return { block, index: head + k };
  }
  return null;
}

/**
 * One kind of place for every block of an edited document: the first `head` as they were, then the
 * blocks written again, then the last `tail` as they were, moved by `shift`. Copied as whole arrays,
 * so a keystroke in a long document costs little here.
 */
function placesFrom(was: Float64Array, head: number, written: number[], tail: number, shift: number) {
  const out = new Float64Array(head + written.length + tail);
  out.set(was.subarray(0, head));
  out.set(written, head);
  const to = head + written.length;
  const from = was.length - tail;
  for (let i = 0; i < tail; i++) out[to + i] = was[from + i] + shift;
  return out;
}

/**
 * The text of `doc` made from that of `previous` (an earlier state of it): only the blocks between
 * the ones both share at their start and at their end are written, the rest of the text is taken
 * as it was. Null when the two are not alike enough for that.
 */
function writeFrom(doc: PMNode, previous: PMNode, was: DocumentText): DocumentText | null {
  if ((doc.attrs.eol ?? "\n") !== (previous.attrs.eol ?? "\n")) return null;
  const { now, then, head, tail, baseOf } = changedRun(doc, previous);
  const n = now.length;
  const m = then.length;
  if (!n || !m) return null;
  const headEnd = head > 0 ? was.end[head - 1] : 0;
  const oldTrailing: string = previous.attrs.trailing ?? "";
  const tailStart = tail > 0 ? was.gap[m - tail] : was.text.length - oldTrailing.length;
  const parts: string[] = [was.text.slice(0, headEnd)];
  const mid: Places = { gap: [], start: [], end: [] };
  const at = writeBlocks(doc, head, n - tail, headEnd, parts, mid, baseOf);
  const shift = at - tailStart;
  parts.push(was.text.slice(tailStart, was.text.length - oldTrailing.length), doc.attrs.trailing ?? "");
  return {
    text: parts.join(""),
    gap: placesFrom(was.gap, head, mid.gap, tail, shift),
    start: placesFrom(was.start, head, mid.start, tail, shift),
    end: placesFrom(was.end, head, mid.end, tail, shift),
  };
}

/**
 * The text a document writes, with its blocks' places. Given the document it was made from (the
 * state before an edit), only what changed is written again: typing in a long document costs the
 * edited block, not the whole text.
 */
export function documentText(doc: PMNode, previous?: PMNode | null): DocumentText {
  const hit = documentTexts.get(doc);
  if (hit) return hit;
  const was = previous ? documentTexts.get(previous) : undefined;
  const made = (was && writeFrom(doc, previous!, was)) || writeWhole(doc);
  documentTexts.set(doc, made);
  return made;
}

/** The document as Markdown text (see `documentText` for `previous`). */
export function editorDocToMarkdown(doc: PMNode, previous?: PMNode | null): string {
  return documentText(doc, previous).text;
}
