// The Markdown editing commands of the source editor's toolbar and keys. Each is one transaction
// that sets the selection; a read-only editor changes nothing.

import type { EditorView } from "@codemirror/view";
import { formatMarkdownTables } from "../shared/markdownTools";
import { replaceText } from "./editorExtensions";
import { buildMarkdownLink } from "./sourceFormat";

const HEADING_RUN = /^#{1,6}[ \t]*/;

/** A line with its heading marks replaced by `level` hashes and a blank (none for level 0). */
export function headingLine(line: string, level: number): string {
  const body = line.replace(HEADING_RUN, "");
  return level > 0 ? `${"#".repeat(Math.min(6, level))} ${body}` : body;
}

const editable = (view: EditorView) => !view.state.readOnly;

/** Puts `prefix` at the start of the line holding the selection start; the selection moves with it. */
export function prefixLine(view: EditorView, prefix: string): boolean {
  if (!editable(view)) return false;
  const { main } = view.state.selection;
  const line = view.state.doc.lineAt(main.from);
  const move = (pos: number) => (pos < line.from ? pos : pos + prefix.length);
  view.dispatch({
    changes: { from: line.from, insert: prefix },
    selection: { anchor: move(main.anchor), head: move(main.head) },
    userEvent: "input",
  });
  return true;
}

/** Gives the line of the selection start the heading `level` (0: a paragraph). */
export function setHeadingLevel(view: EditorView, level: number): boolean {
  if (!editable(view)) return false;
  const { main } = view.state.selection;
  const line = view.state.doc.lineAt(main.from);
  const next = headingLine(line.text, level);
  const shift = next.length - line.text.length;
  const move = (pos: number) => (pos < line.from ? pos : Math.max(line.from, pos + shift));
  view.dispatch({
    changes: { from: line.from, to: line.to, insert: next },
    selection: { anchor: move(main.anchor), head: move(main.head) },
    userEvent: "input",
  });
  return true;
}

/**
 * Inserts a block at the selection start, on a line of its own (a line break first unless the cursor
 * is at a line start); the cursor goes to `caret` inside the inserted text.
 */
export function insertBlock(view: EditorView, text: string, caret: number = text.length): boolean {
  if (!editable(view)) return false;
  const at = view.state.selection.main.from;
  const lead = at === view.state.doc.lineAt(at).from ? "" : "\n";
  view.dispatch({
    changes: { from: at, insert: lead + text },
    selection: { anchor: at + lead.length + Math.max(0, Math.min(text.length, caret)) },
    scrollIntoView: true,
    userEvent: "input",
  });
  return true;
}

/** Replaces the selection with a Markdown link or image; the cursor goes after it. */
export function insertLink(
  view: EditorView,
  range: { from: number; to: number },
  prefix: "[" | "![",
  text: string,
  url: string,
): boolean {
  if (!editable(view)) return false;
  const len = view.state.doc.length;
  const from = Math.min(range.from, len);
  const to = Math.min(Math.max(range.to, from), len);
  const link = buildMarkdownLink(prefix, text, url);
  view.dispatch({
    changes: { from, to, insert: link },
    selection: { anchor: from + link.length },
    userEvent: "input",
  });
  return true;
}

/** Pads every table of the text to its columns; the cursor stays with the text around it. */
export function formatTablesInView(view: EditorView): boolean {
  if (!editable(view)) return false;
  replaceText(view, formatMarkdownTables(view.state.doc.toString()), "input.format");
  return true;
}
