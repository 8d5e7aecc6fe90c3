// The application's one text editor, on CodeMirror 6: plain text documents, and the source drawers of
// the Markdown, MDX and HTML viewers. The caller chooses the language; "plain" gets no syntax mode.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import {
  autocompletion,
  closeBrackets,
  closeBracketsKeymap,
  completionKeymap,
} from "@codemirror/autocomplete";
import {
  defaultKeymap,
  history,
  historyKeymap,
  indentLess,
  indentMore,
  redo,
  toggleComment,
  undo,
} from "@codemirror/commands";
import {
  bracketMatching,
  defaultHighlightStyle,
  foldAll,
  foldKeymap,
  indentOnInput,
  syntaxHighlighting,
  unfoldAll,
} from "@codemirror/language";
import { lintKeymap } from "@codemirror/lint";
import { highlightSelectionMatches } from "@codemirror/search";
import { Compartment, EditorSelection, EditorState, Text } from "@codemirror/state";
import {
  EditorView,
  crosshairCursor,
  drawSelection,
  highlightActiveLine,
  keymap,
  rectangularSelection,
} from "@codemirror/view";
import { showToast } from "../../chrome/toasts";
import { logError, logPerf } from "../../diagnostics";
import { PageEvent, listenPageEvent } from "../../keysAndEvents";
import { errorText, printDocument } from "../shared/print";
import { useSettings } from "../../SettingsProvider";
import type { SearchProvider } from "../shared/search";
import {
  editorTheme,
  formatInView,
  goToLine,
  gutters,
  highlightStyle,
  invisibles,
  languageExtensionNow,
  loadLanguageModes,
  lineEndingExtension,
  lintFor,
  replaceText,
  wrapSelection,
} from "./editorExtensions";
import { SourceToolbar } from "./SourceToolbar";
import { LinkDialog, MarkdownToolbar, type LinkRequest, type MarkdownCommand } from "./MarkdownToolbar";
import { formatTablesInView, insertBlock, insertLink, prefixLine, setHeadingLevel } from "./markdownCommands";
import { createSourceSearch, searchMarks } from "./sourceSearch";
import { buildImageEmbed, type SourceLanguage } from "./sourceFormat";
import { BYTE_ORDER_MARK, lineEndingsOf, withLineEnding, type LineEnding } from "../shared/lineEndings";
import { inHiddenTab, registerFocusSurface } from "../shared/documentFocus";
import { PRINT_FAILED, type EditorText, type RegisterPendingEdit } from "../contract";
import { advanceBase, baseAt, baseIsAt, docTextPieces, textBase, type TextBase } from "./textBase";

export {
  applyInlineWrap,
  buildImageEmbed,
  buildMarkdownLink,
  formatHtmlSource,
  formatSource,
  sourceDiagnostics,
} from "./sourceFormat";

export type EditorViewState = { anchor: number; head: number; scrollTop: number; scrollLeft: number };

export type TextEditorProps = {
  text: string;
  onChange?(text: string): void;
  onSave?(): void;
  mono?: boolean;
  markdownToolbar?: boolean;
  readOnly?: boolean;
  language?: SourceLanguage;
  registerSearchProvider?(provider: SearchProvider | null): void;
  findBar?: ReactNode;
  sourceToolbarActions?: ReactNode;
  initialViewState?: EditorViewState | null;
  onViewStateChange?(state: EditorViewState): void;
  /** Hears each new caret and selection (offsets into the text as the editor holds it). */
  onSelectionChange?(selection: { anchor: number; head: number }): void;
  onEditorReady?(editor: EditorView | null): void;
  onSourceScrollLine?(line: number): void;
  /**
   * Where the workspace can have the editor write its text at once (saving, closing, switching). Given
   * it, a large document's text is written once typing pauses, and `onEditPending` says at the first
   * keystroke that an edit is waiting.
   */
  registerPendingEdit?: RegisterPendingEdit;
  onEditPending?(): void;
  autoFocus?: boolean;
  sourceFocusMode?: boolean;
  sourceTypewriterMode?: boolean;
  active?: boolean;
};

