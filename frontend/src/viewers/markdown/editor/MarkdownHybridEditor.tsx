// The editable preview of a Markdown document: paragraphs, headings, quotes and simple lists edit as
// rich text, every other block is drawn from its source and edited there. Every change is written
// back as Markdown in which untouched blocks keep their exact source.

import { useEffect, useRef, type MouseEvent as ReactMouseEvent } from "react";
import { history, isHistoryTransaction } from "prosemirror-history";
import {
  EditorState,
  NodeSelection,
  Plugin,
  PluginKey,
  Selection,
  TextSelection,
  type Transaction,
} from "prosemirror-state";
import type { Node as PMNode } from "prosemirror-model";
import { Decoration, DecorationSet, EditorView } from "prosemirror-view";
import { logEvent, logPerf } from "../../../diagnostics";
import {
  documentReferences,
  blockStartLine,
  NO_REFERENCES,
  topBlockPos,
  type DocumentReferences,
} from "./documentContext";
import { groupBalance, ungroupSlice } from "./blocks";
import { editorKeys } from "./keys";
import { editorDocToMarkdown, markdownToEditorDoc, unwritableChange } from "./markdownDoc";
import { mayHoldDefinitions, reparseWindow } from "./windowedParse";
import {
  FILL_CHUNK,
  PENDING,
  fillStep,
  nextFillCount,
  firstScreenDoc,
  parseInBackground,
  pendingBlocks,
  pendingOf,
} from "./backgroundParse";
import { pasteMarkdown } from "./paste";
import { linkKind } from "../links";
import { followLink, scrollToAnchor } from "../render/MarkdownLink";
import { RawBlockView, SOURCE_EDIT, type RawBlockHost } from "./RawBlockView";
import { createPreviewSearch, type PreviewSearch } from "./previewSearch";
import type { SearchProvider } from "../../shared/search";
import { registerFocusSurface } from "../../shared/documentFocus";
import type { RegisterPendingEdit } from "../../contract";

export type MarkdownHybridEditorProps = {
  text: string;
  onChange(text: string): void;
  documentPath: string | null;
  onOpenPath?(path: string): void;
  /** Opens the source at a line; `select` false puts the caret at its start rather than selecting it. */
  onSourceJump?(line: number, options?: { select?: boolean }): void;
  /** Registers the preview's search provider (null to withdraw it). */
  registerSearchProvider?(provider: SearchProvider | null): void;
  onEditorReady?(view: EditorView | null): void;
  /**
   * A long document's edit is written after its keystroke has been painted; the editor registers
   * here how to write it at once, for whatever reads the text before then.
   */
  registerPendingEdit?: RegisterPendingEdit;
  /** The clock a long document's fill measures its steps with (the page's own by default). */
  now?(): number;
};

/** How long the editor waits after a change before working out headings and searching again. */
export const IDLE_MS = 150;

const headingIdsKey = new PluginKey<DecorationSet>("ql-heading-ids");

/** Editable headings carry the id their text gives them over the whole document. */
const headingIds = new Plugin<DecorationSet>({
  key: headingIdsKey,
  state: {
    init: () => DecorationSet.empty,
    apply(tr, set) {
      const next = tr.getMeta(headingIdsKey) as DecorationSet | undefined;
      return next ?? set.map(tr.mapping, tr.doc);
    },
  },
  props: { decorations: (state) => headingIdsKey.getState(state) },
});

/** The heading ids for the editor's document; null when the ones in place already say the same. */
export function headingDecorations(state: EditorState, refs: DocumentReferences): DecorationSet | null {
  const decos: Decoration[] = [];
  for (const [pos, id] of refs.editableHeadingIds) {
    const node = state.doc.nodeAt(pos);
    if (node) decos.push(Decoration.node(pos, pos + node.nodeSize, { id }, { id }));
  }
  // Typing maps the ids in place along with their headings: most pauses find nothing to redo, and a
  // long document's view is then not walked again for them.
  const current = headingIdsKey.getState(state)?.find() ?? [];
  const same =
    current.length === decos.length &&
    current.every(
      (d, i) => d.from === decos[i].from && d.to === decos[i].to && d.spec.id === decos[i].spec.id,
    );
  return same ? null : DecorationSet.create(state.doc, decos);
}

