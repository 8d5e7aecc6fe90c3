// The pieces the source editor is built from: invisible characters, its theme and highlighting, the
// language modes, gutters and linting, and the editing commands of its keys and toolbar.

import { HighlightStyle, foldGutter } from "@codemirror/language";
import { linter, type Diagnostic } from "@codemirror/lint";
import {
  ChangeSet,
  EditorSelection,
  EditorState,
  Text,
  Transaction,
  type Extension,
} from "@codemirror/state";
import type { LineEnding } from "../shared/lineEndings";
import {
  Decoration,
  EditorView,
  MatchDecorator,
  ViewPlugin,
  WidgetType,
  gutter,
  highlightActiveLineGutter,
  lineNumbers,
  type DecorationSet,
  type ViewUpdate,
} from "@codemirror/view";
import { tags } from "@lezer/highlight";
import { applyInlineWrap, formatSource, sourceDiagnostics, type SourceLanguage } from "./sourceFormat";

// ---- Invisible characters ---------------------------------------------------------------------------

class InvisibleWidget extends WidgetType {
  constructor(readonly ch: string) {
    super();
  }
  eq(other: InvisibleWidget) {
    return other.ch === this.ch;
  }
  toDOM() {
    const span = document.createElement("span");
    span.className = "cm-ql-invisibleChar";
    span.textContent = this.ch === "\t" ? "→" : "·";
    if (this.ch === "\t") span.style.display = "inline-block";
    return span;
  }
}

const invisibleMatcher = new MatchDecorator({
  regexp: /[ \t]/g,
  decoration: (m) => Decoration.replace({ widget: new InvisibleWidget(m[0]) }),
});

export const invisibles = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = invisibleMatcher.createDeco(view);
    }
    update(u: ViewUpdate) {
      this.decorations = invisibleMatcher.updateDeco(u, this.decorations);
    }
  },
  { decorations: (p) => p.decorations },
);

// ---- Theme --------------------------------------------------------------------------------------------

const mix = (v: string, pct: number) => `color-mix(in srgb, var(${v}) ${pct}%, transparent)`;

export const editorTheme = EditorView.theme({
  "&": { backgroundColor: "transparent", height: "100%" },
  // The family and colour follow the editor's density (the stylesheet sets them); otherwise the page's.
  // The editor's own theme outranks the stylesheet's layers, so the density's line height reaches the
  // lines through a variable, as its font does.
  ".cm-scroller": {
    fontFamily: "var(--ql-editor-font, inherit)",
    lineHeight: "var(--ql-editor-leading, inherit)",
  },
  ".cm-content": { caretColor: "var(--copper)", color: "var(--ql-editor-fg, inherit)" },
  ".cm-cursor, .cm-dropCursor": { borderLeftColor: "var(--copper)" },
  "&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection": {
    backgroundColor: mix("--copper", 32),
  },
  ".cm-activeLine": { backgroundColor: mix("--copper", 7) },
  ".cm-activeLineGutter": { backgroundColor: mix("--copper", 9) },
  ".cm-gutters": { backgroundColor: "transparent", border: "none" },
  ".cm-lineSelectGutter": { width: "10px", cursor: "pointer" },
  ".cm-ql-searchMatch": { backgroundColor: mix("--copper", 42), outline: `1px solid ${mix("--copper", 60)}` },
  ".cm-ql-searchMatchActive": {
    backgroundColor: mix("--copper", 78),
    outline: "1.5px solid var(--copper-hi)",
  },
  ".cm-lintRange-warning": { backgroundImage: "none", textDecoration: "underline wavy var(--copper-hi)" },
  ".cm-lintRange-info": { backgroundImage: "none", textDecoration: "underline dotted var(--accent-2)" },
  "&.cm-focused .cm-matchingBracket": { backgroundColor: mix("--accent-2", 25) },
  "&.cm-focused .cm-nonmatchingBracket": { backgroundColor: "color-mix(in srgb, #b3402a 30%, transparent)" },
  ".cm-ql-invisibleChar": { color: "var(--muted)", opacity: "0.6" },
});

export const highlightStyle = HighlightStyle.define([
  { tag: tags.heading1, color: "var(--copper)", fontWeight: "700" },
  { tag: tags.heading2, color: "var(--copper)", fontWeight: "650" },
  {
    tag: [tags.heading3, tags.heading4, tags.heading5, tags.heading6],
    color: "var(--copper-hi)",
    fontWeight: "600",
  },
  { tag: [tags.tagName, tags.keyword], color: "var(--copper)" },
  { tag: [tags.attributeName, tags.variableName], color: "var(--accent-2)" },
  { tag: [tags.string, tags.attributeValue], color: "var(--copper-hi)" },
  { tag: tags.number, color: "var(--accent-2)" },
  { tag: tags.comment, color: "var(--muted)", fontStyle: "italic" },
  { tag: tags.punctuation, color: "var(--muted)" },
  { tag: tags.list, color: "var(--copper)" },
  { tag: tags.quote, color: "var(--muted)", fontStyle: "italic" },
  { tag: tags.link, color: "var(--accent-2)", textDecoration: "underline" },
  { tag: tags.monospace, color: "var(--copper-hi)" },
  { tag: tags.strong, fontWeight: "700" },
  { tag: tags.emphasis, fontStyle: "italic" },
  { tag: tags.strikethrough, textDecoration: "line-through" },
]);

// ---- Language and gutters ---------------------------------------------------------------------------

type LanguageModes = typeof import("./languageModes");

let modes: LanguageModes | null = null;
let loadingModes: Promise<LanguageModes> | null = null;

