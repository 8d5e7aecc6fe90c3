// One mounted viewer per open tab: only the active one is shown, the others stay mounted hidden so
// switching tabs keeps scroll position, undo history and viewer state. A tab's viewer first renders
// one paint after the tab first becomes active.

import {
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
  type RefObject,
  type UIEvent,
  type WheelEvent,
} from "react";
import { logEvent } from "../diagnostics";
import { isUntitledPath, type OpenDocument, type ViewMode } from "../hostBridge";
import type { SearchProvider } from "../viewers/shared/search";
import { focusDocument, releaseDocument } from "../viewers/shared/documentFocus";
import { letGoOfClosedDocument } from "../pageBytes";
import { lineEndingName, lineEndingsOf } from "../viewers/shared/lineEndings";
import { DocumentRouter, type HtmlRouterProps } from "./DocumentRouter";
import type { DocxSaver, ImageSaver } from "./documentSaver";
import { tabIdentity, type TabEditorText } from "./documentStore";
import type { RegisterPendingEdit } from "../viewers/contract";

/** Runs `callback` after two animation frames; answers the function that cancels whichever is pending. */
export function afterNextPaint(callback: () => void): () => void {
  let second = 0;
  const first = requestAnimationFrame(() => {
    second = requestAnimationFrame(callback);
  });
  return () => {
    cancelAnimationFrame(first);
    if (second) cancelAnimationFrame(second);
  };
}

/** The paths whose viewers have rendered: the active one joins after the next paint. */
export function useRenderedPaths(
  activePath: string | null,
  openDocs: readonly OpenDocument[],
): ReadonlySet<string> {
  const [all, setAll] = useState<ReadonlySet<string>>(() => new Set());
  // A closed tab's path leaves the set, so a tab opened again on it paints its frame first once more.
  const openKey = openDocs.map((d) => d.path).join("\n");
  const rendered = useMemo(() => {
    const open = new Set(openKey.split("\n"));
    return new Set([...all].filter((p) => open.has(p)));
  }, [all, openKey]);
  useEffect(() => {
    if (!activePath || rendered.has(activePath)) return;
    return afterNextPaint(() => {
      setAll(() => new Set(rendered).add(activePath));
      logEvent("pane:placeholder:paint", `path=${activePath}`);
    });
  }, [activePath, rendered]);
  return rendered;
}

const TEXT_FORMATS = new Set(["txt", "md", "mdx", "html"]);

/** Encodings a save never writes back: their text is saved as UTF-8, without a byte-order mark. */
const SAVED_AS_UTF8 = /^(utf-16(le|be)?|replacement)$/i;

/**
 * The notice above a text document read with replacement characters or in another encoding: one
 * that a save keeps ("encoding"), or one whose text a save writes as UTF-8 ("savedAsUtf8").
 */
export function encodingNotice(
  doc: OpenDocument,
): { kind: "lossy" | "encoding" | "savedAsUtf8"; encoding: string } | null {
  if (!TEXT_FORMATS.has(doc.format)) return null;
  if (doc.lossy) return { kind: "lossy", encoding: doc.encoding };
  if (doc.encoding && SAVED_AS_UTF8.test(doc.encoding))
    return { kind: "savedAsUtf8", encoding: doc.encoding };
  if (doc.encoding && doc.encoding !== "UTF-8") return { kind: "encoding", encoding: doc.encoding };
  return null;
}

/** What a save does with a detected encoding, said after "Detected {encoding} encoding.". */
export function encodingSaveSentence(kind: "encoding" | "savedAsUtf8"): string {
  return kind === "savedAsUtf8"
    ? "Quillet saves this file as UTF-8 (without a byte-order mark), so its bytes change on the first save."
    : "Quillet preserves it when you save (it switches to UTF-8 only if you add characters that encoding can’t represent).";
}

/** What saving does to a text document's line endings, when they are not plain line feeds. */
export function lineEndingNotice(format: string, content: string): string | null {
  if (!TEXT_FORMATS.has(format)) return null;
  const endings = lineEndingsOf(content);
  if (endings.mixed)
    return `This file mixes line endings; Quillet saves it with ${lineEndingName(endings.ending)}, the most common one in it.`;
  if (endings.ending === "\n") return null;
  return `Line endings: ${lineEndingName(endings.ending)}. Quillet keeps them when you save.`;
}

/** The notices above a text document: its encoding, its line endings. */
export function EncodingNotice({ doc }: { doc: OpenDocument }) {
  const notice = encodingNotice(doc);
  const endings = useMemo(() => lineEndingNotice(doc.format, doc.content), [doc.format, doc.content]);
  if (!notice && !endings) return null;
  if (!notice)
    return (
      <div className="ql-encoding-notice ql-line-ending-notice px-4 py-1.5 text-xs" role="note">
        {endings}
      </div>
    );
  return (
    <div className="ql-encoding-notice px-4 py-1.5 text-xs" role="note">
      {endings && <span className="ql-line-ending-notice">{endings} </span>}
      {notice.kind === "lossy" ? (
        `This file couldn’t be decoded cleanly even after detecting its encoding (${notice.encoding}); some bytes were shown as replacement characters. Keep a backup if the exact bytes matter.`
      ) : (
        <>
          Detected <mark className="ql-encoding-name">{notice.encoding}</mark> encoding.{" "}
          {encodingSaveSentence(notice.kind)}
        </>
      )}
    </div>
  );
}

