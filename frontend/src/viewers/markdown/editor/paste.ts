// Pasting Markdown text into the hybrid editor: text that looks like Markdown arrives as the blocks
// it stands for; other text is pasted as it is.

import { Fragment, Slice, type Node as PMNode } from "prosemirror-model";
import type { EditorView } from "prosemirror-view";
import { TextSelection } from "prosemirror-state";
import { topBlocks } from "./blocks";
import { markdownToEditorDoc } from "./markdownDoc";
import { schema } from "./schema";

const BLOCK_START = /^ {0,3}(?:#{1,6} |> |[-*+] |\d+\. |```|~~~)/m;

/** Whether pasted plain text looks like Markdown. */
export function looksLikeMarkdown(text: string): boolean {
  return /[\r\n]/.test(text) || BLOCK_START.test(text) || /[*_`[\]]/.test(text);
}

/** Pastes Markdown text as blocks; answers whether it took the paste. */
export function pasteMarkdown(view: EditorView, text: string): boolean {
  if (!looksLikeMarkdown(text)) return false;
  const parsed = markdownToEditorDoc(text);
  const { state } = view;
  const doc = state.doc;
  const lone = doc.childCount === 1 ? doc.firstChild! : null;
  if (lone && lone.type.name === "paragraph" && lone.content.size === 0) {
    // Into an empty document the text goes as a whole reading of it, grouped as one.
    const tr = state.tr.replaceWith(0, doc.content.size, parsed.content);
    tr.setDocAttribute("trailing", parsed.attrs.trailing);
    tr.setDocAttribute("eol", parsed.attrs.eol);
    tr.setSelection(TextSelection.atEnd(tr.doc));
    view.dispatch(tr.scrollIntoView());
    return true;
  }
  // Pasted blocks go among the blocks around the caret, outside any group of their own.
  let blocks = [...topBlocks(parsed)];
  // Text pasted into a line keeps the blanks at its edges ("strict" + " and **very** friendly").
  if (blocks.length === 1 && blocks[0].type === schema.nodes.paragraph) {
    const lead = /^[ \t]*/.exec(text)![0];
    const trail = lead.length === text.length ? "" : /[ \t]*$/.exec(text)![0];
    const inline: PMNode[] = [];
    if (lead) inline.push(schema.text(lead));
    blocks[0].forEach((n) => inline.push(n));
    if (trail) inline.push(schema.text(trail));
    blocks = [blocks[0].copy(Fragment.from(inline))];
  }
  const content = Fragment.from(blocks);
  const openStart = content.firstChild?.isTextblock ? 1 : 0;
  const openEnd = content.lastChild?.isTextblock ? 1 : 0;
  view.dispatch(state.tr.replaceSelection(new Slice(content, openStart, openEnd)).scrollIntoView());
  return true;
}
