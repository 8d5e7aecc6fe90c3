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
import { useDocumentEvents, useDocumentSession, useLiveRecord, usePageTitle } from "./useDocumentSession";
import { useViewState } from "./viewState";

export function useDocuments(options: { toast?(message: string, kind?: ToastKind): void } = {}) {
  const { store, snapshot } = useDocumentStore();
  const view = useViewState(snapshot.activePath, snapshot.openDocs, store.flushPendingEdits);
  const library = useLibrary();
  const { session, pages, state } = useDocumentSession({
    store,
    viewState: view.viewState,
    library: library.library,
    toast: options.toast,
  });
  const [hydrated, setHydrated] = useState(false);
  const markHydrated = useCallback(() => setHydrated(true), []);
  useDocumentEvents(session, snapshot.openDocs, snapshot.activePath, hydrated);
  useLiveRecord(store, session, view.viewState, hydrated);
  const activeDoc = snapshot.openDocs.find((d) => d.path === snapshot.activePath) ?? null;
  usePageTitle(activeDoc?.displayName ?? null);
  return { store, snapshot, view, library, session, pages, state, activeDoc, hydrated, markHydrated };
}

export type Documents = ReturnType<typeof useDocuments>;

const NO_PAGES: ReadonlyMap<string, HtmlPageBuffer> = new Map<string, HtmlPageBuffer>();

/**
 * The page-set record the router hands an HTML tab's viewer. One record per entry, made again only
 * when its buffers, apply counter or dirty pages change, so the viewer does not re-render otherwise.
 */
function useHtmlProps(docs: Documents): (doc: OpenDocument) => HtmlRouterProps {
  const { session, pages, snapshot } = docs;
  const [cache] = useState(() => new Map<string, { key: unknown[]; props: HtmlRouterProps }>());
  // The preview scroll last reported per entry (for this run only), for a viewer that mounts again.
  const [scrolls] = useState(() => new Map<string, number>());
  return (doc) => {
    const entry = doc.path;
    const buffers = snapshot.htmlPages.get(entry) ?? NO_PAGES;
    const nonce = snapshot.htmlApplyNonce.get(entry) ?? 0;
    const dirty = pages.dirtyPages(entry).map((p) => p.path);
    const key = [buffers, nonce, ...dirty];
    const hit = cache.get(entry);
    if (hit && hit.key.length === key.length && hit.key.every((k, i) => k === key[i])) return hit.props;
    const props: HtmlRouterProps = {
      pageBuffers: buffers,
      applyNonce: nonce,
      dirtyPagePaths: dirty,
      onEnsurePage: (e, page) => void pages.ensurePage(e, page),
      onPageChange: pages.setPageEdited,
      onSetActivePage: pages.setActive,
      onSavePage: (e, page) => pages.savePage(e, page),
      onSaveShortcut: (e) => pages.onSaveShortcut(e),
      onDiscardPage: pages.discardPage,
      onReloadFromDisk: (path, o) => void session.reload(path, o),
      initialPreviewScrollY: scrolls.get(entry) ?? 0,
      onPreviewScroll: (y) => void scrolls.set(entry, y),
    };
    cache.set(entry, { key, props });
    return props;
  };
}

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
  const { store, snapshot, view, session, pages, state } = docs;
  const pageSetProps = useHtmlProps(docs);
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
        registerPendingEdit={store.registerPendingEdit}
        onTxtChange={session.onTxtChange}
        onTxtEditPending={session.onTxtEditPending}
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
        onTextSelection={view.onTextSelection}
        findBarEl={findBar}
        onChangeView={(v: ViewMode) => view.onChangeView(v)}
        openFind={openFind}
        onOpenPath={(path, o) => void session.open(path, o)}
        trackMdxGrant={store.trackMdxGrant}
        htmlPropsFor={htmlPropsFor ?? pageSetProps}
        setDocxMenu={setDocxMenu}
        setPdfPrint={setPdfPrint}
      />
      <SessionDialogs session={session} state={state} openDocs={snapshot.openDocs} pages={pages} />
    </>
  );
}

/**
 * The documents as the workspace shell drives them: the open tabs and their edits, and the operations
 * its chrome, keys and start-up call.
 */
export function workspaceSessionOf(docs: Documents) {
  const { store, snapshot, view, library, session, pages, state, markHydrated } = docs;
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
    onHtmlSaveShortcut: (doc: OpenDocument) => pages.onSaveShortcut(doc.path),
    requestClose: session.requestClose,
    closeAll: session.closeAll,
    reopenLastClosed: () => void session.reopenLastClosed(),
    reload: (path: string, options?: { force?: boolean }) => void session.reload(path, options),
    onPrint: session.onPrint,
    onChangeView: view.onChangeView,
    startup: {
      refreshLibrary: () => library.library.refreshLibrary(),
      restoreUntitled: session.restoreUntitled,
      restoreSetupRecovery: session.restoreSetupRecovery,
      setRestoringSession: session.setRestoringSession,
      markHydrated,
    },
  };
}
