// The toolbar's commands carried out on the editor's ProseMirror view with the editor core's own
// commands, and the selection's formatting read back for the toolbar to show.

import type { EditorView } from "prosemirror-view";
import { Plugin, PluginKey, type EditorState, type Transaction } from "prosemirror-state";
import { redo, redoDepth, undo, undoDepth } from "prosemirror-history";
import {
  applyStyle,
  clearFormatting,
  clearHighlight,
  decreaseIndent,
  decreaseListLevel,
  generateTOC,
  increaseIndent,
  increaseListLevel,
  insertPageBreak,
  insertTable,
  setAlignment,
  setFontFamily,
  setFontSize,
  setHighlight,
  setTextColor,
  toggleBold,
  toggleBulletList,
  toggleItalic,
  toggleNumberedList,
  toggleStrike,
  toggleSubscript,
  toggleSuperscript,
  toggleUnderline,
} from "@eigenpal/docx-editor-core/prosemirror/commands";
import { createStyleResolver, type SelectionState } from "@eigenpal/docx-editor-core/prosemirror";
import type { Document } from "@eigenpal/docx-editor-core/types/document";
import { mapHexToHighlightName } from "@eigenpal/docx-editor-core/utils/highlightColors";
import type { FormatCommand, SelectionFormatting } from "./toolbarModel";

type Command = (state: EditorView["state"], dispatch?: EditorView["dispatch"]) => boolean;

const TOGGLES: Record<string, Command> = {
  bold: toggleBold,
  italic: toggleItalic,
  underline: toggleUnderline,
  strikethrough: toggleStrike,
  superscript: toggleSuperscript,
  subscript: toggleSubscript,
  bulletList: toggleBulletList,
  numberedList: toggleNumberedList,
  clearFormatting,
};

const run = (view: EditorView, command: Command) => command(view.state, view.dispatch);

/** The styles a paragraph style brings along, so applying it formats the text as Word would. */
function styleCommand(styleId: string, doc: Document | null): Command {
  const styles = doc?.package?.styles;
  if (!styles) return applyStyle(styleId);
  const resolved = createStyleResolver(styles).resolveParagraphStyle(styleId);
  return applyStyle(styleId, {
    paragraphFormatting: resolved.paragraphFormatting,
    runFormatting: resolved.runFormatting,
  });
}

/**
 * Carries out one toolbar command; answers whether it did anything. "insertLink" is not an editor
 * command (it needs the link dialog) and answers false.
 */
export function runFormatCommand(view: EditorView, command: FormatCommand, doc: Document | null): boolean {
  if (typeof command === "string") {
    if (command === "indent")
      return run(view, increaseListLevel) || run(view, increaseIndent() as unknown as Command);
    if (command === "outdent")
      return run(view, decreaseListLevel) || run(view, decreaseIndent() as unknown as Command);
    const toggle = TOGGLES[command];
    return toggle ? run(view, toggle) : false;
  }
  switch (command.type) {
    case "fontFamily":
      return run(view, setFontFamily(command.value));
    case "fontSize":
      return run(view, setFontSize(command.value));
    case "textColor":
      return run(view, setTextColor(command.value));
    case "highlightColor":
      if (command.value === "none") return run(view, clearHighlight);
      return run(view, setHighlight(mapHexToHighlightName(command.value) ?? command.value));
    case "alignment":
      return run(view, setAlignment(command.value));
    case "applyStyle":
      return run(view, styleCommand(command.value, doc));
  }
}

export const editorInserts = {
  table: (view: EditorView, rows: number, columns: number) => run(view, insertTable(rows, columns)),
  pageBreak: (view: EditorView) => run(view, insertPageBreak),
  tableOfContents: (view: EditorView) => run(view, generateTOC),
};

export const editorHistory = {
  undo: (view: EditorView) => run(view, undo),
  redo: (view: EditorView) => run(view, redo),
  canUndo: (view: EditorView) => undoDepth(view.state) > 0,
  canRedo: (view: EditorView) => redoDepth(view.state) > 0,
};

