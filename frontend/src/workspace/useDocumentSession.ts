// Binds the document session to the workspace: one session for the workspace's life, its state as
// rendered values, the autosave setting, drafts written when the page hides, and the host's events.

import { useEffect, useState, useSyncExternalStore } from "react";
import * as bridge from "../hostBridge";
import { HostEvent, StorageKey } from "../keysAndEvents";
import { logError, logEvent, logPerf } from "../diagnostics";
import { useSettings } from "../SettingsProvider";
import { removeStored, writeStored } from "../storage";
import { preloadViewer, viewersForFormat } from "./DocumentRouter";
import { launchAhead } from "./launchAhead";
import { createDocumentSession, type DocumentSession } from "./documentSession";
import type { DocumentStore } from "./documentStore";
import { createHtmlPages, type HtmlPageSet } from "./htmlPages";
import { drafts as pageDrafts, flushDraftsWhenHidden, type Drafts } from "./drafts";
import type { Library } from "./library";
import type { SessionState, ToastKind } from "./sessionCore";
import { untitledSessionText } from "./startup";
import { isWebPath } from "../urls";
import { LIVE_RECORD_INTERVAL_MS, buildLiveRecord } from "./liveRecovery";
import { printPdfFileOrPages, printPdfUrl } from "../viewers/shared/printPdf";
import type { ViewState } from "./viewState";

export type SessionView = SessionState & {
  /** The document whose "File changed on disk" question is shown (the first one asked). */
  conflict: string | null;
};

export type UseDocumentSessionArgs = {
  store: DocumentStore;
  viewState: ViewState;
  library: Library;
  toast?(message: string, kind?: ToastKind): void;
  drafts?: Drafts;
};

// A value the session reads when it acts, kept current by the workspace's renders.
function cell<T>(value: T) {
  return {
    get: () => value,
    set(next: T) {
      value = next;
    },
  };
}

function fallbackToast(message: string, kind: ToastKind = "info") {
  if (kind === "error") console.error("[ql]", message);
  else console.info("[ql]", message);
}

/** The session and the page sets of its HTML tabs, each calling into the other. */
function createSessionWithPages(
  args: UseDocumentSessionArgs,
  live: ReturnType<typeof cell<{ settings: ReturnType<typeof useSettings>["settings"]; toast: Toast }>>,
): { session: DocumentSession; pages: HtmlPageSet } {
  let pages: HtmlPageSet | null = null;
  const session = createDocumentSession({
    store: args.store,
    viewState: args.viewState,
    library: args.library,
    drafts: args.drafts ?? pageDrafts,
    settings: () => live.get().settings,
    toast: (m, k) => live.get().toast(m, k),
    log: { event: logEvent, error: logError, perf: logPerf },
    preload: (format) => viewersForFormat(format).forEach(preloadViewer),
    takeReadAhead: (path) => launchAhead.takeRead(path),
    printPdfUrl: (url, path) => printPdfFileOrPages(path, () => printPdfUrl(url)),
    html: {
      saveAll: (entry, options) => pages!.saveAll(entry, options),
      reloadSubpage: (path) => pages!.reloadSubpage(path),
    },
  });
  pages = createHtmlPages({
    store: args.store,
    docOf: (path) => args.store.openDocs().find((d) => d.path === path) ?? null,
    saveDoc: session.saveDoc,
    doClose: session.doClose,
    markSelfSaved: session.markSelfSaved,
    setError: session.setError,
    scheduleAutosave: session.scheduleAutosave,
    toast: (m, k) => live.get().toast(m, k),
    getConfirm: () => session.getState().htmlConfirm,
    setConfirm: session.setHtmlConfirm,
    getConflict: () => session.getState().htmlConflict,
    setConflict: session.setHtmlConflict,
  });
  return { session, pages };
}

type Toast = (message: string, kind?: ToastKind) => void;

export function useDocumentSession(args: UseDocumentSessionArgs): {
  session: DocumentSession;
  pages: HtmlPageSet;
  state: SessionView;
} {
  const { settings } = useSettings();
  const [live] = useState(() => cell({ settings, toast: args.toast ?? fallbackToast }));
  useEffect(() => live.set({ settings, toast: args.toast ?? fallbackToast }));
  const [{ session, pages }] = useState(() => createSessionWithPages(args, live));
  const state = useSyncExternalStore(session.subscribe, session.getState);

  const autoSave = settings.autoSave;
  useEffect(() => session.onAutoSaveSetting(autoSave), [autoSave, session]);
  const { store } = args;
  useEffect(
    () => flushDraftsWhenHidden(args.drafts ?? pageDrafts, store.flushPendingEdits),
    [args.drafts, store],
  );
  useEffect(() => () => session.dispose(), [session]);

  return { session, pages, state: { ...state, conflict: state.conflicts[0] ?? null } };
}