const editors = new WeakMap<Element, EditorView>();

/** The hybrid editor whose editable element this is, if any. */
export function hybridEditorFor(element: Element | null): EditorView | null {
  return (element && editors.get(element)) ?? null;
}

const IGNORED_TARGETS = "a,button,input,select,textarea,[role='button']";
const MARGIN_BLOCKS = ".ql-pm-protected-block, p, h1, h2, h3, h4, h5, h6, blockquote, li, pre";

/** A text's document: a long one's first screen at once, its rest read in the background. */
function openingDoc(text: string): PMNode {
  return firstScreenDoc(text) ?? markdownToEditorDoc(text);
}

function lineBreaks(text: string): number {
  let n = 0;
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) n++;
  return n;
}

const nextFrame = (fn: () => void) =>
  typeof requestAnimationFrame === "function" ? requestAnimationFrame(fn) : setTimeout(fn, 16);

// Transactions that put read blocks in place of the pending rest change nothing in the text.
const FILL = "ql-markdown-fill";

// Past this many characters, the text of an edit is written after the keystroke has been painted, once
// per burst of edits: writing a long document again costs more than drawing the keystroke.
export const LARGE_MARKDOWN_CHARS = 200_000;

// More texts written than renders that show them back is a burst the page is far behind on.
const MAX_ECHOES = 16;

// The pending rest of a long text stays the document's last child, outside any group.
const groups = groupBalance((node) => node.attrs.mdastType === PENDING);

/**
 * Where the caret starts: in the first text of the document. A document that starts with a
 * protected block must not start with that block selected, or the first key typed would replace it.
 */
function startSelection(doc: PMNode): Selection {
  return TextSelection.findFrom(doc.resolve(0), 1, true) ?? Selection.atStart(doc);
}

function createState(doc: PMNode): EditorState {
  return EditorState.create({
    doc,
    selection: startSelection(doc),
    plugins: [history(), ...editorKeys(), headingIds, groups],
  });
}

/** Keys that would change the text where the caret is. */
export function isEditingKey(e: KeyboardEvent): boolean {
  if (e.ctrlKey || e.metaKey || e.altKey) return false;
  return e.key.length === 1 || e.key === "Enter" || e.key === "Backspace" || e.key === "Delete";
}

function mark(name: string) {
  try {
    performance.mark(name);
  } catch {
    // Marks are diagnostics only.
  }
}

function measure(name: string, start: string, end: string) {
  try {
    performance.measure(name, start, end);
  } catch {
    // Measures are diagnostics only.
  }
}

