// Everything the workspace needs for documents in one place: the store, view state, library and
// session it creates once, and the document area (the stack of tab viewers and the session's dialogs)
// it places in its main column.

import { useCallback, useState, type ReactNode } from "react";
import type { OpenDocument, ViewMode } from "../hostBridge";
import type { SearchProvider } from "../viewers/shared/search";
import type { HtmlRouterProps } from "./DocumentRouter";
import { DocumentStack, useRenderedPaths } from "./DocumentStack";
import type { ToastKind } from "./sessionCore";
import { useDocumentStore, type HtmlPageBuffer } from "./documentStore";
import { useLibrary } from "./library";
import { SessionDialogs } from "./SessionDialogs";
import { useDocumentEvents, useDocumentSession } from "./useDocumentSession";
import { useViewState } from "./viewState";

export function useDocuments(options: { toast?(message: string, kind?: ToastKind): void } = {}) {
  const { store, snapshot } = useDocumentStore();
  const view = useViewState(snapshot.activePath, snapshot.openDocs);
  const library = useLibrary();
  const { session, state } = useDocumentSession({
    store,
    viewState: view.viewState,
    library: library.library,
    toast: options.toast,
  });
  const [hydrated, setHydrated] = useState(false);
  const markHydrated = useCallback(() => setHydrated(true), []);
  useDocumentEvents(session, snapshot.openDocs, snapshot.activePath, hydrated);
  const activeDoc = snapshot.openDocs.find((d) => d.path === snapshot.activePath) ?? null;
  return { store, snapshot, view, library, session, state, activeDoc, hydrated, markHydrated };
}

export type Documents = ReturnType<typeof useDocuments>;

const NO_PAGES: ReadonlyMap<string, HtmlPageBuffer> = new Map<string, HtmlPageBuffer>();
const NO_DIRTY: readonly string[] = [];

/**
 * The page-set record of an HTML document whose linked pages are not buffered: the entry alone, its
 * reload going to the session. One record for all, so the viewer does not re-render for it.
 */
function entryOnlyHtmlProps(reload: (path: string, options?: { force?: boolean }) => void): HtmlRouterProps {
  return {
    pageBuffers: NO_PAGES,
    applyNonce: 0,
    dirtyPagePaths: NO_DIRTY,
    onEnsurePage: () => {},
    onPageChange: () => {},
    onSetActivePage: () => {},
    onSavePage: async () => false,
    onDiscardPage: () => {},
    onReloadFromDisk: reload,
    initialPreviewScrollY: 0,
    onPreviewScroll: () => {},
  };
}

/** The document area: every tab's viewer (only the active one shown) and the session's dialogs. */
export function DocumentArea({
  docs,
  findBar,
  registerSearchProviderFor,
  openFind,
  htmlPropsFor,
  setDocxMenu,
  setPdfPrint,
}: {
  docs: Documents;
  findBar?: ReactNode;
  registerSearchProviderFor?(path: string): (provider: SearchProvider | null) => void;
  openFind?(replace: boolean): void;
  htmlPropsFor?(doc: OpenDocument): HtmlRouterProps | undefined;
  /** The active Word pane's menu, and the active PDF viewer's print handler, as they register. */
  setDocxMenu?(menu: unknown): void;
  setPdfPrint?(handler: unknown): void;
}) {
  const { store, snapshot, view, session, state } = docs;
  const [entryOnly] = useState(() => entryOnlyHtmlProps((path, o) => void session.reload(path, o)));
  const renderedPaths = useRenderedPaths(snapshot.activePath, snapshot.openDocs);
  const onSave = useCallback((doc: OpenDocument) => void session.onSave(doc), [session]);
  return (
    <>
      <DocumentStack
        mountedDocs={snapshot.openDocs}
        activePath={snapshot.activePath}
        renderedPaths={renderedPaths}
        views={view.views}
        contentScrollRef={view.contentScrollRef}
        onContentScroll={view.onContentScroll}
        subscribeEdits={store.subscribeEdits}
        getEditSnapshot={store.getEditSnapshot}
        onTxtChange={session.onTxtChange}
        onSave={onSave}
        onDocxSaveAs={(doc, bytes) => void session.onDocxSaveAs(doc, bytes)}
        onDocxSave={(path, bytes) => void session.onDocxSave(path, bytes)}
        onDocxChange={session.onDocxChange}
        onImageChange={session.onImageChange}
        registerDocxSaver={session.registerDocxSaver}
        registerImageSaver={session.registerImageSaver}
        openImageSibling={(current, sibling) => void session.openImageSibling(current, sibling)}
        registerSearchProviderFor={registerSearchProviderFor}
        onPdfViewState={view.onPdfViewState}
        findBarEl={findBar}
        onChangeView={(v: ViewMode) => view.onChangeView(v)}
        openFind={openFind}
        onOpenPath={(path, o) => void session.open(path, o)}
        trackMdxGrant={store.trackMdxGrant}
        htmlPropsFor={htmlPropsFor ?? (() => entryOnly)}
        setDocxMenu={setDocxMenu}
        setPdfPrint={setPdfPrint}
      />
      <SessionDialogs session={session} state={state} openDocs={snapshot.openDocs} />
    </>
  );
}

/**
 * The documents as the workspace shell drives them: the open tabs and their edits, and the operations
 * its chrome, keys and start-up call.
 */
export function workspaceSessionOf(docs: Documents) {
  const { store, snapshot, view, library, session, state, markHydrated } = docs;
  return {
    openDocs: snapshot.openDocs,
    activePath: snapshot.activePath,
    views: Object.fromEntries(view.views) as Readonly<Record<string, ViewMode>>,
    recents: library.recents,
    error: state.error,
    setError: session.setError,
    openingPath: state.openingPath,
    restoringSession: state.restoringSession,
    subscribeEdits: store.subscribeEdits,
    getEditSnapshot: store.getEditSnapshot,
    isDirty: session.isDirty,
    titleFor: session.titleFor,
    activate: session.activate,
    setOpenDocs: (update: (docs: readonly OpenDocument[]) => readonly OpenDocument[]) =>
      store.setOpenDocs(update),
    open: session.open,
    openLiveUrl: session.openLiveUrl,
    openRecent: session.openRecent,
    onOpenDialog: session.onOpenDialog,
    newDocument: session.newDocument,
    duplicateAsDraft: session.duplicateAsDraft,
    onSave: session.onSave,
    onSaveAs: session.onSaveAs,
    // Without buffered linked pages the page set is its entry: saving it saves the tab.
    onHtmlSaveShortcut: (doc: OpenDocument) => void session.onSave(doc),
    requestClose: session.requestClose,
    closeAll: session.closeAll,
    reopenLastClosed: () => void session.reopenLastClosed(),
    reload: (path: string, options?: { force?: boolean }) => void session.reload(path, options),
    onPrint: session.onPrint,
    onChangeView: view.onChangeView,
    startup: {
      refreshLibrary: () => library.library.refreshLibrary(),
      restoreUntitled: session.restoreUntitled,
      // A setup-recovery snapshot is left in place for the build that restores it.
      restoreSetupRecovery: async (): Promise<string | null> => null,
      setRestoringSession: session.setRestoringSession,
      markHydrated,
    },
  };
}