/** Starts loading the syntax modes (once); their module is small beside the editor's own. */
export function loadLanguageModes(): Promise<LanguageModes> {
  loadingModes ??= import("./languageModes").then((m) => (modes = m));
  return loadingModes;
}

/**
 * A language's syntax mode when it can be had now: plain text has none, and the others once their
 * module has loaded; null while it has not (`loadLanguageModes` then brings it).
 */
export function languageExtensionNow(language: SourceLanguage): Extension | null {
  if (language === "plain") return [];
  return modes ? modes.languageExtension(language) : null;
}

// A press in the line gutter selects the whole visual line at the pointer's height.
const selectLineOnPress = {
  mousedown(view: EditorView, _line: unknown, event: Event) {
    const e = event as MouseEvent;
    if (e.button !== 0) return false;
    const block = view.lineBlockAtHeight(e.clientY - view.documentTop);
    view.dispatch({ selection: EditorSelection.single(block.from, block.to), scrollIntoView: true });
    view.focus();
    return true;
  },
};

export function gutters(language: SourceLanguage): Extension {
  if (language === "plain")
    return gutter({ class: "cm-lineSelectGutter", domEventHandlers: selectLineOnPress });
  return [lineNumbers({ domEventHandlers: selectLineOnPress }), foldGutter(), highlightActiveLineGutter()];
}

export function lintFor(language: SourceLanguage): Extension {
  if (language === "plain") return [];
  return linter((view) => sourceDiagnostics(language, view.state.doc.toString()) as Diagnostic[], {
    delay: 350,
  });
}

/**
 * The one change that turns `text` into `next`: the span between their common start and common end.
 * Replacing only that span keeps the editor's selection, folds and history on the text around it.
 */
export function changedSpan(text: string, next: string): { from: number; to: number; insert: string } | null {
  if (text === next) return null;
  const max = Math.min(text.length, next.length);
  let start = 0;
  while (start < max && text.charCodeAt(start) === next.charCodeAt(start)) start++;
  let end = 0;
  while (
    end < max - start &&
    text.charCodeAt(text.length - 1 - end) === next.charCodeAt(next.length - 1 - end)
  )
    end++;
  // Never split a surrogate pair.
  if (start > 0 && isHighSurrogate(text.charCodeAt(start - 1))) start--;
  if (end > 0 && isLowSurrogate(text.charCodeAt(text.length - end))) end--;
  return { from: start, to: text.length - end, insert: next.slice(start, next.length - end) };
}

const isHighSurrogate = (c: number) => c >= 0xd800 && c <= 0xdbff;
const isLowSurrogate = (c: number) => c >= 0xdc00 && c <= 0xdfff;

/**
 * Replaces the editor's text with `next` (its lines joined by line feeds, as `doc.toString()` gives
 * them) through the one span that differs.
 */
export function replaceText(view: EditorView, next: string, userEvent?: string): boolean {
  const span = changedSpan(view.state.doc.toString(), next);
  if (!span) return false;
  // Split here, not by the editor: it splits only at the document's own line ending.
  const insert = Text.of(span.insert.split("\n"));
  view.dispatch({ changes: { ...span, insert }, ...(userEvent ? { userEvent } : {}) });
  return true;
}

/**
 * The document's line ending, for a document whose lines do not end in a line feed. The editor then
 * joins its lines with that ending, and any other line break that arrives in inserted text (a paste, a
 * Markdown block, a completion) is turned into it, so the document never mixes endings by an edit.
 */
export function lineEndingExtension(ending: LineEnding): Extension {
  if (ending === "\n") return [];
  const stray = (t: Text) => {
    for (const line of t.iterLines()) if (/[\r\n]/.test(line)) return true;
    return false;
  };
  return [
    EditorState.lineSeparator.of(ending),
    EditorState.transactionFilter.of((tr) => {
      if (!tr.docChanged) return tr;
      let found = false;
      tr.changes.iterChanges((_fa, _ta, _fb, _tb, ins) => {
        found ||= stray(ins);
      });
      if (!found) return tr;
      const start = tr.startState;
      const specs: { from: number; to: number; insert: Text }[] = [];
      tr.changes.iterChanges((from, to, _fb, _tb, ins) => {
        const raw = ins.sliceString(0, ins.length, ending);
        specs.push({ from, to, insert: Text.of(raw.split(/\r\n|\r|\n/)) });
      });
      const changes = ChangeSet.of(specs, start.doc.length);
      const userEvent = tr.annotation(Transaction.userEvent);
      return {
        changes,
        // A stray break and the document's own are one position each, so a selection inside the
        // inserted text still holds; only a carriage return and line feed that become one break move it.
        selection: !tr.selection
          ? undefined
          : changes.newLength === tr.newDoc.length
            ? tr.selection
            : start.selection.map(changes, 1),
        effects: tr.effects,
        scrollIntoView: tr.scrollIntoView,
        ...(userEvent ? { userEvent } : {}),
      };
    }),
  ];
}

export function formatInView(view: EditorView, language: SourceLanguage) {
  replaceText(view, formatSource(language, view.state.doc.toString()), "input.format");
}

export function wrapSelection(view: EditorView, before: string, after: string): boolean {
  const { from, to } = view.state.selection.main;
  const c = applyInlineWrap(view.state.doc.toString(), from, to, before, after);
  view.dispatch({
    changes: { from: c.from, to: c.to, insert: c.text },
    selection: { anchor: c.selFrom, head: c.selTo },
  });
  return true;
}

export function goToLine(view: EditorView, n: number) {
  const line = view.state.doc.line(Math.max(1, Math.min(view.state.doc.lines, Math.floor(n))));
  view.dispatch({
    selection: { anchor: line.from },
    effects: EditorView.scrollIntoView(line.from, { y: "center" }),
  });
  view.focus();
}