// ---- The component ----------------------------------------------------------------------------------

type Live = {
  props: TextEditorProps;
  language: SourceLanguage;
  formatOnSave: boolean;
  escapeBeforeTab: boolean;
  replacingFromOutside: boolean;
  lastText: string;
  /** The text last made or given, and the edits since: the next text is made of it. */
  base: TextBase | null;
  /** A byte-order mark the text began with: held out of the editable text, and always put back first. */
  bom: string;
  /** The line ending the editor joins its lines with. */
  ending: LineEnding;
  reportScheduled: boolean;
  /** The timer of a report that waits for typing to pause. */
  reportTimer: ReturnType<typeof setTimeout> | null;
  flushReport(): void;
  format(view: EditorView): void;
  openLink(view: EditorView, prefix: "[" | "!["): boolean;
};

/**
 * The text as the editor holds it: without a leading byte-order mark, its lines joined by line feeds
 * (the form CodeMirror's `doc.toString()` gives), and the ending to join them with when reporting it. A
 * text without line breaks keeps the ending the editor had. `exact` tells whether reporting it gives
 * back the text itself, which it does unless its line breaks were of more than one kind.
 */
export function editorForm(text: string, current: LineEnding = "\n") {
  const bom = text.startsWith(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK : "";
  const body = bom ? text.slice(1) : text;
  const endings = lineEndingsOf(body);
  return {
    bom,
    ending: endings.none ? current : endings.ending,
    lines: withLineEnding(body, "\n"),
    exact: !endings.mixed,
  };
}

/**
 * A line longer than this makes wrapping, syntax highlighting, the linter, bracket matching and the
 * marking of the selection's other occurrences cost time on every keystroke in proportion to the line;
 * a document with such a line does without them, and says so.
 */
export const LONG_LINE_CHARS = 10_000;

/** Whether a text (its lines joined by line feeds) has a line longer than `limit`. */
export function hasLongLine(lines: string, limit = LONG_LINE_CHARS): boolean {
  if (lines.length <= limit) return false;
  let start = 0;
  for (;;) {
    const end = lines.indexOf("\n", start);
    if ((end < 0 ? lines.length : end) - start > limit) return true;
    if (end < 0) return false;
    start = end + 1;
  }
}

/** What a document with over-long lines goes without, for the editor's notice. */
export function longLineNotice(language: SourceLanguage, wordWrap: boolean): string {
  const off = [
    ...(language !== "plain" || wordWrap ? ["wrapping"] : []),
    ...(language !== "plain" ? ["syntax highlighting", "the linter"] : []),
    "bracket matching",
    "marking of matching words",
  ];
  const list = off.length > 1 ? `${off.slice(0, -1).join(", ")} and ${off[off.length - 1]}` : off[0];
  return `This document has lines longer than ${LONG_LINE_CHARS.toLocaleString("en-US")} characters: ${list} are off to keep typing fast.`;
}

/**
 * From this length on, edits are reported after the paint instead of with the keystroke: making the
 * whole text again costs tens of milliseconds, which would hold the next key. Where the workspace can
 * have the editor write at once when it needs the text, they wait until typing pauses this long.
 */
const LARGE_DOC_CHARS = 1_000_000;
export const REPORT_PAUSE_MS = 400;

const MODIFIER_KEYS = new Set(["Control", "Meta", "Shift", "Alt", "AltGraph"]);

/** The editor's own save key, Mod-s (Ctrl+Shift+S saves under a new name). */
const isSaveKey = (e: Pick<KeyboardEvent, "key" | "code" | "shiftKey" | "altKey">): boolean =>
  !e.shiftKey && !e.altKey && (e.key.toLowerCase() === "s" || (e.key.length !== 1 && e.code === "KeyS"));

export function TextEditor(props: TextEditorProps) {
  const { settings } = useSettings();
  const language: SourceLanguage = props.language ?? (props.markdownToolbar ? "markdown" : "plain");
  const readOnly = props.readOnly ?? false;
  const hostRef = useRef<HTMLDivElement | null>(null);
  const viewRef = useRef<EditorView | null>(null);
  const [compartments] = useState(() => ({
    language: new Compartment(),
    readOnly: new Compartment(),
    attrs: new Compartment(),
    wrap: new Compartment(),
    invisibles: new Compartment(),
    gutters: new Compartment(),
    lint: new Compartment(),
    lineEnding: new Compartment(),
    brackets: new Compartment(),
    selectionMatches: new Compartment(),
  }));
  const [longLines, setLongLines] = useState(() => hasLongLine(editorForm(props.text).lines));
  // A language's syntax mode comes with its own module; the editor starts without it when it has not
  // loaded yet, and takes it when it comes.
  const [modesReady, setModesReady] = useState(() => languageExtensionNow(language) !== null);
  useEffect(() => {
    if (modesReady || language === "plain") return;
    let live = true;
    loadLanguageModes().then(
      () => live && setModesReady(true),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [language, modesReady]);
  const live = useRef<Live>({
    props,
    language,
    formatOnSave: settings.formatOnSave,
    escapeBeforeTab: false,
    replacingFromOutside: false,
    lastText: props.text,
    base: null,
    bom: "",
    ending: "\n",
    reportScheduled: false,
    reportTimer: null,
    flushReport: () => {},
    format: () => {},
    openLink: () => false,
  });
  useEffect(() => {
    live.current.props = props;
    live.current.language = language;
    live.current.formatOnSave = settings.formatOnSave;
  });
  const [showInvisibles, setShowInvisibles] = useState(false);
  const [linkRequest, setLinkRequest] = useState<LinkRequest | null>(null);
  const runMarkdownCommand = (c: MarkdownCommand) => {
    const view = viewRef.current;
    if (!view || view.state.readOnly) return;
    if (c.kind === "heading") setHeadingLevel(view, c.level);
    else if (c.kind === "wrap") wrapSelection(view, c.before, c.after);
    else if (c.kind === "prefix") prefixLine(view, c.prefix);
    else if (c.kind === "link") live.current.openLink(view, c.prefix);
    else if (c.kind === "block") insertBlock(view, c.text, c.caret);
    else formatTablesInView(view);
    view.focus();
  };
  const [folded, setFolded] = useState(false);
  const providerRef = useRef<(SearchProvider & { rerun(): unknown }) | null>(null);

  const wraps = (language !== "plain" || settings.wordWrap) && !longLines;
  const contentAttrs = {
    spellcheck: String(settings.spellcheck && !readOnly),
    "aria-label": "Source editor",
  };

  // Created once per mount, before the tab's first paint: made after it, the editor would show only
  // in the frame after, and its text a frame later than the tab.
  useLayoutEffect(() => {
    const made = performance.now();
    const l = live.current;
    const save = (view: EditorView) => {
      if (l.props.readOnly) return true;
      // Where the workspace can ask for the unwritten text, the save hands it over in pieces instead
      // of waiting for it to be made one string here.
      if (!l.props.registerPendingEdit) l.flushReport();
      if (l.formatOnSave && l.language !== "plain") l.format(view);
      l.props.onSave?.();
      return true;
    };
    const textOf = (state: EditorState, bom: string): string => {
      const base = baseAt(l.base, state.doc, state.lineBreak, bom);
      // A state the editor has moved on from leaves the base where it is, at the state it has now.
      if (!viewRef.current || viewRef.current.state.doc === state.doc) l.base = base;
      return base.text();
    };
    const report = (view: EditorView) => {
      l.reportScheduled = false;
      if (l.reportTimer !== null) clearTimeout(l.reportTimer);
      l.reportTimer = null;
      const text = textOf(view.state, l.bom);
      l.lastText = text;
      l.props.onChange?.(text);
    };
    // The text as the editor holds it now, in pieces: not reported yet, else the string it reported
    // last. The string of that same state is made only when asked (and then reused by the report).
    const editorText = (): EditorText | null => {
      const view = viewRef.current;
      if (!view) return null;
      const state = view.state;
      const { doc, lineBreak } = state;
      const bom = l.bom;
      const text = docTextPieces(l.base, doc, lineBreak, bom, () => textOf(state, bom));
      if (l.reportScheduled) return { text };
      return baseIsAt(l.base, doc, lineBreak, bom) ? { text, written: l.base.text() } : null;
    };
    // Formatting turns every line ending into a line feed: the user asked for the text to be tidied.
    l.format = (view) => {
      formatInView(view, l.language);
      if (l.ending === "\n" || view.state.readOnly) return;
      l.ending = "\n";
      view.dispatch({ effects: compartments.lineEnding.reconfigure(lineEndingExtension("\n")) });
      report(view);
    };
    l.flushReport = () => {
      if (l.reportScheduled && viewRef.current) report(viewRef.current);
    };
    l.openLink = (view, prefix) => {
      if (view.state.readOnly) return false;
      const { from, to } = view.state.selection.main;
      setLinkRequest({ prefix, text: view.state.sliceDoc(from, to), from, to });
      return true;
    };
    // Typewriter mode keeps the caret's line in the middle: the scroll rides on the transaction that
    // moves the caret, since the editor refuses a dispatch from inside its own update.
    const typewriter = EditorState.transactionExtender.of((tr) =>
      tr.selection && l.props.sourceTypewriterMode
        ? { effects: EditorView.scrollIntoView(tr.selection.main.head, { y: "center" }) }
        : null,
    );
    const changeListener = EditorView.updateListener.of((u) => {
      if (u.docChanged) l.base = advanceBase(l.base, u.startState.doc, u.changes, u.state.doc);
      if (!u.docChanged || l.replacingFromOutside) return;
      // A paste can make a line too long to keep every aid on.
      u.changes.iterChangedRanges((_fa, _ta, _fb, toB) => {
        if (u.state.doc.lineAt(toB).length > LONG_LINE_CHARS) setLongLines(true);
      });
      // A large document's text is handed on after the keystroke has been painted, once per burst;
      // saving, losing the focus, unmounting and the workspace's own reads hand it on at once.
      if (u.state.doc.length < LARGE_DOC_CHARS) return report(u.view);
      const view = u.view;
      if (l.props.registerPendingEdit) {
        // Once typing pauses: keys typed 100 ms apart never wait for the text to be made.
        if (l.reportTimer !== null) clearTimeout(l.reportTimer);
        l.reportTimer = setTimeout(() => {
          l.reportTimer = null;
          if (l.reportScheduled) report(view);
        }, REPORT_PAUSE_MS);
        if (!l.reportScheduled) {
          l.reportScheduled = true;
          l.props.onEditPending?.();
        }
        return;
      }
      if (l.reportScheduled) return;
      l.reportScheduled = true;
      requestAnimationFrame(() =>
        setTimeout(() => {
          if (l.reportScheduled) report(view);
        }, 0),
      );
    });
    const selectionListener = EditorView.updateListener.of((u) => {
      if (!u.selectionSet && !u.docChanged) return;
      const { anchor, head } = u.state.selection.main;
      l.props.onSelectionChange?.({ anchor, head });
    });
    const keys = keymap.of([
      { key: "Mod-s", run: save, preventDefault: true },
      { key: "Shift-Alt-f", run: (v) => (l.format(v), true) },
      { key: "Mod-/", run: toggleComment },
      {
        key: "Escape",
        run: () => {
          l.escapeBeforeTab = true;
          return false;
        },
      },
      {
        key: "Tab",
        run: (v) => {
          if (l.escapeBeforeTab) {
            l.escapeBeforeTab = false;
            return false;
          }
          return indentMore(v);
        },
        shift: indentLess,
      },
      ...(l.props.markdownToolbar
        ? [
            { key: "Mod-b", run: (v: EditorView) => wrapSelection(v, "**", "**") },
            { key: "Mod-i", run: (v: EditorView) => wrapSelection(v, "*", "*") },
            { key: "Mod-k", run: (v: EditorView) => l.openLink(v, "["), preventDefault: true },
          ]
        : []),
      ...closeBracketsKeymap,
      ...defaultKeymap,
      ...historyKeymap,
      ...completionKeymap,
      ...lintKeymap,
      ...foldKeymap,
    ]);
    const forgetEscape = EditorView.domEventHandlers({
      blur: () => {
        l.flushReport();
        return false;
      },
      keydown: (e) => {
        // Commands of the workspace (Ctrl+S, Ctrl+W) read the edit the editor reported: the key that
        // names the command hands it on, not the Ctrl held before it. Saving, where the workspace can
        // ask for the unwritten text, hands it over in pieces instead.
        if (
          (e.ctrlKey || e.metaKey) &&
          !MODIFIER_KEYS.has(e.key) &&
          !(l.props.registerPendingEdit && isSaveKey(e))
        )
          l.flushReport();
        if (e.key !== "Escape" && e.key !== "Tab") l.escapeBeforeTab = false;
        return false;
      },
      paste: (e, view) => {
        if (l.language === "plain" || l.props.readOnly) return false;
        const file = [...(e.clipboardData?.files ?? [])].find((f) => f.type.startsWith("image/"));
        if (!file) return false;
        e.preventDefault();
        const reader = new FileReader();
        reader.onload = () => {
          if (typeof reader.result !== "string") return;
          const embed = buildImageEmbed(l.language, reader.result);
          const { from, to } = view.state.selection.main;
          view.dispatch({ changes: { from, to, insert: embed }, selection: { anchor: from + embed.length } });
        };
        reader.readAsDataURL(file);
        return true;
      },
      scroll: (_e, view) => {
        if (!l.props.onSourceScrollLine) return false;
        const block = view.lineBlockAtHeight(view.scrollDOM.scrollTop + 12);
        l.props.onSourceScrollLine(view.state.doc.lineAt(block.from).number);
        return false;
      },
    });
    const init = l.props.initialViewState;
    const form = editorForm(l.props.text);
    l.bom = form.bom;
    l.ending = form.ending;
    const len = form.lines.length;
    const clamp = (n: number) => Math.max(0, Math.min(len, n));
    const state = EditorState.create({
      doc: Text.of(form.lines.split("\n")),
      selection: init ? EditorSelection.single(clamp(init.anchor), clamp(init.head)) : undefined,
      extensions: [
        history(),
        drawSelection(),
        rectangularSelection({ eventFilter: (e) => e.altKey && e.button === 0 }),
        crosshairCursor({ key: "Alt" }),
        highlightActiveLine(),
        indentOnInput(),
        compartments.brackets.of(longLines ? [] : bracketMatching()),
        closeBrackets(),
        autocompletion({ activateOnTyping: l.language !== "plain", defaultKeymap: false, icons: false }),
        syntaxHighlighting(highlightStyle),
        syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
        compartments.selectionMatches.of(longLines ? [] : highlightSelectionMatches()),
        searchMarks,
        compartments.gutters.of(gutters(l.language)),
        compartments.lint.of(longLines ? [] : lintFor(l.language)),
        editorTheme,
        compartments.readOnly.of([EditorState.readOnly.of(readOnly), EditorView.editable.of(!readOnly)]),
        compartments.attrs.of(EditorView.contentAttributes.of(contentAttrs)),
        compartments.wrap.of(wraps ? EditorView.lineWrapping : []),
        compartments.invisibles.of([]),
        forgetEscape,
        typewriter,
        changeListener,
        selectionListener,
        keys,
        compartments.language.of(longLines ? [] : (languageExtensionNow(l.language) ?? [])),
        compartments.lineEnding.of(lineEndingExtension(l.ending)),
      ],
    });
    const view = new EditorView({ state, parent: hostRef.current! });
    viewRef.current = view;
    l.lastText = l.props.text;
    l.base = form.exact ? textBase(state.doc, state.lineBreak, form.bom, l.props.text) : null;
    const frames: number[] = [];
    const raf =
      typeof requestAnimationFrame === "function"
        ? requestAnimationFrame
        : (f: FrameRequestCallback) => setTimeout(() => f(0), 0) as unknown as number;
    const caf =
      typeof cancelAnimationFrame === "function" ? cancelAnimationFrame : (h: number) => clearTimeout(h);
    frames.push(
      raf(() => {
        view.requestMeasure();
        if (init) {
          view.scrollDOM.scrollTop = init.scrollTop;
          view.scrollDOM.scrollLeft = init.scrollLeft;
        }
        if (l.props.autoFocus && !l.props.readOnly) view.focus();
        frames.push(
          raf(() => {
            view.requestMeasure();
            // The text has been on screen for a frame: the time since the editor was made is its
            // share of opening the document.
            logPerf("editor:painted", made, `${len} chars`);
          }),
        );
      }),
    );
    l.props.onEditorReady?.(view);
    const unregisterPending = l.props.registerPendingEdit?.(() => l.flushReport(), editorText);
    const unregisterFocus = registerFocusSurface(view.dom, () => view.focus());
    return () => {
      unregisterFocus();
      for (const f of frames) caf(f);
      unregisterPending?.();
      l.flushReport();
      const sel = view.state.selection.main;
      l.props.onViewStateChange?.({
        anchor: sel.anchor,
        head: sel.head,
        scrollTop: view.scrollDOM.scrollTop,
        scrollLeft: view.scrollDOM.scrollLeft,
      });
      l.props.onEditorReady?.(null);
      view.destroy();
      viewRef.current = null;
    };
    // The editor is made once; later prop changes are applied in place below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Reconfigure in place.
  useEffect(() => {
    viewRef.current?.dispatch({
      effects: [
        compartments.language.reconfigure(longLines ? [] : (languageExtensionNow(language) ?? [])),
        compartments.gutters.reconfigure(gutters(language)),
        compartments.lint.reconfigure(longLines ? [] : lintFor(language)),
        compartments.brackets.reconfigure(longLines ? [] : bracketMatching()),
        compartments.selectionMatches.reconfigure(longLines ? [] : highlightSelectionMatches()),
      ],
    });
  }, [language, longLines, modesReady, compartments]);
  useEffect(() => {
    viewRef.current?.dispatch({
      effects: [
        compartments.readOnly.reconfigure([
          EditorState.readOnly.of(readOnly),
          EditorView.editable.of(!readOnly),
        ]),
        compartments.attrs.reconfigure(
          EditorView.contentAttributes.of({
            spellcheck: String(settings.spellcheck && !readOnly),
            "aria-label": "Source editor",
          }),
        ),
        compartments.wrap.reconfigure(wraps ? EditorView.lineWrapping : []),
        compartments.invisibles.reconfigure(showInvisibles ? invisibles : []),
      ],
    });
  }, [readOnly, settings.spellcheck, wraps, showInvisibles, compartments]);

  // A text from outside that differs from the editor's replaces it without reporting a change.
  // This runs while React commits, before the browser can deliver another key: a passive effect
  // could run after a key typed in the meantime, take the workspace's copy of the edit before it for
  // a change from outside, and put that older text back under the caret.
  useLayoutEffect(() => {
    const view = viewRef.current;
    const l = live.current;
    if (!view || props.text === l.lastText) return;
    l.lastText = props.text;
    const form = editorForm(props.text, l.ending);
    l.bom = form.bom;
    if (form.ending !== l.ending) {
      l.ending = form.ending;
      view.dispatch({ effects: compartments.lineEnding.reconfigure(lineEndingExtension(form.ending)) });
    }
    setLongLines(hasLongLine(form.lines));
    const same = view.state.doc.length === form.lines.length && view.state.doc.toString() === form.lines;
    if (!same) {
      l.replacingFromOutside = true;
      try {
        // Only the span that differs is replaced: an edit made in a preview beside the editor touches
        // a few characters of a text that may be very long.
        replaceText(view, form.lines);
      } finally {
        l.replacingFromOutside = false;
      }
    }
    if (form.exact) l.base = textBase(view.state.doc, view.state.lineBreak, form.bom, props.text);
    if (!same) providerRef.current?.rerun();
  }, [props.text, compartments]);

  // The search provider, registered while mounted.
  const { registerSearchProvider } = props;
  useEffect(() => {
    const provider = createSourceSearch(() => viewRef.current, readOnly);
    providerRef.current = provider;
    registerSearchProvider?.(provider);
    return () => {
      provider.close();
      if (providerRef.current === provider) providerRef.current = null;
      registerSearchProvider?.(null);
    };
  }, [registerSearchProvider, readOnly]);

  // Undo and redo from the Edit menu reach the editor the user is working in: the focused one, else
  // the one of the document in front when no other editor has the focus.
  useEffect(() => {
    const handle = (run: (v: EditorView) => boolean) => (_d: unknown, e: Event) => {
      const view = viewRef.current;
      if (!view || e.defaultPrevented) return;
      const focusedEditor = document.activeElement?.closest(".cm-editor");
      if (view.hasFocus || (live.current.props.active && !focusedEditor)) {
        e.preventDefault();
        run(view);
      }
    };
    const a = listenPageEvent(PageEvent.undo, handle(undo));
    const b = listenPageEvent(PageEvent.redo, handle(redo));
    return () => {
      a();
      b();
    };
  }, []);

  // A plain-text document in front prints itself, never the workspace around it.
  const printsItself = props.active === true && language === "plain";
  useEffect(() => {
    if (!printsItself) return;
    const failed = (detail: string) => {
      logError("print:failed", detail);
      showToast(PRINT_FAILED, "error");
    };
    return listenPageEvent(PageEvent.print, (_d, e) => {
      const view = viewRef.current;
      if (!view || e.defaultPrevented || inHiddenTab(view.dom)) return;
      e.preventDefault();
      printDocument({ kind: "plain-text", text: view.state.doc.toString() }).then(
        (ok) => ok || failed("txt"),
        (err: unknown) => failed(`txt: ${errorText(err)}`),
      );
    });
  }, [printsItself]);

  const density = language !== "plain" ? "source" : props.mono ? "plain" : "reading";
  return (
    <div
      className={`ql-text-editor flex h-full min-h-0 flex-col${props.sourceFocusMode ? " ql-source-focus" : ""}`}
      data-ql-density={density}
    >
      {language !== "plain" && (
        <SourceToolbar
          folded={folded}
          invisibles={showInvisibles}
          onFormat={() => viewRef.current && live.current.format(viewRef.current)}
          onToggleFold={() => {
            const v = viewRef.current;
            if (!v) return;
            (folded ? unfoldAll : foldAll)(v);
            setFolded(!folded);
          }}
          onGoToLine={(n) => viewRef.current && goToLine(viewRef.current, n)}
          onToggleInvisibles={() => setShowInvisibles((s) => !s)}
          actions={props.sourceToolbarActions}
        />
      )}
      {props.markdownToolbar && !readOnly && <MarkdownToolbar onCommand={runMarkdownCommand} />}
      {props.findBar && <div className="ql-find-row">{props.findBar}</div>}
      {longLines && (
        <div className="ql-encoding-notice ql-long-line-notice px-4 py-1.5 text-xs" role="note">
          {longLineNotice(language, settings.wordWrap)}
        </div>
      )}
      <div ref={hostRef} className="min-h-0 flex-1" />
      {linkRequest && (
        <LinkDialog
          initialText={linkRequest.text}
          onCancel={() => {
            setLinkRequest(null);
            viewRef.current?.focus();
          }}
          onInsert={(text, url) => {
            const view = viewRef.current;
            setLinkRequest(null);
            if (!view) return;
            insertLink(view, linkRequest, linkRequest.prefix, text, url);
            view.focus();
          }}
        />
      )}
    </div>
  );
}

export default TextEditor;
