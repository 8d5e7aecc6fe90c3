// Everything the workspace needs for documents in one place: the store, view state, library and
// session it creates once, and the document area (the stack of tab viewers and the session's dialogs)
// it places in its main column.

import { useCallback, useState, type ReactNode } from "react";
import type { OpenDocument, ViewMode } from "../hostBridge";
import type { SearchProvider } from "../viewers/search";
import { DocumentStack, useRenderedPaths } from "./DocumentStack";
import type { ToastKind } from "./documentSession";
import { useDocumentStore } from "./documentStore";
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

/** The document area: every tab's viewer (only the active one shown) and the session's dialogs. */
export function DocumentArea({
  docs,
  findBar,
  registerSearchProviderFor,
  openFind,
}: {
  docs: Documents;
  findBar?: ReactNode;
  registerSearchProviderFor?(path: string): (provider: SearchProvider | null) => void;
  openFind?(replace: boolean): void;
}) {
  const { store, snapshot, view, session, state } = docs;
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
      />
      <SessionDialogs session={session} state={state} openDocs={snapshot.openDocs} />
    </>
  );
}
