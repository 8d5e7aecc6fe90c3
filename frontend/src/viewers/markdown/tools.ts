// The Markdown tools: the text tools the source editor shares, and the outline of a document.

import { headingTextOf, parseMarkdownSource } from "./parse";

export {
  formatMarkdownTables,
  mermaidBlock,
  mermaidTemplates,
  revealEditorPosition,
  tableTemplate,
} from "../shared/markdownTools";

export type OutlineHeading = { depth: number; text: string; line: number };

/** The document's top-level headings with their depth, plain text and source line. */
export function markdownOutline(text: string): OutlineHeading[] {
  let tree;
  try {
    tree = parseMarkdownSource(text);
  } catch {
    return [];
  }
  const out: OutlineHeading[] = [];
  for (const node of tree.children)
    if (node.type === "heading")
      out.push({ depth: node.depth, text: headingTextOf(node).trim(), line: node.position?.start.line ?? 1 });
  return out;
}
