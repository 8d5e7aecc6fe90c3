// The application's one text editor, on CodeMirror 6: plain text documents, and the source drawers of
// the Markdown, MDX and HTML viewers. The caller chooses the language; "plain" gets no syntax mode.

import { useEffect, useRef, useState, type ReactNode } from "react";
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
import { html } from "@codemirror/lang-html";
import { javascript } from "@codemirror/lang-javascript";
import { markdown } from "@codemirror/lang-markdown";
import {
  HighlightStyle,
  LanguageDescription,
  bracketMatching,
  defaultHighlightStyle,
  foldAll,
  foldGutter,
  foldKeymap,
  indentOnInput,
  syntaxHighlighting,
  unfoldAll,
} from "@codemirror/language";
import { linter, lintKeymap, type Diagnostic } from "@codemirror/lint";
import { highlightSelectionMatches } from "@codemirror/search";
import {
  Compartment,
  EditorSelection,
  EditorState,
  StateEffect,
  StateField,
  type Extension,
} from "@codemirror/state";
import {
  Decoration,
  EditorView,
  MatchDecorator,
  ViewPlugin,
  WidgetType,
  crosshairCursor,
  drawSelection,
  gutter,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
  rectangularSelection,
  type DecorationSet,
  type ViewUpdate,
} from "@codemirror/view";
import { tags } from "@lezer/highlight";
import { PageEvent, listenPageEvent } from "../keysAndEvents";
import { useSettings } from "../SettingsProvider";
import { NO_MATCH, computeMatches, type FindOptions, type FindResult, type SearchProvider } from "./search";
import {
  applyInlineWrap,
  buildImageEmbed,
  formatSource,
  sourceDiagnostics,
  type SourceLanguage,
} from "./sourceFormat";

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
  onEditorReady?(editor: EditorView | null): void;
  onSourceScrollLine?(line: number): void;
  autoFocus?: boolean;
  sourceFocusMode?: boolean;
  sourceTypewriterMode?: boolean;
  active?: boolean;
};

// ---- Search highlights ------------------------------------------------------------------------------

type SearchMarks = { ranges: { from: number; to: number }[]; active: number };
const setSearchMarks = StateEffect.define<SearchMarks>();
const matchMark = Decoration.mark({ class: "cm-ql-searchMatch" });
const activeMark = Decoration.mark({ class: "cm-ql-searchMatchActive" });

const searchMarks = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(deco, tr) {
    for (const e of tr.effects)
      if (e.is(setSearchMarks))
        return Decoration.set(
          e.value.ranges.map((r, i) => (i === e.value.active ? activeMark : matchMark).range(r.from, r.to)),
        );
    return tr.docChanged ? deco.map(tr.changes) : deco;
  },
  provide: (f) => EditorView.decorations.from(f),
});

function createSourceSearch(view: () => EditorView | null, readOnly: boolean) {
  let query = "";
  let options: FindOptions = { matchCase: false, wholeWord: false };
  let ranges: { from: number; to: number }[] = [];
  let active = -1;

  const show = (): FindResult => {
    const v = view();
    if (!v) return NO_MATCH;
    v.dispatch({ effects: setSearchMarks.of({ ranges, active }) });
    if (active >= 0) {
      const r = ranges[active];
      v.dispatch({
        selection: EditorSelection.single(r.from, r.to),
        effects: EditorView.scrollIntoView(r.from, { y: "center" }),
      });
    }
    return { count: ranges.length, activeIndex: active };
  };
  const search = () => {
    const v = view();
    ranges =
      v && query
        ? computeMatches(v.state.doc.toString(), query, options).map((m) => ({ from: m.start, to: m.end }))
        : [];
    active = ranges.length ? 0 : -1;
    return show();
  };
  const step = (d: number) => {
    if (!ranges.length) return { count: 0, activeIndex: -1 };
    active = (active + d + ranges.length) % ranges.length;
    return show();
  };
  const provider: SearchProvider = {
    kind: "source",
    canReplace: !readOnly,
    supportsMatchCase: true,
    supportsWholeWord: true,
    find(q, o) {
      query = q;
      options = o;
      return search();
    },
    next: () => step(1),
    prev: () => step(-1),
    seek(i) {
      if (i < 0 || i >= ranges.length) return { count: ranges.length, activeIndex: active };
      active = i;
      return show();
    },
    replace(text) {
      const v = view();
      if (!v || readOnly || active < 0) return { count: ranges.length, activeIndex: active };
      const r = ranges[active];
      v.dispatch({ changes: { from: r.from, to: r.to, insert: text }, userEvent: "input.replace" });
      return search();
    },
    replaceAll(text) {
      const v = view();
      if (!v || readOnly || !query) return { count: ranges.length, activeIndex: active };
      const all = computeMatches(v.state.doc.toString(), query, options);
      if (all.length)
        v.dispatch({
          changes: all.map((m) => ({ from: m.start, to: m.end, insert: text })),
          userEvent: "input.replace",
        });
      return search();
    },
    close() {
      query = "";
      ranges = [];
      active = -1;
      view()?.dispatch({ effects: setSearchMarks.of({ ranges: [], active: -1 }) });
    },
  };
  return Object.assign(provider, { rerun: () => (query ? search() : null) });
}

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

