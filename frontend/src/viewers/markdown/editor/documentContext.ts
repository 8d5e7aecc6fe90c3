// What the blocks of the hybrid editor need to know of the whole document: its headings with ids
// made over all of it, and the link and footnote definitions made anywhere in it. Worked out from
// the editor's document when the user pauses; each part keeps its identity while it is unchanged, so
// only the blocks that use a changed part draw again.

import type { Root, RootContent } from "mdast";
import type { Node as PMNode } from "prosemirror-model";
import { collectHeadings, slugHeadings, type SourceHeading } from "../headings";
import { parseMarkdownSource, RecentCache } from "../parse";
import type { Definition } from "../render/renderContext";
import { forEachTopBlock } from "./blocks";
import { topLevelMarkdown } from "./markdownDoc";
import { schema } from "./schema";

export type DocumentReferences = {
  /** Every heading of the document in order, with its id and source line. */
  headings: readonly SourceHeading[];
  /** The headings of depth 1 to 3, for tables of contents. */
  tocHeadings: readonly SourceHeading[];
  /** The ids of the headings inside each protected block that holds any, in order. */
  rawHeadingIds: ReadonlyMap<PMNode, readonly string[]>;
  /** The id of each editable heading, by its position in the document. */
  editableHeadingIds: ReadonlyMap<number, string>;
  definitions: ReadonlyMap<string, Definition>;
  footnoteNumbers: ReadonlyMap<string, number>;
};

export const NO_REFERENCES: DocumentReferences = {
  headings: [],
  tocHeadings: [],
  rawHeadingIds: new Map(),
  editableHeadingIds: new Map(),
  definitions: new Map(),
  footnoteNumbers: new Map(),
};

// Protected blocks whose source can hold a heading or a definition.
const SCANNED = new Set(["heading", "list", "blockquote", "definition", "footnoteDefinition"]);

const trees = new RecentCache<Root | null>(2048);

function treeOf(source: string): Root | null {
  let tree = trees.get(source);
  if (tree === undefined) {
    try {
      tree = parseMarkdownSource(source);
    } catch {
      tree = null;
    }
    trees.set(source, tree);
  }
  return tree;
}

function lineBreaks(text: string): number {
  let n = 0;
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) n++;
  return n;
}

function visitDefinitions(
  nodes: readonly RootContent[],
  definitions: Map<string, Definition>,
  footnotes: string[],
) {
  for (const n of nodes) {
    if (n.type === "definition" && !definitions.has(n.identifier))
      definitions.set(n.identifier, { url: n.url, title: n.title ?? null });
    if (n.type === "footnoteDefinition" && !footnotes.includes(n.identifier)) footnotes.push(n.identifier);
    if ("children" in n) visitDefinitions(n.children as RootContent[], definitions, footnotes);
  }
}

/** The references of a document, reusing the parts of `previous` that did not change. */
export function documentReferences(
  doc: PMNode,
  previous: DocumentReferences = NO_REFERENCES,
): DocumentReferences {
  const eol: string = doc.attrs.eol ?? "\n";
  const found: { depth: number; text: string; line: number; owner: PMNode; pos: number }[] = [];
  const definitions = new Map<string, Definition>();
  const footnotes: string[] = [];
  let line = 1;
  forEachTopBlock(doc, (block, pos, index) => {
    const prefix: string = block.attrs.prefix ?? "";
    line += index > 0 && prefix === "" ? 2 : lineBreaks(prefix);
    if (block.type === schema.nodes.heading)
      found.push({ depth: block.attrs.level, text: block.textContent, line, owner: block, pos });
    else if (block.type === schema.nodes.raw_block && SCANNED.has(block.attrs.mdastType)) {
      const tree = treeOf(block.attrs.rawSource);
      if (tree) {
        for (const h of collectHeadings(tree.children, line - 1)) found.push({ ...h, owner: block, pos });
        visitDefinitions(tree.children, definitions, footnotes);
      }
    }
    line += lineBreaks(topLevelMarkdown(block, eol));
  });
  const slugged = slugHeadings(found);
  const rawHeadingIds = new Map<PMNode, string[]>();
  const editableHeadingIds = new Map<number, string>();
  slugged.forEach((h, i) => {
    const { owner, pos } = found[i];
    if (owner.type === schema.nodes.heading) editableHeadingIds.set(pos, h.id);
    else {
      const list = rawHeadingIds.get(owner) ?? [];
      list.push(h.id);
      rawHeadingIds.set(owner, list);
    }
  });
  const headings = slugged.map(({ depth, text, id, line }) => ({ depth, text, id, line }));
  const footnoteNumbers = new Map(footnotes.map((id, i) => [id, i + 1]));
  return {
    headings: same(headings, previous.headings) ? previous.headings : headings,
    tocHeadings: sameToc(headings, previous.tocHeadings)
      ? previous.tocHeadings
      : headings.filter((h) => h.depth >= 1 && h.depth <= 3),
    rawHeadingIds,
    editableHeadingIds,
    definitions: sameMap(definitions, previous.definitions) ? previous.definitions : definitions,
    footnoteNumbers: sameMap(footnoteNumbers, previous.footnoteNumbers)
      ? previous.footnoteNumbers
      : footnoteNumbers,
  };
}

const headingKey = (h: SourceHeading) => `${h.depth}\u0000${h.id}\u0000${h.text}\u0000${h.line}`;

function same(a: readonly SourceHeading[], b: readonly SourceHeading[]): boolean {
  return a.length === b.length && a.every((h, i) => headingKey(h) === headingKey(b[i]));
}

function sameToc(all: readonly SourceHeading[], toc: readonly SourceHeading[]): boolean {
  return same(
    all.filter((h) => h.depth <= 3),
    toc,
  );
}

function sameMap<V>(a: ReadonlyMap<string, V>, b: ReadonlyMap<string, V>): boolean {
  if (a.size !== b.size) return false;
  for (const [k, v] of a) if (JSON.stringify(b.get(k)) !== JSON.stringify(v)) return false;
  return true;
}

/** The source line on which the top-level block at `pos` starts, as the document is written now. */
export function blockStartLine(doc: PMNode, pos: number): number {
  const eol: string = doc.attrs.eol ?? "\n";
  let line = 1;
  let result = 1;
  let done = false;
  forEachTopBlock(doc, (block, offset, index) => {
    if (done) return;
    const prefix: string = block.attrs.prefix ?? "";
    line += index > 0 && prefix === "" ? 2 : lineBreaks(prefix);
    if (offset >= pos) {
      result = line;
      done = true;
      return;
    }
    line += lineBreaks(topLevelMarkdown(block, eol));
    result = line;
  });
  return result;
}

/** The position of the top-level block at `index` in the flat list of the document's blocks. */
export function topBlockPos(doc: PMNode, index: number): number {
  let found = 0;
  forEachTopBlock(doc, (_block, pos, i) => {
    if (i === index) found = pos;
  });
  return found;
}