/**
 * Whether a list is bulleted or numbered, by the number format of its level in the document's
 * numbering; without that definition, by the editor's own habit of giving bullets the first list.
 */
export function listKind(doc: Document | null, numId: number, level: number): "bullet" | "numbered" {
  const defs = doc?.package?.numbering;
  const num = defs?.nums.find((n) => n.numId === numId);
  const format =
    num?.levelOverrides?.find((o) => o.ilvl === level)?.lvl?.numFmt ??
    defs?.abstractNums
      .find((a) => a.abstractNumId === num?.abstractNumId)
      ?.levels.find((l) => l.ilvl === level)?.numFmt;
  if (format) return format === "bullet" ? "bullet" : "numbered";
  return numId === 1 ? "bullet" : "numbered";
}

/**
 * The toolbar's view of a selection: the run's own font and size, else those its paragraph style
 * gives it.
 */
export function selectionFormatting(state: SelectionState | null, doc: Document | null): SelectionFormatting {
  if (!state) return {};
  const text = state.textFormatting ?? {};
  const para = state.paragraphFormatting ?? {};
  let fontFamily = text.fontFamily?.ascii || text.fontFamily?.hAnsi;
  let fontSize = text.fontSize;
  const styles = doc?.package?.styles;
  if ((!fontFamily || !fontSize) && styles && state.styleId) {
    const run = createStyleResolver(styles).resolveParagraphStyle(state.styleId).runFormatting;
    fontFamily ||= run?.fontFamily?.ascii || run?.fontFamily?.hAnsi;
    fontSize ||= run?.fontSize;
  }
  const numbering = para.numPr;
  // A numbering reference of 0 is Word's way of taking a paragraph out of a list.
  const inList = numbering?.numId !== undefined && numbering.numId !== 0;
  return {
    alignment: para.alignment,
    listState: inList
      ? {
          type: listKind(doc, numbering.numId!, numbering.ilvl ?? 0),
          level: numbering.ilvl ?? 0,
          isInList: true,
        }
      : undefined,
    fontSize,
    styleId: state.styleId ?? undefined,
    fontFamily,
    bold: text.bold,
    italic: text.italic,
    underline: !!text.underline,
    strike: text.strike,
    superscript: text.vertAlign === "superscript",
    subscript: text.vertAlign === "subscript",
  };
}

const editsKey = new PluginKey<number>("qlDocxEdits");

const isEdit = (tr: Transaction) => tr.docChanged && tr.getMeta("addToHistory") !== false;

/**
 * Tells its listener (once one is set) of each edit the user makes before it is applied, while the
 * view still holds the document as it was.
 */
export function createBeforeEdit(): { plugin: Plugin; listen(listener: (() => void) | null): void } {
  let heard: (() => void) | null = null;
  return {
    plugin: new Plugin({
      filterTransaction: (tr) => {
        if (heard && isEdit(tr)) heard();
        return true;
      },
    }),
    listen: (listener) => void (heard = listener),
  };
}

/**
 * Counts the document's edits that the user made and can undo (undoing and redoing included). What
 * the editor does to a document while loading it stays out of the undo history, so it is no edit.
 * `onEdit` hears of each edit as the view takes it: the editor itself tells of a change only once
 * typing pauses.
 */
export function createEditCounter(onEdit?: () => void): Plugin<number> {
  return new Plugin<number>({
    key: editsKey,
    state: {
      init: () => 0,
      apply: (tr, count) => (isEdit(tr) ? count + 1 : count),
    },
    view: () => ({
      update(view, before) {
        if (onEdit && editsKey.getState(view.state) !== editsKey.getState(before)) onEdit();
      },
    }),
  });
}

export const editCount = (state: EditorState): number => editsKey.getState(state) ?? 0;
