// Markdown source to syntax tree. Two readings of one pipeline: the rendered reading turns straight
// quotes, "--" and "..." into typographic ones (what a reader sees), the source reading keeps every
// character as typed (what the editor edits and writes back). Both keep source positions.

import type { Nodes, Root, RootContent } from "mdast";
import remarkFrontmatter from "remark-frontmatter";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import remarkSmartypants from "remark-smartypants";
import { unified } from "unified";

const sourceProcessor = unified()
  .use(remarkParse)
  .use(remarkGfm)
  .use(remarkFrontmatter, ["yaml"])
  .use(remarkMath);
const renderedProcessor = unified()
  .use(remarkParse)
  .use(remarkGfm)
  .use(remarkFrontmatter, ["yaml"])
  .use(remarkMath)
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

const renderedCache = new RecentCache<Root>(8);
const sourceCache = new RecentCache<Root>(8);

/** The rendered reading of a text (typographic punctuation), from a cache of the 8 newest texts. */
export function parseMarkdown(text: string): Root {
  const hit = renderedCache.get(text);
  if (hit) return hit;
  const tree = renderedProcessor.runSync(renderedProcessor.parse(text)) as Root;
  renderedCache.set(text, tree);
  return tree;
}

/** The source reading of a text: every character as typed, as the editor needs it. Cached like the other. */
export function parseMarkdownSource(text: string): Root {
  const hit = sourceCache.get(text);
  if (hit) return hit;
  const tree = sourceProcessor.parse(text) as Root;
  sourceCache.set(text, tree);
  return tree;
}

/** The source reading without the cache, for one-off parses of large texts. */
export function parseMarkdownSourceUncached(text: string): Root {
  return sourceProcessor.parse(text) as Root;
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