// ---- The session around a run of the program ---------------------------------------------------------

/** The tab session the host keeps: every file tab (not untitled, not web) in order, the active one marked. */
export function sessionTabs(
  openDocs: readonly bridge.OpenDocument[],
  activePath: string | null,
): bridge.SessionTab[] {
  return openDocs
    .filter((d) => !bridge.isUntitledPath(d.path) && !isWebPath(d.path))
    .map((d) => [d.path, d.path === activePath] as bridge.SessionTab);
}

/**
 * What the session does while the workspace runs: reloads files that change on disk, keeps the open
 * untitled documents and the tab session for the next start once start-up has restored them
 * (`hydrated`), and holds a window close that would lose unsaved work.
 */
export function useDocumentEvents(
  session: DocumentSession,
  openDocs: readonly bridge.OpenDocument[],
  activePath: string | null,
  hydrated: boolean,
) {
  const { settings } = useSettings();
  useEffect(
    () => bridge.listenHostEvent(HostEvent.fileChanged, (path) => void session.reload(path)),
    [session],
  );
  // An installer about to replace the program asks for the unsaved work; a later launch that finds a
  // snapshot asks for it to be laid back.
  useEffect(() => {
    const stopPrepare = bridge.listenHostEvent(
      HostEvent.prepareSetup,
      () => void session.prepareSetupRecovery(),
    );
    const stopRestore = bridge.listenHostEvent(HostEvent.restoreSetup, () => {
      void session.restoreSetupRecovery().then((path) => {
        if (path) session.activate(path);
      });
    });
    return () => {
      stopPrepare();
      stopRestore();
    };
  }, [session]);

  const untitledText = untitledSessionText(openDocs);
  const tabsKey = JSON.stringify(sessionTabs(openDocs, activePath));
  const restore = settings.restoreSession;
  useEffect(() => {
    if (!hydrated) return;
    writeStored(StorageKey.sessionOpen, untitledText);
    if (activePath && bridge.isUntitledPath(activePath)) writeStored(StorageKey.sessionActive, activePath);
    else removeStored(StorageKey.sessionActive);
    const done = restore ? bridge.saveSession(JSON.parse(tabsKey)) : bridge.clearSession();
    done.catch(() => {});
  }, [hydrated, untitledText, activePath, tabsKey, restore]);

  useEffect(() => {
    if (!bridge.isDesktopHost()) return;
    void bridge.setCloseInterception(true);
    const stop = bridge.onCloseRequested(() => session.onWindowCloseRequest());
    // The session is ending (logout, shutdown): drafts and view state are kept, nothing is asked.
    const stopQuit = bridge.onQuitNow(() => session.quitNow());
    return () => {
      stop();
      stopQuit();
      void bridge.setCloseInterception(false);
    };
  }, [session]);
}

/**
 * Keeps the live record of the workspace in the browser view's storage, once start-up has put the
 * workspace back (`hydrated`), so that a page the host has to stop or that crashes comes back as it
 * was (see liveRecovery.ts). It is looked at once a second and written only when it changed.
 */
export function useLiveRecord(
  store: DocumentStore,
  session: DocumentSession,
  viewState: ViewState,
  hydrated: boolean,
  drafts: Drafts = pageDrafts,
) {
  useEffect(() => {
    if (!hydrated) return;
    let last = "";
    const write = () => {
      store.flushPendingEdits();
      // The drafts first: a draft is never behind the record, whichever of the two a next start finds.
      drafts.flushAllDrafts();
      const text = JSON.stringify(
        buildLiveRecord({
          openDocs: store.openDocs(),
          activePath: store.activePath(),
          isDirty: session.isDirty,
          editOf: (path) => store.edits.get(path),
          pagesOf: (entry) => store.htmlPages().get(entry),
          viewOf: (path) => viewState.viewOf(path),
        }),
      );
      if (text !== last && writeStored(StorageKey.liveWorkspace, text)) last = text;
    };
    write();
    const timer = setInterval(write, LIVE_RECORD_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [store, session, viewState, hydrated, drafts]);
}

/** The page's title names the document in front, which is how the host names a page that stops answering. */
export function usePageTitle(name: string | null) {
  useEffect(() => {
    if (typeof document === "undefined") return;
    document.title = name ? `${name} — Quillet` : "Quillet";
  }, [name]);
}
