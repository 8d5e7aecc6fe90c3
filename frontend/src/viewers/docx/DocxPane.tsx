// The Word document pane: the file's bytes in a paged editor, themed from the application's theme,
// with the pane's own formatting toolbar, find and replace through the application's find bar, a
// saver and a menu for the workspace, printing of the rendered pages, the endnotes and comments
// after the last page, and a read-only text view for documents whose pages the renderer lays out
// blank.

import {
  useCallback,
  useEffect,
  useId,
  useMemo,
  useRef,
  useState,
  type ComponentProps,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { TextSelection } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import { DocxEditor, type DocxEditorRef } from "@eigenpal/docx-editor-react";
import { HyperlinkDialog, PageSetupDialog, type HyperlinkData } from "@eigenpal/docx-editor-react/dialogs";
import "@eigenpal/docx-editor-react/styles.css";
import "./docxPane.css";
import { setGoogleFontsEnabled } from "@eigenpal/docx-editor-core";
import {
  getHyperlinkAttrs,
  getSelectedText,
  insertHyperlink,
  insertImageFromFile,
  removeHyperlink,
  setHyperlink,
} from "@eigenpal/docx-editor-core/prosemirror/commands";
import type { SelectionState } from "@eigenpal/docx-editor-core/prosemirror";
import type { Document } from "@eigenpal/docx-editor-core/types/document";
import { useSettings } from "../../SettingsProvider";
import { resolveAccents, resolveBodyTheme } from "../../themes";
import type { DocxSaver } from "../contract";
import type { SearchProvider } from "../shared/search";
import { useWheelZoom } from "../shared/useWheelZoom";
import { registerFocusSurface } from "../shared/documentFocus";
import { docxThemeCss } from "./docxTheme";
import { decodeInitialBytes, fetchDocxBytes, savedBytes } from "./docxBytes";
import { SaveRefused, checkMergeable, spliceSavedPackage } from "./spliceSave";
import { checkPackage, type PackageCheck } from "./packageCheck";
import { createEditGuard, keepNoteMarksApart } from "./editGuards";
import {
  createBeforeEdit,
  createEditCounter,
  editCount,
  editorHistory,
  editorInserts,
  runFormatCommand,
  selectionFormatting,
} from "./editorCommands";
import { createDocxSearch, createFindPlugin, currentMarks, type NoteMarks } from "./docxSearch";
import { watchPageMarks } from "./pageMarks";
import {
  END_PARAGRAPH,
  NO_NOTES,
  documentEnd,
  endnoteAt,
  endnoteMarkEnd,
  readNotes,
  type DocumentEnd,
  type FileNotes,
  type NoteHit,
} from "./noteSearch";
import { DocxDocumentEnd, endnoteElementId } from "./DocxDocumentEnd";
import { holdClippingBoxes } from "./holdInPlace";
import { blankGuardStep, checkDelay, drawnText } from "./blankGuard";
import { findPagesContainer, printDocxPages, wholeLayout } from "./printDocx";
import { createNearSelection } from "./nearSelection";
import { DocxFormattingToolbar, type DocxToolbarContext } from "./DocxFormattingToolbar";
import { clampZoom, stepZoom, type FormatCommand, type SelectionFormatting } from "./toolbarModel";

// The editor would otherwise fetch the metric twins of Office fonts from a web font service the
// first time it lays out a page. The program ships them itself.
setGoogleFontsEnabled(false);

export type DocxMenu = {
  save(): void;
  print(): void;
  pageSetup(): void;
  format(command: FormatCommand): void;
  insertTable(rows: number, columns: number): void;
  insertImage(): void;
  insertPageBreak(): void;
  insertTOC(): void;
};

const TEXT_BOX_NOTICE = "Text boxes are kept as the file has them and can't be edited here.";
const COMMENT_NOTICE = "Comments are kept as the file has them and can't be added or changed here.";
const SAVE_REFUSED = (why: string) => `Couldn't save the Word document without losing part of it: ${why}.`;

export type DocxPaneProps = {
  url?: string;
  initialBase64?: string;
  onSave?(bytes: ArrayBuffer): void;
  onChange?(): void;
  registerSave?(saver: DocxSaver | null): void;
  registerMenu?(menu: DocxMenu | null): void;
  registerSearchProvider?(provider: SearchProvider | null): void;
  findBar?: ReactNode;
};

type Loaded = { key: string; bytes: ArrayBuffer | null; error: string | null };

/** The bytes of the document, loaded once per stream address or base64 text. */
function useDocxBytes(url: string | undefined, initialBase64: string | undefined): Loaded | null {
  const decoded = useMemo((): Loaded | null => {
    if (initialBase64 === undefined) return null;
    const key = `b64:${initialBase64.length}:${initialBase64.slice(0, 64)}`;
    try {
      return { key, bytes: decodeInitialBytes(initialBase64), error: null };
    } catch (err) {
      return { key, bytes: null, error: errorText(err) };
    }
  }, [initialBase64]);
  const [fetched, setFetched] = useState<Loaded | null>(null);
  useEffect(() => {
    if (initialBase64 !== undefined || !url) return;
    let current = true;
    const key = `url:${url}`;
    fetchDocxBytes(url).then(
      (bytes) => current && setFetched({ key, bytes, error: null }),
      (err: unknown) => current && setFetched({ key, bytes: null, error: errorText(err) }),
    );
    // A newer address makes this fetch's answer stale.
    return () => {
      current = false;
    };
  }, [url, initialBase64]);
  if (decoded) return decoded;
  return fetched && fetched.key === `url:${url}` ? fetched : null;
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

type ToolbarState = {
  selection: SelectionFormatting;
  canUndo: boolean;
  canRedo: boolean;
};

const NO_TOOLBAR_STATE: ToolbarState = { selection: {}, canUndo: false, canRedo: false };

export default function DocxPane(props: DocxPaneProps) {
  const loaded = useDocxBytes(props.url, props.initialBase64);
  const { settings } = useSettings();
  const themeCss = useMemo(() => {
    const body = resolveBodyTheme(settings);
    return docxThemeCss({ tokens: body.tokens, mode: body.mode, accent: resolveAccents(settings).primary });
  }, [settings]);

  const check = usePackageCheck(loaded?.bytes ?? null);

  if (props.url === undefined && props.initialBase64 === undefined)
    return <PaneMessage>Open via the desktop app.</PaneMessage>;
  if (!loaded) return <PaneMessage>Loading…</PaneMessage>;
  if (loaded.error !== null || !loaded.bytes)
    return <PaneMessage>{`DOCX error: ${loaded.error}`}</PaneMessage>;
  if (!check || check.bytes !== loaded.bytes) return <PaneMessage>Loading…</PaneMessage>;
  const { result } = check;
  // A file that is no Word document is refused here; nothing of it reaches the editor or a save.
  if (result.kind === "refused") return <PaneMessage>{`DOCX error: ${result.message}`}</PaneMessage>;
  if (result.kind === "text") return <DocxLongText paragraphs={result.paragraphs} text={result.text} />;
  return (
    <DocxEditing
      key={loaded.key}
      bytes={loaded.bytes}
      editorBytes={result.forEditor ?? loaded.bytes}
      themeCss={themeCss}
      {...props}
    />
  );
}

/** The package check of the loaded bytes, made once per bytes. */
function usePackageCheck(bytes: ArrayBuffer | null): { bytes: ArrayBuffer; result: PackageCheck } | null {
  const [check, setCheck] = useState<{ bytes: ArrayBuffer; result: PackageCheck } | null>(null);
  useEffect(() => {
    if (!bytes) return;
    let current = true;
    checkPackage(bytes).then(
      (result) => current && setCheck({ bytes, result }),
      (err: unknown) =>
        current &&
        setCheck({
          bytes,
          result: { kind: "refused", message: `could not read the package (${errorText(err)})` },
        }),
    );
    return () => {
      current = false;
    };
  }, [bytes]);
  return check;
}

/** A document too long to edit here, shown as its text. */
function DocxLongText({ paragraphs, text }: { paragraphs: number; text: string }) {
  return (
    <div className="ql-docx-pane relative flex h-full min-h-0 flex-col" data-ql-settled="">
      <p className="ql-docx-notice" role="status">
        {`This document has ${paragraphs.toLocaleString("en-US")} paragraphs, more than can be edited here. It is shown as text, read-only.`}
      </p>
      <div className="ql-docx-longtext min-h-0 flex-1 overflow-auto">{text}</div>
    </div>
  );
}

function PaneMessage({ children }: { children: ReactNode }) {
  return (
    <div className="ql-docx-message flex h-full items-center justify-center p-6 text-sm" role="status">
      {children}
    </div>
  );
}

function DocxEditing(
  props: DocxPaneProps & { bytes: ArrayBuffer; editorBytes: ArrayBuffer; themeCss: string },
) {
  const editor = useRef<DocxEditorRef | null>(null);
  const viewRef = useRef<EditorView | null>(null);
  const imageInput = useRef<HTMLInputElement | null>(null);
  const scroller = useRef<HTMLDivElement | null>(null);
  const [viewReady, setViewReady] = useState(false);
  const [outlineOpen, setOutlineOpen] = useState(false);
  const [zoom, setZoomState] = useState(1);
  const [toolbar, setToolbar] = useState<ToolbarState>(NO_TOOLBAR_STATE);
  const [styles, setStyles] = useState<DocxToolbarContext["documentStyles"]>([]);
  const [link, setLink] = useState<{ text: string; data?: HyperlinkData } | null>(null);
  const [pageSetup, setPageSetup] = useState<{ current: unknown } | null>(null);
  const [fallbackText, setFallbackText] = useState<string | null>(null);
  // Whether the pane has stopped looking at the pages it laid out: loading is over.
  const [settled, setSettled] = useState(false);
  // The edits the user has made, counted as the editor's view takes each one.
  const [edits, setEdits] = useState(0);
  // Why the document is kept read-only, when the editor could not write back what it holds.
  const [locked, setLocked] = useState<string | null>(null);
  // A passing word on an edit the pane refused.
  const [notice, setNotice] = useState<string | null>(null);
  // The editor's package for the document as loaded: what each save is compared with.
  const baseline = useRef<Promise<ArrayBuffer | null> | null>(null);
  const latest = useRef(props);
  useEffect(() => {
    latest.current = props;
  });

  /**
   * The document with its content as it is now. The editor builds it from its whole document each
   * time, so it is asked for only where the content itself is needed, never on a keystroke.
   */
  const currentDocument = useCallback(
    (): Document | null =>
      editor.current?.getEditorRef()?.getDocument() ?? editor.current?.getDocument() ?? null,
    [],
  );
  /** The document as loaded: its styles, lists and section properties, at no cost. */
  const loadedDocument = useCallback((): Document | null => editor.current?.getDocument() ?? null, []);

  const refreshToolbar = useCallback(
    (state?: SelectionState | null) => {
      const view = viewRef.current;
      if (!view) return;
      setToolbar((old) => ({
        selection: state === undefined ? old.selection : selectionFormatting(state, loadedDocument()),
        canUndo: editorHistory.canUndo(view),
        canRedo: editorHistory.canRedo(view),
      }));
    },
    [loadedDocument],
  );

  // Hears of an edit before it is applied (see takeBaseline).
  const beforeEdit = useMemo(() => createBeforeEdit(), []);
  // The plugins the pane adds to the editor: one list for the editor's whole life. The edit counter
  // tells of each edit as the view takes it: the editor's own change event comes only once typing
  // pauses.
  const plugins = useMemo(
    () => [
      createEditCounter(() => setEdits((n) => n + 1)),
      beforeEdit.plugin,
      createFindPlugin(),
      createEditGuard((what) => setNotice(what === "comment" ? COMMENT_NOTICE : TEXT_BOX_NOTICE)),
      createNearSelection(),
    ],
    [beforeEdit],
  );
  // An edit the user made (undoing one included) makes the document dirty; what loading does is no
  // edit, so an untouched file is never written back.
  useEffect(() => {
    if (!edits) return;
    refreshToolbar();
    latest.current.onChange?.();
  }, [edits, refreshToolbar]);

  /**
   * The document's bytes to save: the file's own package with the user's edits carried into it
   * (see `spliceSavedPackage`); the file's bytes as they were while nothing is edited or the
   * document is read-only. The editor's own save also hands its bytes to its `onSave`; none is
   * given to it, so asking for bytes never writes a file by itself.
   */
  const loadedBytes = useMemo(() => props.bytes.slice(0), [props.bytes]);
  const lockedRef = useRef<string | null>(null);
  const pageSetupChanged = useRef(false);
  const bytesNow = useCallback(async (): Promise<ArrayBuffer | null> => {
    const ed = editor.current;
    if (!ed) return null;
    // Asked of the view itself, so a save made straight after a keystroke carries it.
    const view = ed.getEditorRef()?.getView() ?? viewRef.current;
    const edited = !!view && editCount(view.state) > 0;
    if (lockedRef.current || (!edited && !pageSetupChanged.current)) return loadedBytes.slice(0);
    const base = await baseline.current;
    if (!base) throw new Error(SAVE_REFUSED("the editor could not write the document as it was loaded"));
    const current = await savedBytes(await ed.save({ selective: false }));
    if (!current) return null;
    try {
      return await spliceSavedPackage(loadedBytes, base, current);
    } catch (err) {
      if (err instanceof SaveRefused) throw new Error(SAVE_REFUSED(err.message), { cause: err });
      throw err;
    }
  }, [loadedBytes]);

  // The view the editor has now (loading a changed page setup gives it a new one).
  const getView = useCallback(
    (): EditorView | null => editor.current?.getEditorRef()?.getView() ?? viewRef.current,
    [],
  );

  const withView = useCallback(
    (act: (view: EditorView) => unknown) => {
      const view = getView();
      if (!view) return;
      act(view);
      view.focus();
    },
    [getView],
  );

  const format = useCallback(
    (command: FormatCommand) => {
      const view = viewRef.current;
      if (!view) return;
      if (command === "insertLink") {
        const attrs = getHyperlinkAttrs(view.state);
        const text = getSelectedText(view.state);
        setLink({
          text,
          data: attrs ? { url: attrs.href, displayText: text, tooltip: attrs.tooltip } : undefined,
        });
        return;
      }
      withView((v) => runFormatCommand(v, command, loadedDocument()));
    },
    [withView, loadedDocument],
  );

  const setZoom = useCallback((next: number) => {
    const z = clampZoom(next);
    setZoomState((old) => {
      if (old === z) return old;
      editor.current?.setZoom(z);
      return z;
    });
  }, []);

  const save = useCallback(async () => {
    const bytes = await bytesNow();
    if (bytes) latest.current.onSave?.(bytes);
  }, [bytesNow]);

  const print = useCallback(() => {
    const root = scroller.current;
    if (root) void printDocxPages(root);
  }, []);

  const context: DocxToolbarContext = {
    format,
    undo: () => withView(editorHistory.undo),
    redo: () => withView(editorHistory.redo),
    canUndo: toolbar.canUndo,
    canRedo: toolbar.canRedo,
    save: () => void save(),
    print,
    pageSetup: () => setPageSetup({ current: currentDocument()?.package?.document?.finalSectionProperties }),
    zoom,
    setZoom,
    insertTable: (rows, columns) => withView((v) => editorInserts.table(v, rows, columns)),
    insertImage: () => imageInput.current?.click(),
    insertPageBreak: () => withView(editorInserts.pageBreak),
    insertTOC: () => withView(editorInserts.tableOfContents),
    selectionFormatting: toolbar.selection,
    documentStyles: styles,
    // Nothing is typed or formatted into pages hidden under the text fallback or kept read-only.
    disabled: !viewReady || fallbackText !== null || locked !== null,
  };
  const contextRef = useRef(context);
  useEffect(() => {
    contextRef.current = context;
  });

  // ---- the workspace's saver and menu
  const { registerSave, registerMenu } = props;
  useEffect(() => {
    if (!registerSave) return;
    registerSave(bytesNow);
    return () => registerSave(null);
  }, [registerSave, bytesNow]);
  useEffect(() => {
    if (!registerMenu) return;
    const menu: DocxMenu = {
      save: () => void save(),
      print: () => contextRef.current.print(),
      pageSetup: () => contextRef.current.pageSetup(),
      format: (c) => contextRef.current.format(c),
      insertTable: (r, c) => contextRef.current.insertTable(r, c),
      insertImage: () => contextRef.current.insertImage(),
      insertPageBreak: () => contextRef.current.insertPageBreak(),
      insertTOC: () => contextRef.current.insertTOC(),
    };
    registerMenu(menu);
    return () => registerMenu(null);
  }, [registerMenu, save]);

  // ---- editor events
  /**
   * Takes the baseline every save is compared with, and finds whether edits can be carried into the
   * file, unless taken already. The editor takes what it writes from the document at the moment it
   * is asked, so it is asked before any edit: once the first pages are drawn (writing a long
   * document takes a while, which they need not wait for), or, should an edit come sooner, just
   * before it is applied.
   */
  const takeBaseline = useCallback(() => {
    const ed = editor.current;
    if (!ed || baseline.current) return;
    const taken = Promise.resolve(ed.save({ selective: false })).then(savedBytes, () => null);
    baseline.current = taken;
    void taken.then(async (base) => {
      const reason = base
        ? await checkMergeable(loadedBytes, base).catch(errorText)
        : "the editor could not write it";
      if (!reason || baseline.current !== taken) return;
      lockedRef.current = reason;
      setLocked(reason);
    });
  }, [loadedBytes]);

  const onEditorViewReady = useCallback(
    (view: EditorView) => {
      viewRef.current = view;
      beforeEdit.listen(takeBaseline);
      keepNoteMarksApart(view.state.schema);
      setViewReady(true);
      const doc = loadedDocument();
      setStyles(doc?.package?.styles?.styles ?? []);
      refreshToolbar();
    },
    [loadedDocument, refreshToolbar, beforeEdit, takeBaseline],
  );
  // The page takes the keyboard when its tab comes to the front, with the caret where it was.
  useEffect(() => {
    const view = viewRef.current;
    if (!viewReady || !view) return;
    return registerFocusSurface(view.dom, () => getView()?.focus());
  }, [viewReady, getView]);

  // ---- the baseline every save is compared with, taken once the first pages are drawn (see takeBaseline)
  useEffect(() => {
    if (!viewReady) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => (timer = setTimeout(takeBaseline, 0)));
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [viewReady, takeBaseline]);
  useEffect(() => () => beforeEdit.listen(null), [beforeEdit]);

  // ---- the boxes around the pages stay in place when the editor brings something into view
  useEffect(() => {
    const el = scroller.current;
    return el ? holdClippingBoxes(el) : undefined;
  }, []);

  // ---- the end of the document: the endnotes and comments, read from the file, after the last page
  const [read, setRead] = useState<{ notes: FileNotes; end: DocumentEnd | null }>({
    notes: NO_NOTES,
    end: null,
  });
  useEffect(() => {
    if (!viewReady) return;
    let current = true;
    void readNotes(loadedBytes).then((notes) => {
      const view = getView();
      // Numbered and ordered by the marks of the document as loaded; positions are looked up afresh.
      const end =
        view && (notes.endnotes.size || notes.comments.length) ? documentEnd(view.state.doc, notes) : null;
      if (current) setRead({ notes, end });
    });
    return () => {
      current = false;
    };
  }, [viewReady, loadedBytes, getView]);
  const { notes, end } = read;
  const endRef = useRef<DocumentEnd | null>(null);
  const notesRef = useRef<FileNotes>(NO_NOTES);
  useEffect(() => {
    endRef.current = end;
    notesRef.current = notes;
  });
  const scope = useId();
  // The element the end is drawn into: the last child of the editor's page column, so that it
  // scrolls with the pages and follows the last one (at the page's own size, whatever the zoom).
  const endHost = useMemo(() => {
    const host = document.createElement("div");
    host.className = "ql-docx-end-host";
    return host;
  }, []);
  const hasEnd = !!end && (end.endnotes.length > 0 || end.comments.length > 0);
  useEffect(() => {
    const root = scroller.current;
    if (!hasEnd || !root) return;
    const place = () => {
      const column = root.querySelector(".paged-editor__pages")?.closest(".paged-editor");
      if (column && column.lastElementChild !== endHost) column.append(endHost);
    };
    place();
    // The editor draws its column again when a document is loaded into it (a new page setup).
    const observer = new MutationObserver(place);
    observer.observe(root, { childList: true, subtree: true });
    return () => {
      observer.disconnect();
      endHost.remove();
    };
  }, [hasEnd, endHost]);

  /** Scrolls the pages' own scroller so that `el` shows a third of the way down. */
  const bringIntoView = useCallback((el: Element) => {
    const box = scroller.current?.querySelector(".docx-editor__scroll-container");
    if (!box) return;
    box.scrollTop += el.getBoundingClientRect().top - box.getBoundingClientRect().top - box.clientHeight / 3;
  }, []);

  const toEndnoteMark = useCallback(
    (id: string) => {
      const view = getView();
      const at = view ? endnoteMarkEnd(view.state.doc, id) : -1;
      if (!view || at < 0) return;
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
      editor.current?.scrollToPosition(at);
      view.focus();
    },
    [getView],
  );
  const toCommentText = useCallback(
    (id: string) => {
      if (editor.current?.scrollToCommentId(Number(id))) getView()?.focus();
    },
    [getView],
  );

  // A double click on an endnote's mark on the page leads to the endnote.
  useEffect(() => {
    const root = scroller.current;
    if (!hasEnd || !root) return;
    const onDoubleClick = (e: MouseEvent) => {
      const run = (e.target as Element | null)?.closest?.<HTMLElement>(
        ".layout-page .layout-run-text[data-pm-start]",
      );
      const view = getView();
      if (!run || !view || run.closest(".layout-footnote-area, .layout-page-header, .layout-page-footer"))
        return;
      const id = endnoteAt(view.state.doc, Number(run.dataset.pmStart));
      const note = id === null ? null : document.getElementById(endnoteElementId(scope, id));
      if (!note) return;
      bringIntoView(note);
      note.querySelector<HTMLElement>("button")?.focus({ preventScroll: true });
    };
    root.addEventListener("dblclick", onDoubleClick);
    return () => root.removeEventListener("dblclick", onDoubleClick);
  }, [hasEnd, getView, scope, bringIntoView]);

  // ---- find and replace through the application's find bar
  const { registerSearchProvider } = props;
  useEffect(() => {
    const root = scroller.current;
    if (!viewReady || !registerSearchProvider || !root) return;
    // The matches are drawn on the painted pages too: the editor's own view is not what shows.
    let inNotes: () => NoteMarks | null = () => null;
    const marks = watchPageMarks(
      root,
      () => {
        const view = getView();
        return view ? currentMarks(view.state) : [];
      },
      window,
      () => inNotes(),
    );
    // The notes and comments are found in the file, which the pane does not edit them in; the
    // endnotes and comments are shown after the last page.
    const reveal = (hit: NoteHit) => {
      if (hit.kind === "footnote") return false;
      const para = endHost.querySelector(
        `${END_PARAGRAPH}[data-ql-end-kind="${hit.kind}"][data-ql-end-number="${hit.number}"][data-ql-end-para="${hit.para}"]`,
      );
      if (para) bringIntoView(para);
      return true;
    };
    const provider = createDocxSearch(
      getView,
      (pos) => {
        // A match past the first pages is brought into view once the whole document is laid out.
        const pages = findPagesContainer(root);
        if (pages?.hasAttribute("data-layout-partial"))
          void wholeLayout(pages).then(() => editor.current?.scrollToPosition(pos));
        else editor.current?.scrollToPosition(pos);
      },
      marks.refresh,
      () => ({ notes: notesRef.current, end: endRef.current ?? undefined }),
      reveal,
    );
    inNotes = provider.noteMarks;
    registerSearchProvider({
      ...provider,
      close() {
        // Closing the bar from inside it hands the keyboard back to the document, so that Ctrl+Z
        // and typing reach it without a click on the page first.
        const fromBar = !!document.activeElement?.closest(".ql-docx-find");
        provider.close();
        if (fromBar) getView()?.focus();
      },
    });
    return () => {
      provider.close();
      marks.stop();
      registerSearchProvider(null);
    };
  }, [viewReady, registerSearchProvider, getView, endHost, bringIntoView]);

  // ---- the blank-render guard: a document with text laid out as blank pages is shown as text
  useEffect(() => {
    const view = getView();
    if (!viewReady || !view) return;
    const text = view.state.doc.textBetween(0, view.state.doc.content.size, "\n", " ");
    let check = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const run = () => {
      check++;
      const pages = [...(scroller.current?.querySelectorAll(".layout-page") ?? [])];
      const pageText = pages.map(drawnText).join("\n");
      const step = blankGuardStep({ text, pages: pages.length, pageText, check });
      setFallbackText(step.fallback ? text : null);
      if (step.again) timer = setTimeout(run, checkDelay(check + 1));
      else setSettled(true);
    };
    timer = setTimeout(run, checkDelay(1));
    return () => clearTimeout(timer);
  }, [viewReady, getView]);

  useWheelZoom(scroller, (direction) => setZoom(stepZoom(contextRef.current.zoom, direction)));

  const submitLink = (data: HyperlinkData) => {
    setLink(null);
    withView((view) => {
      const href = data.url || "";
      if (view.state.selection.empty) {
        if (data.displayText)
          insertHyperlink(data.displayText, href, data.tooltip)(view.state, view.dispatch);
      } else setHyperlink(href, data.tooltip)(view.state, view.dispatch);
    });
  };

  const applyPageSetup = (changes: Record<string, unknown>) => {
    setPageSetup(null);
    takeBaseline();
    const doc = currentDocument();
    if (!doc?.package?.document) return;
    const body = doc.package.document;
    pageSetupChanged.current = true;
    editor.current?.loadDocument({
      ...doc,
      package: {
        ...doc.package,
        document: { ...body, finalSectionProperties: { ...body.finalSectionProperties, ...changes } },
      },
    });
    latest.current.onChange?.();
  };

  return (
    <div
      className="ql-docx-pane relative flex h-full min-h-0 flex-col"
      data-ql-settled={settled ? "" : undefined}
    >
      <DocxFormattingToolbar
        context={context}
        outlineOpen={outlineOpen}
        onToggleOutline={() => setOutlineOpen((o) => !o)}
      />
      {locked !== null && (
        <p className="ql-docx-notice" role="status">
          {`This document holds content the editor cannot write back (${locked}), so it is read-only here. Save As keeps a copy of it as it is.`}
        </p>
      )}
      {notice !== null && locked === null && (
        <p className="ql-docx-notice" role="status">
          {notice}
          <button
            type="button"
            className="ql-docx-notice-close"
            aria-label="Dismiss"
            onClick={() => setNotice(null)}
          >
            ×
          </button>
        </p>
      )}
      <div className="relative min-h-0 flex-1">
        {props.findBar && <div className="ql-docx-find">{props.findBar}</div>}
        <div className="ql-docx absolute inset-0 overflow-hidden" ref={scroller}>
          <style>{props.themeCss}</style>
          <DocxEditor
            ref={editor}
            documentBuffer={props.editorBytes}
            showToolbar={false}
            showFileOpen={false}
            showHelpMenu={false}
            showZoomControl={false}
            showOutline={outlineOpen}
            showOutlineButton={false}
            // The pane shows the comments itself, read-only: the editor's panel takes replies,
            // resolutions and deletions that no save would write.
            commentsSidebarOpen={false}
            disableFindReplaceShortcuts
            readOnly={fallbackText !== null || locked !== null}
            externalPlugins={plugins}
            onSelectionChange={(state) => refreshToolbar(state)}
            onEditorViewReady={onEditorViewReady}
          />
          {fallbackText !== null && <DocxTextFallback text={fallbackText} />}
          {end &&
            hasEnd &&
            createPortal(
              <DocxDocumentEnd
                end={end}
                scope={scope}
                onEndnoteMark={(note) => toEndnoteMark(note.id)}
                onCommentText={(c) => toCommentText(c.id)}
              />,
              endHost,
            )}
        </div>
      </div>
      <input
        ref={imageInput}
        type="file"
        accept="image/*"
        hidden
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          const view = viewRef.current;
          if (file && view) insertImageFromFile(view, file, { onInserted: () => refreshToolbar() });
        }}
      />
      {link && (
        <HyperlinkDialog
          isOpen
          onClose={() => setLink(null)}
          onSubmit={submitLink}
          onRemove={() => {
            setLink(null);
            withView((view) => removeHyperlink(view.state, view.dispatch));
          }}
          initialData={link.data}
          selectedText={link.text}
          isEditing={!!link.data}
        />
      )}
      {pageSetup && (
        <PageSetupDialog
          isOpen
          onClose={() => setPageSetup(null)}
          onApply={(changes) => applyPageSetup(changes as Record<string, unknown>)}
          currentProps={pageSetup.current as ComponentProps<typeof PageSetupDialog>["currentProps"]}
        />
      )}
    </div>
  );
}

/** The document's text, read-only, over pages the renderer left blank. */
function DocxTextFallback({ text }: { text: string }) {
  return (
    <section className="ql-docx-fallback" aria-label="DOCX text fallback">
      <h2 className="ql-docx-fallback-title">DOCX text fallback</h2>
      <p className="ql-docx-fallback-note">
        Quillet could read text from this DOCX, but the editable page renderer produced a blank page. Showing
        extracted text read-only so the document is not mistaken for empty.
      </p>
      <div className="ql-docx-fallback-text">{text}</div>
    </section>
  );
}
