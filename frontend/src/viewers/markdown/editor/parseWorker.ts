// The parse worker: reads a whole Markdown text off the page's thread, so a long document never
// stalls the window. What it sends back is cut to what the editor reads: protected blocks need only
// their type and position, which keeps the copy back to the page small.

import type { Root, RootContent } from "mdast";
import { parseMarkdownSourceUncached } from "../parse";

export type ParseRequest = { id: number; text: string };
/**
 * A reading comes back in parts: the page copies each message in on its own thread, and a whole
 * long document's tree in one message held it for hundreds of milliseconds. Every part but the last
 * carries some of the top-level blocks, in order; the last carries the tree with the rest.
 */
export type ParseReply =
  | { id: number; ok: true; part: RootContent[] }
  | { id: number; ok: true; tree: Root }
  | { id: number; ok: false; message: string };

/** How many top-level blocks one part of a reply carries. */
export const REPLY_PART = 2000;

/** The messages that carry `tree` back, in order. */
export function replyParts(id: number, tree: Root, size = REPLY_PART): ParseReply[] {
  const out: ParseReply[] = [];
  const { children } = tree;
  let at = 0;
  for (; children.length - at > size; at += size)
    out.push({ id, ok: true, part: children.slice(at, at + size) });
  out.push({ id, ok: true, tree: { ...tree, children: children.slice(at) } });
  return out;
}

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
    for (const reply of replyParts(id, slimTree(parseMarkdownSourceUncached(text)))) scope.postMessage(reply);
  } catch (err) {
    scope.postMessage({ id, ok: false, message: err instanceof Error ? err.message : String(err) });
  }
};