export type DocumentStackProps = {
  mountedDocs: readonly OpenDocument[];
  activePath: string | null;
  renderedPaths: ReadonlySet<string>;
  views: ReadonlyMap<string, ViewMode>;
  contentScrollRef: RefObject<HTMLElement | null>;
  onContentScroll(): void;
  onDocumentWheel?(e: WheelEvent<HTMLElement>): void;
  subscribeEdits(path: string, cb: () => void): () => void;
  getEditSnapshot(path: string): string | undefined;
  registerPendingEdit?(flush: () => void, editorText?: () => TabEditorText | null): () => void;
  onTxtChange(path: string, base: string, text: string): void;
  onTxtEditPending?(path: string): void;
  onSave(doc: OpenDocument): void;
  onDocxSaveAs(doc: OpenDocument, bytes?: ArrayBuffer | Uint8Array): void;
  onDocxSave(path: string, bytes: ArrayBuffer | Uint8Array): void;
  onDocxChange(path: string): void;
  onImageChange(path: string): void;
  registerDocxSaver(path: string, saver: DocxSaver | null): void;
  registerImageSaver(path: string, saver: ImageSaver | null): void;
  setDocxMenu?(menu: unknown): void;
  setPdfPrint?(handler: unknown): void;
  openImageSibling(current: string, sibling: string): void;
  registerSearchProviderFor?(path: string): (provider: SearchProvider | null) => void;
  onPdfViewState(state: Record<string, unknown>): void;
  onTextSelection?(path: string, selection: { anchor: number; head: number }): void;
  findBarEl?: ReactNode;
  onChangeView(view: ViewMode): void;
  openFind?(replace: boolean): void;
  onOpenPath(path: string, options?: { background?: boolean }): void;
  trackMdxGrant(entry: string, path: string): void;
  htmlPropsFor?(doc: OpenDocument): HtmlRouterProps | undefined;
};

export function DocumentStack(props: DocumentStackProps) {
  return (
    <div className="relative h-full w-full overflow-hidden">
      {props.mountedDocs.map((doc) => (
        <TabSlot key={tabIdentity(doc)} doc={doc} stack={props} active={doc.path === props.activePath} />
      ))}
    </div>
  );
}