const invisibles = ViewPlugin.fromClass(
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

const editorTheme = EditorView.theme({
  "&": { backgroundColor: "transparent", height: "100%" },
  ".cm-scroller": { fontFamily: "inherit", lineHeight: "inherit" },
  ".cm-content": { caretColor: "var(--copper)" },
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

const highlightStyle = HighlightStyle.define([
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

function languageExtension(language: SourceLanguage): Extension {
  if (language === "html") return html({ autoCloseTags: true, selfClosingTags: true });
  if (language === "markdown")
    return markdown({
      codeLanguages: [
        LanguageDescription.of({
          name: "javascript",
          alias: ["js", "jsx", "mjs", "cjs"],
          load: async () => javascript({ jsx: true }),
        }),
        LanguageDescription.of({
          name: "typescript",
          alias: ["ts", "tsx"],
          load: async () => javascript({ typescript: true, jsx: true }),
        }),
      ],
    });
  return [];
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

function gutters(language: SourceLanguage): Extension {
  if (language === "plain")
    return gutter({ class: "cm-lineSelectGutter", domEventHandlers: selectLineOnPress });
  return [lineNumbers({ domEventHandlers: selectLineOnPress }), foldGutter(), highlightActiveLineGutter()];
}

// ---- The component ----------------------------------------------------------------------------------

type Live = {
  props: TextEditorProps;
  language: SourceLanguage;
  formatOnSave: boolean;
  escapeBeforeTab: boolean;
  replacingFromOutside: boolean;
  lastText: string;
  reportScheduled: boolean;
  flushReport(): void;
};

/** From this length on, edits are reported after the paint instead of with the keystroke. */
const LARGE_DOC_CHARS = 1_000_000;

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
  }));
  const live = useRef<Live>({
    props,
    language,
    formatOnSave: settings.formatOnSave,
    escapeBeforeTab: false,
    replacingFromOutside: false,
    lastText: props.text,
    reportScheduled: false,
    flushReport: () => {},
  });
  useEffect(() => {
    live.current.props = props;
    live.current.language = language;
    live.current.formatOnSave = settings.formatOnSave;
  });
  const [showInvisibles, setShowInvisibles] = useState(false);
  const [folded, setFolded] = useState(false);
  const providerRef = useRef<(SearchProvider & { rerun(): unknown }) | null>(null);

  const wraps = language !== "plain" || settings.wordWrap;
  const contentAttrs = {
    spellcheck: String(settings.spellcheck && !readOnly),
    "aria-label": "Source editor",
  };

  // Created once per mount.
  useEffect(() => {
    const l = live.current;
    const save = (view: EditorView) => {
      if (l.props.readOnly) return true;
      l.flushReport();
      if (l.formatOnSave && l.language !== "plain") formatInView(view, l.language);
      l.props.onSave?.();
      return true;
    };
    const report = (view: EditorView) => {
      l.reportScheduled = false;
      const text = view.state.doc.toString();
      l.lastText = text;
      l.props.onChange?.(text);
    };
    l.flushReport = () => {
      if (l.reportScheduled && viewRef.current) report(viewRef.current);
    };
    const changeListener = EditorView.updateListener.of((u) => {
      if (u.selectionSet && l.props.sourceTypewriterMode)
        u.view.dispatch({ effects: EditorView.scrollIntoView(u.state.selection.main.head, { y: "center" }) });
      if (!u.docChanged || l.replacingFromOutside) return;
      // A large document's text is handed on after the keystroke has been painted, once per burst;
      // saving, losing the focus and unmounting hand it on at once.
      if (u.state.doc.length < LARGE_DOC_CHARS) return report(u.view);
      if (l.reportScheduled) return;
      l.reportScheduled = true;
      const view = u.view;
      requestAnimationFrame(() =>
        setTimeout(() => {
          if (l.reportScheduled) report(view);
        }, 0),
      );
    });
    const keys = keymap.of([
      { key: "Mod-s", run: save, preventDefault: true },
      { key: "Shift-Alt-f", run: (v) => (formatInView(v, l.language), true) },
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
        // Commands of the workspace (Ctrl+S, Ctrl+W) read the edit the editor reported.
        if (e.ctrlKey || e.metaKey) l.flushReport();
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
    const len = l.props.text.length;
    const clamp = (n: number) => Math.max(0, Math.min(len, n));
    const state = EditorState.create({
      doc: l.props.text,
      selection: init ? EditorSelection.single(clamp(init.anchor), clamp(init.head)) : undefined,
      extensions: [
        history(),
        drawSelection(),
        rectangularSelection({ eventFilter: (e) => e.altKey && e.button === 0 }),
        crosshairCursor({ key: "Alt" }),
        highlightActiveLine(),
        indentOnInput(),
        bracketMatching(),
        closeBrackets(),
        autocompletion({ activateOnTyping: l.language !== "plain", defaultKeymap: false, icons: false }),
        syntaxHighlighting(highlightStyle),
        syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
        highlightSelectionMatches(),
        searchMarks,
        compartments.gutters.of(gutters(l.language)),
        compartments.lint.of(lintFor(l.language)),
        editorTheme,
        compartments.readOnly.of([EditorState.readOnly.of(readOnly), EditorView.editable.of(!readOnly)]),
        compartments.attrs.of(EditorView.contentAttributes.of(contentAttrs)),
        compartments.wrap.of(wraps ? EditorView.lineWrapping : []),
        compartments.invisibles.of([]),
        forgetEscape,
        changeListener,
        keys,
        compartments.language.of(languageExtension(l.language)),
      ],
    });
    const view = new EditorView({ state, parent: hostRef.current! });
    viewRef.current = view;
    l.lastText = l.props.text;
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
        frames.push(raf(() => view.requestMeasure()));
      }),
    );
    l.props.onEditorReady?.(view);
    return () => {
      for (const f of frames) caf(f);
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
        compartments.language.reconfigure(languageExtension(language)),
        compartments.gutters.reconfigure(gutters(language)),
        compartments.lint.reconfigure(lintFor(language)),
      ],
    });
  }, [language, compartments]);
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
        compartments.wrap.reconfigure(
          language !== "plain" || settings.wordWrap ? EditorView.lineWrapping : [],
        ),
        compartments.invisibles.reconfigure(showInvisibles ? invisibles : []),
      ],
    });
  }, [readOnly, settings.spellcheck, settings.wordWrap, language, showInvisibles, compartments]);

  // A text from outside that differs from the editor's replaces it without reporting a change.
  useEffect(() => {
    const view = viewRef.current;
    const l = live.current;
    if (!view || props.text === l.lastText) return;
    l.lastText = props.text;
    if (view.state.doc.length === props.text.length && view.state.doc.toString() === props.text) return;
    l.replacingFromOutside = true;
    try {
      const head = Math.min(view.state.selection.main.head, props.text.length);
      view.dispatch({
        changes: { from: 0, to: view.state.doc.length, insert: props.text },
        selection: { anchor: head },
      });
    } finally {
      l.replacingFromOutside = false;
    }
    providerRef.current?.rerun();
  }, [props.text]);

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
          onFormat={() => viewRef.current && formatInView(viewRef.current, language)}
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
      {props.findBar && <div className="ql-find-row">{props.findBar}</div>}
      <div ref={hostRef} className="min-h-0 flex-1" />
    </div>
  );
}