export function MarkdownHybridEditor(props: MarkdownHybridEditorProps) {
  const hostRef = useRef<HTMLDivElement | null>(null);
  const viewRef = useRef<EditorView | null>(null);
  const live = useRef({
    props,
    lastText: props.text,
    composing: false,
    pendingEmit: false,
    /** An edit of a long document waits for the frame after its paint to be written. */
    emitScheduled: false,
    /**
     * Texts written that have not come back as the text prop yet. A render may still bring an older
     * one after a newer was written (its effect runs after the next keystroke): that is no text from
     * outside, and must not put the editor back.
     */
    echoes: [] as string[],
    /** The last document whose text was written: the next text is made from it. */
    written: null as PMNode | null,
    /**
     * The protected block the pointer was last pressed in, by position. The editor's own selection
     * stays where it was meanwhile, so a key typed then would land there: it opens that block's
     * source instead.
     */
    pressed: null as number | null,
  });
  useEffect(() => {
    live.current.props = props;
  });
  const searchRef = useRef<PreviewSearch | null>(null);
  const idleRef = useRef<(view: EditorView) => void>(() => {});
  const refreshRef = useRef<(view: EditorView) => void>(() => {});
  const fillRef = useRef<(view: EditorView, text: string) => void>(() => {});
  const refsRef = useRef<{ value: DocumentReferences; listeners: Set<() => void> }>({
    value: NO_REFERENCES,
    listeners: new Set(),
  });

  useEffect(() => {
    const l = live.current;
    const started = performance.now();
    const refs = refsRef.current;
    let idleTimer: ReturnType<typeof setTimeout> | undefined;

    const updateReferences = (view: EditorView) => {
      const next = documentReferences(view.state.doc, refs.value);
      const changed =
        next.headings !== refs.value.headings ||
        next.definitions !== refs.value.definitions ||
        next.footnoteNumbers !== refs.value.footnoteNumbers ||
        next.tocHeadings !== refs.value.tocHeadings;
      refs.value = next;
      const ids = headingDecorations(view.state, next);
      if (ids) view.dispatch(view.state.tr.setMeta(headingIdsKey, ids).setMeta("addToHistory", false));
      if (changed) for (const fn of refs.listeners) fn();
    };
    const scheduleIdle = (view: EditorView) => {
      clearTimeout(idleTimer);
      idleTimer = setTimeout(() => {
        if (viewRef.current !== view) return;
        updateReferences(view);
        searchRef.current?.rerun();
      }, IDLE_MS);
    };
    idleRef.current = scheduleIdle;
    refreshRef.current = updateReferences;

    // The rest of a long text, read by the worker, goes in place of its pending block in steps that
    // double frame by frame; a newer reading (another text from outside) ends an older one's filling.
    let fillToken = 0;
    const fillPending = (v: EditorView, text: string) => {
      const token = ++fillToken;
      const stale = () => token !== fillToken || viewRef.current !== v;
      const whole = (of: string, tree?: Parameters<typeof markdownToEditorDoc>[1]) => {
        v.updateState(createState(markdownToEditorDoc(of, tree)));
        scheduleIdle(v);
      };
      parseInBackground(text).then(
        (tree) => {
          if (stale()) return;
          const pending = pendingOf(v.state.doc);
          if (!pending) return;
          const current = editorDocToMarkdown(v.state.doc);
          const fill = mayHoldDefinitions(text)
            ? null
            : pendingBlocks(
                pending.node,
                text,
                tree,
                lineBreaks(current) - lineBreaks(text),
                v.state.doc.attrs.trailing ?? "",
              );
          if (!fill) {
            // The first screen was read without what the rest defines: read it all again.
            if (current === text) whole(text, tree);
            else fillPending(v, current);
            return;
          }
          let from = 0;
          let count = FILL_CHUNK;
          const step = () => {
            const at = stale() ? null : pendingOf(v.state.doc);
            if (!at) return;
            const began = l.props.now?.() ?? performance.now();
            const { nodes, next } = fillStep(fill, from, text, count);
            const tr = v.state.tr.replaceWith(at.pos, at.pos + at.node.nodeSize, nodes);
            // A change of the document's own attributes draws the whole document again: it is made
            // by the first step, while the document is short, not by the last.
            if (from === 0 && v.state.doc.attrs.trailing !== fill.trailing)
              tr.setDocAttribute("trailing", fill.trailing);
            v.dispatch(tr.setMeta("addToHistory", false).setMeta(FILL, true));
            // Each step takes about as long as the page may stay busy between two frames.
            count = nextFillCount(next - from, (l.props.now?.() ?? performance.now()) - began);
            from = next;
            if (next < fill.count) nextFrame(step);
            else scheduleIdle(v);
          };
          step();
        },
        () => {
          // Read in place then: slow, but the document must become editable.
          if (!stale() && pendingOf(v.state.doc)) whole(editorDocToMarkdown(v.state.doc));
        },
      );
    };
    fillRef.current = fillPending;
    const emit = (view: EditorView) => {
      l.pendingEmit = false;
      l.emitScheduled = false;
      // Made from the last text written, so typing writes only the edited block again.
      const text = editorDocToMarkdown(view.state.doc, l.written);
      l.written = view.state.doc;
      if (text === l.lastText) return;
      l.lastText = text;
      l.echoes.push(text);
      if (l.echoes.length > MAX_ECHOES) l.echoes.shift();
      l.props.onChange(text);
    };
    const emitSoon = (view: EditorView) => {
      if (l.lastText.length < LARGE_MARKDOWN_CHARS) return emit(view);
      if (l.emitScheduled) return;
      l.emitScheduled = true;
      nextFrame(() =>
        setTimeout(() => {
          if (l.emitScheduled && viewRef.current === view) emit(view);
        }, 0),
      );
    };
    // Whatever reads the text before the next frame (saving, closing, the other view, the workspace's
    // commands) has the edit written at once. Text still being composed waits for its end.
    const flushEmit = (view: EditorView) => {
      if (l.emitScheduled && !l.composing && !view.composing) emit(view);
    };

    /** Opens the source at the block `pos` starts in `doc`. */
    // Keys typed on while the source opens go to it: they must not replace the line.
    const openSourceAt = (doc: PMNode, pos: number) => {
      l.props.onSourceJump?.(blockStartLine(doc, pos), { select: false });
    };
    // Every key until the caret is placed again goes there: those typed while the source opens too.
    const typedIntoProtected = (v: EditorView): boolean => {
      if (l.pressed === null) return false;
      openSourceAt(v.state.doc, l.pressed);
      return true;
    };

    const host: RawBlockHost = {
      references: () => refs.value,
      subscribe: (fn) => {
        refs.listeners.add(fn);
        return () => refs.listeners.delete(fn);
      },
      documentPath: () => l.props.documentPath,
      openPath: (p) => l.props.onOpenPath?.(p),
      jumpToSource: (line) => l.props.onSourceJump?.(line),
      lineOfBlockAt: (pos) => (viewRef.current ? blockStartLine(viewRef.current.state.doc, pos) : 1),
      pressed: (pos) => {
        l.pressed = pos ?? null;
      },
    };

    mark("md:parse:start");
    const state = createState(openingDoc(l.props.text));
    mark("md:parse:end");
    measure("md:parse", "md:parse:start", "md:parse:end");
    mark("md:editorView:start");
    const view: EditorView = new EditorView(hostRef.current!, {
      state,
      attributes: {
        role: "textbox",
        "aria-label": "Markdown Hybrid editor",
        "aria-multiline": "true",
        class: "ql-pm-markdown-doc",
      },
      nodeViews: {
        raw_block: (node, v, getPos) => new RawBlockView(node, v, getPos, host),
      },
      transformPasted: (slice) => ungroupSlice(slice),
      handleKeyDown(v, event) {
        return isEditingKey(event) && typedIntoProtected(v) && (event.preventDefault(), true);
      },
      handleTextInput: (v) => typedIntoProtected(v),
      handlePaste(v, event) {
        if (typedIntoProtected(v)) return true;
        const data = event.clipboardData;
        if (!data) return false;
        const html = data.getData("text/html");
        // The editor's own copies carry their blocks; those paste as they are.
        if (html && html.includes("data-pm-slice")) return false;
        const text = data.getData("text/plain");
        return text ? pasteMarkdown(v, text) : false;
      },
      handleDOMEvents: {
        // A link in the text follows with Ctrl (or Cmd) held; an in-page link follows on a click, as
        // it does in a protected block.
        click: (v, event) => {
          const link = (event.target as Element | null)?.closest?.("a[data-ql-href]");
          if (!link || !v.dom.contains(link)) return false;
          const url = link.getAttribute("data-ql-href") ?? "";
          event.preventDefault();
          if (linkKind(url) === "anchor") {
            scrollToAnchor(url, link);
            return true;
          }
          if (!(event.ctrlKey || event.metaKey)) return false;
          const ctx = {
            documentPath: l.props.documentPath,
            onOpenPath: (p: string) => l.props.onOpenPath?.(p),
            sourceHeadings: [],
          };
          followLink(url, ctx).catch(() => {});
          return true;
        },
        keydown: (v, event) => {
          if (event.ctrlKey || event.metaKey || event.altKey) flushEmit(v);
          return false;
        },
        blur: (v) => {
          flushEmit(v);
          return false;
        },
        compositionstart: () => {
          l.composing = true;
          return false;
        },
        compositionend: (v) => {
          l.composing = false;
          // The text typed through the input method is written once it is complete.
          setTimeout(() => {
            if (viewRef.current === v && l.pendingEmit) emit(v);
          }, 0);
          return false;
        },
      },
      dispatchTransaction(tr: Transaction) {
        const v = view;
        if ((tr.docChanged || tr.selectionSet) && tr.getMeta("addToHistory") !== false && !tr.getMeta(FILL))
          l.pressed = null;
        const before = v.state;
        const next = before.apply(tr);
        // An edit that would remove or replace a protected block, or change a block in a way its
        // source cannot show exactly, is made in the source instead.
        const checked =
          tr.docChanged &&
          !tr.getMeta(FILL) &&
          !tr.getMeta(SOURCE_EDIT) &&
          tr.getMeta("addToHistory") !== false &&
          !l.composing &&
          !v.composing;
        if (checked) {
          const bad = unwritableChange(next.doc, before.doc, {
            protectedMayChange: isHistoryTransaction(tr),
          });
          if (bad) {
            openSourceAt(before.doc, topBlockPos(before.doc, bad.index));
            return;
          }
        }
        v.updateState(next);
        if (!tr.docChanged || tr.getMeta(FILL)) return;
        if (l.composing || v.composing) l.pendingEmit = true;
        else emitSoon(v);
        scheduleIdle(v);
      },
    });
    mark("md:editorView:end");
    measure("md:editorView", "md:editorView:start", "md:editorView:end");
    viewRef.current = view;
    editors.set(view.dom, view);
    l.lastText = l.props.text;
    updateReferences(view);
    logPerf(
      "md:cold-mount",
      started,
      `path=${l.props.documentPath ?? "<anon>"}; text=${l.props.text.length}`,
    );
    const paint = requestAnimationFrame(() =>
      setTimeout(
        () => logEvent("viewer:content:paint", `format=md; path=${l.props.documentPath ?? "<anon>"}`),
        0,
      ),
    );
    l.props.onEditorReady?.(view);
    const unregisterFocus = registerFocusSurface(view.dom, () => view.focus());
    const unregisterPending = l.props.registerPendingEdit?.(() => flushEmit(view));
    if (pendingOf(state.doc)) fillPending(view, l.props.text);
    const stopRefs = refs.listeners;
    return () => {
      cancelAnimationFrame(paint);
      fillToken++;
      clearTimeout(idleTimer);
      unregisterFocus();
      unregisterPending?.();
      flushEmit(view);
      l.props.onEditorReady?.(null);
      stopRefs.clear();
      view.destroy();
      viewRef.current = null;
    };
    // The editor is made once per mount; later texts are applied by the effect below.
  }, []);

  // A text from outside that differs from the document's own gives the editor a fresh start.
  useEffect(() => {
    const view = viewRef.current;
    const l = live.current;
    if (!view) return;
    const echo = l.echoes.indexOf(props.text);
    if (echo >= 0) {
      l.echoes.splice(0, echo + 1);
      return;
    }
    if (props.text === l.lastText) return;
    l.echoes = [];
    const before = view.state.doc;
    const current = editorDocToMarkdown(before, l.written);
    l.lastText = props.text;
    if (current === props.text) return;
    // Typing in the source changes a block or two: only those are read again and put in place of
    // the old ones, so the view redraws only them and keeps its heading ids and undo history.
    // Headings and the search follow when the user pauses.
    const windowed = reparseWindow(before, current, props.text, refsRef.current.value);
    if (windowed) {
      view.updateState(view.state.apply(replaceChangedBlocks(view.state, windowed)));
      editorDocToMarkdown(view.state.doc, before);
      l.written = view.state.doc;
    } else {
      const doc = openingDoc(props.text);
      view.updateState(createState(doc));
      if (pendingOf(doc)) fillRef.current(view, props.text);
      // A text read whole may define other labels, which the next windowed reading needs at once.
      else refreshRef.current(view);
    }
    idleRef.current(view);
  }, [props.text]);

  // The preview's search, registered while the pane wants it.
  const { registerSearchProvider } = props;
  useEffect(() => {
    if (!registerSearchProvider) return;
    const search = createPreviewSearch(() => viewRef.current?.dom ?? null);
    searchRef.current = search;
    registerSearchProvider(search);
    return () => {
      search.close();
      if (searchRef.current === search) searchRef.current = null;
      registerSearchProvider(null);
    };
  }, [registerSearchProvider]);

  const onMouseDown = (e: ReactMouseEvent<HTMLDivElement>) => {
    if (!(e.target as Element).closest?.(".ql-pm-protected-block")) live.current.pressed = null;
    const view = viewRef.current;
    if (!view || e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
    const target = e.target as Element;
    if (target.closest(IGNORED_TARGETS)) return;
    if (view.dom.contains(target) && target !== view.dom) return;
    const blocks = [...view.dom.querySelectorAll<HTMLElement>(MARGIN_BLOCKS)];
    const under =
      (target.closest(MARGIN_BLOCKS) as HTMLElement | null) ??
      blocks.find((b) => {
        const r = b.getBoundingClientRect();
        return e.clientY >= r.top && e.clientY <= r.bottom;
      });
    const paneLeft = e.currentTarget.getBoundingClientRect().left;
    const rect = under?.getBoundingClientRect();
    if (!under || !rect || e.clientX >= rect.left || e.clientX <= paneLeft) {
      e.preventDefault();
      view.focus();
      return;
    }
    e.preventDefault();
    selectLineInBlock(view, under, e.clientY);
  };

  return <div ref={hostRef} className="ql-markdown-editor" onMouseDown={onMouseDown} />;
}

/**
 * The transaction that makes the editor's document `next`, replacing only the top-level blocks
 * between the ones both share at their start and at their end. It stays out of the undo history:
 * the change came from outside the editor.
 */
export function replaceChangedBlocks(state: EditorState, next: PMNode): Transaction {
  const doc = state.doc;
  const n = next.childCount;
  const m = doc.childCount;
  const shorter = Math.min(n, m);
  let head = 0;
  let from = 0;
  while (head < shorter && next.child(head) === doc.child(head)) from += doc.child(head++).nodeSize;
  let tail = 0;
  let to = doc.content.size;
  while (tail < shorter - head && next.child(n - 1 - tail) === doc.child(m - 1 - tail))
    to -= doc.child(m - 1 - tail++).nodeSize;
  const blocks: PMNode[] = [];
  for (let i = head; i < n - tail; i++) blocks.push(next.child(i));
  const tr = state.tr;
  if (from !== to || blocks.length) tr.replaceWith(from, to, blocks);
  for (const [name, value] of Object.entries(next.attrs))
    if (tr.doc.attrs[name] !== value) tr.setDocAttribute(name, value);
  return tr.setMeta("addToHistory", false);
}

/** Selects the text line of a block at a height, or the whole block when that cannot be found. */
export function selectLineInBlock(view: EditorView, block: HTMLElement, y: number): void {
  view.focus();
  const { doc } = view.state;
  if (block.classList.contains("ql-pm-protected-block")) {
    let at = -1;
    doc.descendants((_node, pos) => {
      if (at >= 0) return false;
      if (view.nodeDOM(pos) === block) at = pos;
      return at < 0;
    });
    if (at >= 0) view.dispatch(view.state.tr.setSelection(NodeSelection.create(doc, at)));
    return;
  }
  const rect = block.getBoundingClientRect();
  const from = view.posAtCoords({ left: rect.left + 1, top: y });
  const to = view.posAtCoords({ left: rect.right - 1, top: y });
  let anchor: number;
  let head: number;
  if (from && to && from.pos !== to.pos) {
    anchor = Math.min(from.pos, to.pos);
    head = Math.max(from.pos, to.pos);
  } else {
    const $start = doc.resolve(view.posAtDOM(block, 0));
    anchor = $start.start();
    head = $start.end();
  }
  view.dispatch(view.state.tr.setSelection(TextSelection.create(doc, anchor, head)));
}