function TabSlot({ doc, stack, active }: { doc: OpenDocument; stack: DocumentStackProps; active: boolean }) {
  // The router keeps its first callbacks, so they read the tab's current document and wiring here.
  const latest = useRef({ doc, stack, active });
  useEffect(() => {
    latest.current = { doc, stack, active };
  });
  // The Word pane hands its menu over once, when it mounts, and the PDF viewer its print handler;
  // the workspace holds the active tab's.
  const docxMenu = useRef<unknown>(null);
  const pdfPrint = useRef<unknown>(null);
  useEffect(() => {
    // A pane registers before `latest` knows its tab is active (children's effects run first), and a
    // pane mounted earlier does not register again: either way, the tab that comes to the front hands
    // over its pane's menu and print handler here, so printing never reaches another tab's document.
    // A tab whose pane has not handed them over yet clears the last tab's, so a key pressed before
    // its viewer is ready cannot print or save the document that was in front before.
    if (!active) return;
    latest.current.stack.setDocxMenu?.(docxMenu.current);
    latest.current.stack.setPdfPrint?.(pdfPrint.current);
  }, [active]);
  const [wiring] = useState(() => ({
    onChange: (text: string) => {
      const { doc: d, stack: s } = latest.current;
      s.onTxtChange(d.path, d.content, text);
    },
    onEditPending: () => latest.current.stack.onTxtEditPending?.(latest.current.doc.path),
    // The editor's text is told to the workspace with the tab's path as it is then (a Save As moves
    // the tab).
    registerPendingEdit: ((flush, editorText) => {
      const register = latest.current.stack.registerPendingEdit;
      if (!register) return () => {};
      if (!editorText) return register(flush);
      return register(flush, () => {
        const text = editorText();
        return text ? { ...text, path: latest.current.doc.path } : null;
      });
    }) satisfies RegisterPendingEdit,
    onSave: () => latest.current.stack.onSave(latest.current.doc),
    onDocxSave: (bytes: ArrayBuffer | Uint8Array) => {
      const { doc: d, stack: s } = latest.current;
      if (isUntitledPath(d.path)) s.onDocxSaveAs(d, bytes);
      else s.onDocxSave(d.path, bytes);
    },
    onDocxChange: () => latest.current.stack.onDocxChange(latest.current.doc.path),
    onImageChange: () => latest.current.stack.onImageChange(latest.current.doc.path),
    registerDocxSave: (saver: DocxSaver | null) =>
      latest.current.stack.registerDocxSaver(latest.current.doc.path, saver),
    registerImageSave: (saver: ImageSaver | null) =>
      latest.current.stack.registerImageSaver(latest.current.doc.path, saver),
    onDocxToolbar: (menu: unknown) => {
      docxMenu.current = menu;
      if (latest.current.active) latest.current.stack.setDocxMenu?.(menu);
    },
    registerPdfPrint: (handler: unknown) => {
      pdfPrint.current = handler;
      if (latest.current.active) latest.current.stack.setPdfPrint?.(handler);
    },
    onPdfViewState: (state: Record<string, unknown>) => {
      if (latest.current.active) latest.current.stack.onPdfViewState(state);
    },
    onTextSelection: (selection: { anchor: number; head: number }) =>
      latest.current.stack.onTextSelection?.(latest.current.doc.path, selection),
    onOpenImageSibling: (current: string, sibling: string) =>
      latest.current.stack.openImageSibling(current, sibling),
    registerSearchProvider: (provider: SearchProvider | null) =>
      latest.current.stack.registerSearchProviderFor?.(latest.current.doc.path)(provider),
    onChangeView: (view: ViewMode) => latest.current.stack.onChangeView(view),
    onRequestFind: () => latest.current.stack.openFind?.(false),
    onOpenPath: (path: string, options?: { background?: boolean }) =>
      latest.current.stack.onOpenPath(path, options),
    onMdxImportGranted: (path: string) => latest.current.stack.trackMdxGrant(latest.current.doc.path, path),
  }));

  // The keyboard follows the tab in front: a tab that comes to the front takes the focus into its
  // document (once its viewer is ready); one that goes to the back is made inert and lets go of the
  // focus and the selection, so nothing typed can reach a document the user cannot see.
  const slotRef = useRef<HTMLDivElement | null>(null);
  // A closed tab's viewer is garbage the engine would otherwise keep while the page sits idle.
  useEffect(() => letGoOfClosedDocument, []);
  useLayoutEffect(() => {
    const el = active ? latest.current.stack.contentScrollRef.current : slotRef.current;
    if (!(el instanceof HTMLElement)) return;
    if (active) focusDocument(el);
    else releaseDocument(el);
  }, [active]);

  const rendered = stack.renderedPaths.has(doc.path);
  const text = stack.getEditSnapshot(doc.path) ?? doc.content;
  return (
    <div
      className="absolute inset-0 overflow-auto"
      style={active ? { zIndex: 1 } : { visibility: "hidden", zIndex: 0, pointerEvents: "none" }}
      aria-hidden={active ? undefined : true}
      inert={!active}
      id={active ? "ql-main-content" : undefined}
      tabIndex={active ? -1 : undefined}
      data-document-scroll={active ? "" : undefined}
      data-ql-tab={tabIdentity(doc)}
      data-ql-doc-path={doc.path}
      ref={active ? (stack.contentScrollRef as RefObject<HTMLDivElement | null>) : slotRef}
      // Captured: a viewer's own scroller (the source editor's) reports through the document area.
      onScrollCapture={active ? (_e: UIEvent<HTMLElement>) => stack.onContentScroll() : undefined}
      onWheelCapture={active ? stack.onDocumentWheel : undefined}
    >
      {rendered && (
        <div className="flex h-full min-h-0 flex-col">
          <EncodingNotice doc={doc} />
          <div className="min-h-0 flex-1">
            <DocumentRouter
              doc={doc}
              view={stack.views.get(doc.path) ?? "preview"}
              text={text}
              subscribeEdits={stack.subscribeEdits}
              getEditSnapshot={stack.getEditSnapshot}
              registerPendingEdit={stack.registerPendingEdit ? wiring.registerPendingEdit : undefined}
              active={active}
              pdfInitialView={doc.viewMeta}
              findBar={active ? stack.findBarEl : undefined}
              html={doc.format === "html" ? stack.htmlPropsFor?.(doc) : undefined}
              onDocxToolbar={wiring.onDocxToolbar}
              registerPdfPrint={wiring.registerPdfPrint}
              onPdfViewState={wiring.onPdfViewState}
              onTextSelection={wiring.onTextSelection}
              onChange={wiring.onChange}
              onEditPending={wiring.onEditPending}
              onSave={wiring.onSave}
              onDocxSave={wiring.onDocxSave}
              onDocxChange={wiring.onDocxChange}
              registerDocxSave={wiring.registerDocxSave}
              registerImageSave={wiring.registerImageSave}
              onImageChange={wiring.onImageChange}
              onOpenImageSibling={wiring.onOpenImageSibling}
              registerSearchProvider={wiring.registerSearchProvider}
              onChangeView={wiring.onChangeView}
              onRequestFind={wiring.onRequestFind}
              onOpenPath={wiring.onOpenPath}
              onMdxImportGranted={wiring.onMdxImportGranted}
            />
          </div>
        </div>
      )}
    </div>
  );
}
