// The parse worker: reads a whole Markdown text off the page's thread, so a long document never
// stalls the window. What it sends back is cut to what the editor reads: protected blocks need only
// their type and position, which keeps the copy back to the page small.

import type { Root, RootContent } from "mdast";
import { parseMarkdownSourceUncached } from "../parse";

export type ParseRequest = { id: number; text: string };
export type ParseReply = { id: number; ok: true; tree: Root } | { id: number; ok: false; message: string };

// Blocks the editor may turn into rich text; it reads their whole tree.
const EDITABLE = new Set(["paragraph", "heading", "blockquote", "list"]);

/** A tree with the protected top-level blocks cut to their type and position. */
export function slimTree(tree: Root): Root {
  return {
    type: "root",
    position: tree.position,
    children: tree.children.map((n) =>
      EDITABLE.has(n.type) ? n : ({ type: n.type, position: n.position } as unknown as RootContent),
    ),
  };
}

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<ParseRequest>) => void) | null;
  postMessage(reply: ParseReply): void;
};

scope.onmessage = (e) => {
  const { id, text } = e.data;
  try {
    scope.postMessage({ id, ok: true, tree: slimTree(parseMarkdownSourceUncached(text)) });
  } catch (err) {
    scope.postMessage({ id, ok: false, message: err instanceof Error ? err.message : String(err) });
  }
};
