// Markdown as a page of its own, as an HTML fragment and as plain text: the export and copy commands
// of the workspace load this module when first used.

import type { Element, Root as HastRoot, RootContent as HastContent } from "hast";
import { toHtml } from "hast-util-to-html";
import type { Root, RootContent } from "mdast";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { safeHref } from "./links";
import { parseMarkdown, plainTextOf } from "./parse";

const toHast = unified().use(remarkRehype);

/** Links keep their address only where it is a web, mail, in-page or relative one. */
function dropUnsafeLinks(node: HastRoot | HastContent) {
  if (node.type === "element") {
    const el = node as Element;
    if (el.tagName === "a" && "href" in el.properties) {
      const href = el.properties.href;
      if (typeof href !== "string" || safeHref(href) === null) delete el.properties.href;
    }
  }
  if ("children" in node) for (const child of node.children) dropUnsafeLinks(child as HastContent);
}

/** The document as an HTML fragment; raw HTML in the source is not carried over. */
export function markdownToHtmlFragment(text: string): string {
  // The parsed tree is shared through the parse cache, so the conversion works on a copy.
  const tree = structuredClone(parseMarkdown(text));
  const hast = toHast.runSync(tree) as HastRoot;
  dropUnsafeLinks(hast);
  return toHtml(hast);
}

export const EXPORT_STYLE = [
  ":root{color-scheme:light dark}",
  "body{max-width:44rem;margin:3rem auto;padding:0 1.25rem;font:18px/1.7 Georgia,serif;color:#1a1a1a}",
  "h1,h2,h3,h4{font-family:system-ui,-apple-system,'Segoe UI',sans-serif;line-height:1.25}",
  "pre{background:#f4f1ea;padding:1rem;border-radius:6px;overflow:auto}",
  "code{font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;font-size:0.9em}",
  "pre code{font-size:0.85em}",
  "blockquote{border-left:3px solid #c9bfa9;margin-left:0;padding:0 1em;color:#4a4438}",
  "table{border-collapse:collapse}",
  "th,td{border:1px solid #d8d0c0;padding:0.4em 0.7em}",
  "img{max-width:100%}",
  "a{color:#8f4d2e}",
  "@media (prefers-color-scheme: dark){body{background:#1a1a1a;color:#e7e2d8}pre{background:#26241f}a{color:#d98a5e}}",
].join("\n");

export function escapeTitle(title: string): string {
  return title.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

/** The document as a page of its own, with its title and a reading style. */
export function markdownToHtml(text: string, title = "Document"): string {
  return [
    "<!doctype html>",
    '<html lang="en">',
    "<head>",
    '<meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    `<title>${escapeTitle(title)}</title>`,
    `<style>\n${EXPORT_STYLE}\n</style>`,
    "</head>",
    "<body>",
    markdownToHtmlFragment(text),
    "</body>",
    "</html>",
    "",
  ].join("\n");
}

const BLOCKS = new Set([
  "paragraph",
  "heading",
  "blockquote",
  "list",
  "listItem",
  "code",
  "math",
  "html",
  "table",
  "footnoteDefinition",
  "yaml",
]);

/**
 * The plain text of a block with its parts kept apart: the paragraphs of a quote or an item on lines
 * of their own, every list item and table row on its own line, cells parted by a tab.
 */
export function blockPlainText(node: RootContent): string {
  switch (node.type) {
    case "paragraph":
    case "heading":
      return inlineText(node);
    case "table":
      return node.children
        .map((row) => row.children.map((cell) => plainTextOf(cell).trim()).join("\t"))
        .join("\n");
    case "list":
      return node.children.map(blockPlainText).join("\n");
    case "listItem":
    case "blockquote":
    case "footnoteDefinition": {
      const children = node.children as RootContent[];
      if (!children.some((c) => BLOCKS.has(c.type))) return inlineText(node);
      return children.map(blockPlainText).join("\n");
    }
    default:
      return plainTextOf(node);
  }
}

/** Plain text of inline content, a hard break kept as a line break. */
function inlineText(node: RootContent): string {
  if (node.type === "break") return "\n";
  if ("children" in node) return (node.children as RootContent[]).map(inlineText).join("");
  return plainTextOf(node);
}

/** The text of every top-level block, trimmed, blank ones dropped, parted by one empty line. */
export function markdownToPlainText(text: string): string {
  const tree: Root = parseMarkdown(text);
  const parts = tree.children.map((n) => blockPlainText(n).trim()).filter((t) => t !== "");
  return `${parts.join("\n\n")}\n`;
}