function lintFor(language: SourceLanguage): Extension {
  if (language === "plain") return [];
  return linter((view) => sourceDiagnostics(language, view.state.doc.toString()) as Diagnostic[], {
    delay: 350,
  });
}

function formatInView(view: EditorView, language: SourceLanguage) {
  const text = view.state.doc.toString();
  const next = formatSource(language, text);
  if (next === text) return;
  const head = Math.min(view.state.selection.main.head, next.length);
  view.dispatch({
    changes: { from: 0, to: text.length, insert: next },
    selection: { anchor: head },
    userEvent: "input.format",
  });
}

function wrapSelection(view: EditorView, before: string, after: string): boolean {
  const { from, to } = view.state.selection.main;
  const c = applyInlineWrap(view.state.doc.toString(), from, to, before, after);
  view.dispatch({
    changes: { from: c.from, to: c.to, insert: c.text },
    selection: { anchor: c.selFrom, head: c.selTo },
  });
  return true;
}

function goToLine(view: EditorView, n: number) {
  const line = view.state.doc.line(Math.max(1, Math.min(view.state.doc.lines, Math.floor(n))));
  view.dispatch({
    selection: { anchor: line.from },
    effects: EditorView.scrollIntoView(line.from, { y: "center" }),
  });
  view.focus();
}

function ToolButton(props: { title: string; pressed?: boolean; onRun(): void; children: ReactNode }) {
  return (
    <button
      type="button"
      className="ql-source-tool rounded px-1.5 text-[11px]"
      title={props.title}
      aria-label={props.title}
      aria-pressed={props.pressed}
      // On the press, so the editor keeps its selection and focus.
      onMouseDown={(e) => {
        e.preventDefault();
        props.onRun();
      }}
    >
      {props.children}
    </button>
  );
}

function SourceToolbar(props: {
  folded: boolean;
  invisibles: boolean;
  onFormat(): void;
  onToggleFold(): void;
  onGoToLine(n: number): void;
  onToggleInvisibles(): void;
  actions?: ReactNode;
}) {
  const [lineOpen, setLineOpen] = useState(false);
  const [line, setLine] = useState("");
  const button = "ql-source-tool rounded px-1.5 text-[11px]";
  return (
    <div className="ql-source-toolbar flex items-center gap-1 px-2 py-1">
      <ToolButton title="Format source" onRun={props.onFormat}>
        fmt
      </ToolButton>
      <ToolButton
        title={props.folded ? "Unfold all" : "Fold all"}
        pressed={props.folded}
        onRun={props.onToggleFold}
      >
        {props.folded ? "unfold" : "fold"}
      </ToolButton>
      <ToolButton title="Go to line" onRun={() => setLineOpen((o) => !o)}>
        line
      </ToolButton>
      {lineOpen && (
        <form
          className="flex items-center gap-1"
          onSubmit={(e) => {
            e.preventDefault();
            const n = Number(line);
            if (Number.isInteger(n) && n > 0) props.onGoToLine(n);
          }}
        >
          <label className="text-[11px]">
            line{" "}
            <input
              type="number"
              min={1}
              value={line}
              onChange={(e) => setLine(e.target.value)}
              className="w-16"
              autoFocus
            />
          </label>
          <button type="submit" className={button}>
            go
          </button>
          <button type="button" className={button} onClick={() => setLineOpen(false)}>
            close
          </button>
        </form>
      )}
      <ToolButton
        title={props.invisibles ? "Hide invisible characters" : "Show invisible characters"}
        pressed={props.invisibles}
        onRun={props.onToggleInvisibles}
      >
        marks
      </ToolButton>
      {props.actions}
    </div>
  );
}

export default TextEditor;
