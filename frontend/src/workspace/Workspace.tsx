import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { copyToClipboard } from "../chrome/clipboard";
import { fileNameOf } from "../chrome/docPaths";
import { shortcutLabel } from "../chrome/platform";
import { TitleBar } from "../chrome/TitleBar";
import { Toaster } from "../chrome/Toaster";
import { showToast } from "../chrome/toasts";
import { WindowResizeEdges } from "../chrome/WindowResizeEdges";
import { logError } from "../diagnostics";
import { openLinkedDocument, readClipboardContent, type OpenDocument } from "../hostBridge";
import { PageEvent, firePageEvent, listenPageEvent } from "../keysAndEvents";
import { isUntitledPath } from "../paths";
import { useSettings } from "../SettingsProvider";
import { openFromClipboard as openClipboard } from "./clipboardOpen";
import type { RecentItem } from "./library";
import { TEXT, errorMessage } from "./sessionCore";
import { nextAnimationFrame } from "./printRequest";
import { capabilitiesFor, isTextFormat } from "./formatCapabilities";
import { bufferedPagePaths, watchKeyFor } from "./hostSync";
import { cycledTabIndex, jumpTabIndex } from "./keyCommands";
import { reorderTabs } from "./tabs";
import { useHostSync } from "./useHostSync";
import { useKeyboardCommands } from "./useKeyboardCommands";
import { DocumentArea, useDocuments } from "./useDocuments";
import { WelcomeScreen } from "./WelcomeScreen";
import {
  WorkspaceContext,
  type DialogFlags,
  type DialogName,
  type PdfPrintHandler,
  type WorkspaceContextValue,
} from "./WorkspaceContext";
import { Sidebar } from "./sidebar/Sidebar";
import { shownTabOrder } from "./sidebar/sidebarLogic";
import { DocumentToolbar, ViewModeControls } from "./toolbars/DocumentToolbar";
import { StatusBar } from "./toolbars/StatusBar";
import type { DocxMenu } from "../viewers/docx/DocxPane";
import { useFind } from "./useFind";
import { useDropOverlay, useStartup, useWheelZoom } from "./workspaceHooks";
import { DocumentContextMenu } from "./DocumentContextMenu";
import { copyRenderedMarkdown, exportMarkdown } from "./markdownShare";
import { paletteItems } from "./palette";
import { CommandPalette, OpenUrlDialog, ShortcutsHelp } from "./WorkspaceDialogs";
import { SettingsDialog } from "./SettingsDialog";
import { pathFromPasteText, rememberRecentUrl } from "../urls";

const NO_DIALOGS: DialogFlags = { settings: false, palette: false, shortcuts: false, openUrl: false };

/** The title bar's text for the active document. */
export function windowTitleFor(doc: OpenDocument | null, titleFor: (doc: OpenDocument) => string): string {
  if (!doc) return "Quillet";
  if (doc.format === "web" || isUntitledPath(doc.path)) return titleFor(doc);
  return fileNameOf(doc.path);
}

/** The main window's whole interface: chrome, document area, keys and start-up. */
export function Workspace() {
  const { settings, update } = useSettings();
  const docs = useDocuments({ toast: showToast });
  const { session, snapshot, store, state, library } = docs;
  const { openDocs, activePath } = snapshot;
  const views = docs.view.views;
  const titleFor = session.titleFor;

  const [distractionFree, setDistractionFree] = useState(false);
  const [dialogs, setDialogs] = useState<DialogFlags>(NO_DIALOGS);
  // The sidebar decides and reports this from the stored choice and the revealed window's width.
  const [sidebarCollapsed, setSidebarCollapsed] = useState(false);
  const [docxMenu, setDocxMenu] = useState<DocxMenu | null>(null);
  const [pdfPrint, setPdfPrint] = useState<PdfPrintHandler | null>(null);
  const autoUpdateCheckRan = useRef(false);
  const plane = useRef<HTMLElement | null>(null);

  const active = useMemo(() => openDocs.find((d) => d.path === activePath) ?? null, [openDocs, activePath]);
  const activeView = active ? (views.get(active.path) ?? "preview") : "preview";
  const find = useFind(activePath, active, activeView, openDocs, session.activate);
  const title = windowTitleFor(active, titleFor);
  const barTitleFor = useCallback((doc: OpenDocument) => windowTitleFor(doc, titleFor), [titleFor]);

  const started = useStartup(docs, settings.restoreSession);
  useHostSync({
    watchKey: watchKeyFor(openDocs, bufferedPagePaths(snapshot.htmlPages)),
    autoCheckUpdates: settings.autoCheckUpdates,
    autoUpdateCheckRanRef: autoUpdateCheckRan,
    openLiveUrl: session.openLiveUrl,
  });
  const dropActive = useDropOverlay();
  const zoomBadge = useWheelZoom(plane, active, activeView, settings, update);

  const setDialog = useCallback((name: DialogName, open: boolean) => {
    setDialogs((d) => (d[name] === open ? d : { ...d, [name]: open }));
  }, []);

  const distractionFreeRef = useRef(distractionFree);
  useEffect(() => {
    distractionFreeRef.current = distractionFree;
  }, [distractionFree]);
  const toggleDistractionFree = useCallback(() => {
    const on = !distractionFreeRef.current;
    distractionFreeRef.current = on;
    setDistractionFree(on);
    if (on)
      showToast(
        `Distraction-free — press ${shortcutLabel("Esc")} or ${shortcutLabel("Ctrl+Shift+F")} to exit`,
        "info",
      );
  }, []);

  // Escape leaves distraction-free reading, unless a dialog is taking it.
  const anyDialog = dialogs.settings || dialogs.palette || dialogs.shortcuts || dialogs.openUrl;
  useEffect(() => {
    if (!distractionFree || anyDialog) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setDistractionFree(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [distractionFree, anyDialog]);

  // A Word document prints through its pane's own menu; pressed before the pane is up, the print
  // waits for it (and gives up with a word if it never comes), rather than printing another tab.
  const [front] = useState(() => {
    let menu: DocxMenu | null = null;
    let path: string | null = null;
    return {
      set(m: DocxMenu | null, p: string | null) {
        menu = m;
        path = p;
      },
      menu: () => menu,
      path: () => path,
    };
  });
  useLayoutEffect(() => front.set(docxMenu, activePath));
  const print = useCallback(
    (doc: OpenDocument) => {
      if (doc.format === "docx") {
        void (async () => {
          for (let i = 0; i < 600 && front.path() === doc.path; i++) {
            const menu = front.menu();
            if (menu) return menu.print();
            await nextAnimationFrame();
          }
          if (front.path() === doc.path)
            showToast(TEXT.printNotReady(doc.displayName || "This document"), "error");
        })();
        return;
      }
      if (doc.format === "pdf" && pdfPrint) {
        void pdfPrint().then(
          (opened) => {
            if (opened) return;
            logError("print:failed", "pdf");
            showToast("Couldn't open print dialog", "error");
          },
          (err: unknown) => {
            logError("print:failed", `pdf: ${errorMessage(err)}`);
            showToast("Couldn't open print dialog", "error");
          },
        );
        return;
      }
      void session.onPrint(doc);
    },
    [pdfPrint, session, front],
  );

  const openFromClipboard = useCallback(() => {
    void openClipboard({
      readClipboard: readClipboardContent,
      open: (path) => session.open(path),
      openLinked: (path) => openLinkedDocument(path, null),
      openLiveUrl: (url) => session.openLiveUrl(url),
      duplicateAsDraft: (text, toast) => session.duplicateAsDraft(text, toast),
      setError: (message) => session.setError(message),
      refuseUnnamable: (shown) => session.refuseUnnamable(shown),
    });
  }, [session]);

  const onReorderTabs = useCallback(
    (from: string, to: string, position: "before" | "after" = "before") =>
      store.setOpenDocs((tabs) => reorderTabs(tabs, from, to, position)),
    [store],
  );

  const copyDocumentContents = useCallback(() => {
    if (!active || !isTextFormat(active.format)) return;
    void copyToClipboard(store.getEditSnapshot(active.path) ?? active.content, "Document contents copied");
  }, [active, store]);

  const currentText = useCallback(
    (doc: OpenDocument) => store.getEditSnapshot(doc.path) ?? doc.content,
    [store],
  );

  // A path typed into the open-URL dialog opens as a linked file; anything else is a web address.
  const openTypedUrl = useCallback(
    (text: string) => {
      setDialog("openUrl", false);
      const path = pathFromPasteText(text);
      if (path) {
        void openLinkedDocument(path, null).then(
          (granted) => session.open(granted ?? path),
          (err: unknown) => session.setError(errorMessage(err)),
        );
        return;
      }
      rememberRecentUrl(text);
      session.openLiveUrl(text);
    },
    [session, setDialog],
  );

  const palette = dialogs.palette
    ? paletteItems(
        {
          tabs: openDocs,
          titleFor,
          recents: library.recents,
          active,
          settings,
          shortcut: shortcutLabel,
        },
        {
          activate: session.activate,
          openRecent: (entry) => void session.openRecent(entry),
          newDocument: () => session.newDocument("txt"),
          openDialog: () => void session.onOpenDialog(),
          openUrlDialog: () => setDialog("openUrl", true),
          reopenClosed: () => void session.reopenLastClosed(),
          openSettings: () => setDialog("settings", true),
          openShortcuts: () => setDialog("shortcuts", true),
          update,
          copyContents: copyDocumentContents,
          copyRendered: () => active && void copyRenderedMarkdown(currentText(active)),
          duplicateAsDraft: () => active && session.duplicateAsDraft(currentText(active)),
          exportHtml: () => active && void exportMarkdown(active.path, currentText(active), "html"),
          exportText: () => active && void exportMarkdown(active.path, currentText(active), "txt"),
          save: (doc) => void session.onSave(doc),
          saveAs: (doc) => void session.onSaveAs(doc),
          print,
          docxSave: docxMenu?.save,
          docxPrint: docxMenu?.print,
          setView: (v) => docs.view.onChangeView(v),
        },
      )
    : [];

  const openDocsRef = useRef(openDocs);
  useEffect(() => {
    openDocsRef.current = openDocs;
  }, [openDocs]);
  const libraryStore = library.library;
  // One stable record, so that the sidebar's rows render again only for their own documents.
  const sidebarActions = useMemo(
    () => ({
      onActivate: (path: string) => session.activate(path),
      onClose: (path: string) => session.requestClose(path),
      onCloseAll: () => session.closeAll(),
      onTogglePin: (path: string) => void libraryStore.onTogglePin(path, openDocsRef.current),
      onNew: (format: "txt" | "md" | "docx") => session.newDocument(format),
      onOpenDialog: () => void session.onOpenDialog(),
      onOpenUrl: () => setDialog("openUrl", true),
      onOpenRecent: (entry: RecentItem) => void session.openRecent(entry),
      onClearRecents: () => void libraryStore.onClearRecents(),
      onOpenSettings: () => setDialog("settings", true),
    }),
    [session, libraryStore, setDialog],
  );
  const onSave = useCallback((doc: OpenDocument) => void session.onSave(doc), [session]);
  const onSaveAs = useCallback((doc: OpenDocument) => void session.onSaveAs(doc), [session]);
  const onEditImageExternal = useCallback(
    (doc: OpenDocument) => void session.onEditImageExternal(doc),
    [session],
  );
  const toggleAutoSave = useCallback(
    () => update({ autoSave: !settings.autoSave }),
    [update, settings.autoSave],
  );
  const activeDocxMenu = active?.format === "docx" ? docxMenu : null;
  const { docxDirty, imageDirty, htmlPages } = snapshot;
  const dirtyState = useMemo(() => [docxDirty, imageDirty, htmlPages], [docxDirty, imageDirty, htmlPages]);

  useKeyboardCommands({
    active,
    activeEditable: active ? capabilitiesFor(active.format).canEdit : false,
    searchProvider: find.searchProvider,
    canReplace: find.canReplace,
    canOpenFind: find.canOpenFind,
    docxMenu,
    findOpen: find.findOpen,
    paletteOpen: dialogs.palette,
    newDocument: () => session.newDocument("txt"),
    onOpenDialog: () => void session.onOpenDialog(),
    onPrint: print,
    onSave: (doc) => void session.onSave(doc),
    onSaveAs: (doc) => void session.onSaveAs(doc),
    requestClose: (path) => session.requestClose(path),
    togglePalette: () => setDialog("palette", !dialogs.palette),
    openFind: (replace) => find.openFind(replace),
    onHtmlSaveShortcut: (doc) => docs.pages.onSaveShortcut(doc.path),
    reloadActiveFromDisk: (doc) => session.reload(doc.path),
    openFromClipboard,
    // The keys step through the tabs in the order the sidebar shows them, pinned first.
    cycleTab: (step) => {
      const shown = shownTabOrder(openDocs, library.pinnedPaths);
      const i = cycledTabIndex(
        shown.findIndex((d) => d.path === activePath),
        step,
        shown.length,
      );
      if (i !== null) session.activate(shown[i].path);
    },
    jumpToTab: (index) => {
      const shown = shownTabOrder(openDocs, library.pinnedPaths);
      const i = jumpTabIndex(index, shown.length);
      if (i !== null) session.activate(shown[i].path);
    },
    reopenClosed: () => void session.reopenLastClosed(),
    resetZoom: () => update({ fontSizePx: 16, sourceFontSizePx: 12 }),
    toggleWordWrap: () => update({ wordWrap: !settings.wordWrap }),
    toggleSidebar: () => firePageEvent(PageEvent.toggleSidebar),
    showHelp: () => setDialog("shortcuts", true),
    toggleDistractionFree,
  });

  // Viewers whose find runs inside their own frame ask for the find bar with this event.
  const { canOpenFind, openFind } = find;
  useEffect(
    () =>
      listenPageEvent(PageEvent.openFind, () => {
        if (canOpenFind) openFind(false);
      }),
    [canOpenFind, openFind],
  );

  const context = useMemo<WorkspaceContextValue>(
    () => ({
      docs,
      active,
      activeView,
      sidebarCollapsed,
      setSidebarCollapsed,
      distractionFree,
      toggleDistractionFree,
      dialogs,
      setDialog,
      openFromClipboard,
      print,
      setPdfPrint: (handler) => setPdfPrint(() => handler),
      onReorderTabs,
      copyDocumentContents,
    }),
    [
      docs,
      active,
      activeView,
      sidebarCollapsed,
      distractionFree,
      toggleDistractionFree,
      dialogs,
      setDialog,
      openFromClipboard,
      print,
      onReorderTabs,
      copyDocumentContents,
    ],
  );

  const restoringShown = state.restoringSession && openDocs.length > 0 && !active;
  const welcomeShown = !active && !restoringShown;
  const opening = state.openingPath;

  return (
    <WorkspaceContext.Provider value={context}>
      <div
        data-ql-app=""
        // Marks the end of start-up, for whoever drives the window from outside.
        data-ql-started={started ? "" : undefined}
        // The window's frame and the content plane clip what would spill out of them and are never
        // scrolled: a viewer bringing its caret or a match into view scrolls every box around it that
        // a script can scroll, and a frame scrolled so would leave the title bar out of the window.
        className="relative flex h-full w-full overflow-clip bg-ink text-paper"
      >
        {dropActive && (
          <div
            className="pointer-events-none fixed inset-0 z-[80] flex items-center justify-center bg-ink/70"
            data-ql-drop-overlay=""
          >
            <div className="rounded-xl border-2 border-dashed border-copper bg-panel px-8 py-6 text-lg font-medium text-copper-hi">
              Drop to open
            </div>
          </div>
        )}
        <a href="#ql-main-content" className="ql-skip-link">
          Skip to content
        </a>
        {!distractionFree && (
          <Sidebar
            openDocs={openDocs}
            activePath={activePath}
            pinnedPaths={library.pinnedPaths}
            recents={library.recents}
            titleFor={titleFor}
            isDirty={session.isDirty}
            dirtyState={dirtyState}
            subscribeEdits={store.subscribeEdits}
            getEditSnapshot={store.getEditSnapshot}
            {...sidebarActions}
            onReorderTabs={onReorderTabs}
            onCollapsedChange={setSidebarCollapsed}
            onOpenClipboard={openFromClipboard}
            onSearchAll={find.openFindAll}
          />
        )}
        <div className="flex min-w-0 flex-1 flex-col">
          {!distractionFree && (
            <TitleBar
              doc={active}
              title={title}
              sidebarCollapsed={sidebarCollapsed}
              menuSlot={
                active && (
                  <DocumentToolbar
                    doc={active}
                    view={activeView}
                    onSave={onSave}
                    onSaveAs={onSaveAs}
                    onPrint={print}
                    onChangeView={docs.view.onChangeView}
                    docxMenu={activeDocxMenu}
                  />
                )
              }
              modeSlot={
                active && (
                  <ViewModeControls doc={active} view={activeView} onChangeView={docs.view.onChangeView} />
                )
              }
              compute={barTitleFor}
              subscribeEdits={store.subscribeEdits}
              getEditSnapshot={store.getEditSnapshot}
            />
          )}
          <main ref={plane} data-ql-content-plane="" className="relative min-h-0 flex-1 overflow-clip bg-ink">
            {zoomBadge && (
              <div
                className="pointer-events-none absolute top-3 right-3 z-20 rounded-md border border-line bg-panel px-2 py-1 font-mono text-xs text-paper shadow"
                data-ql-zoom-badge=""
              >
                {zoomBadge}
              </div>
            )}
            {opening && (
              <div
                role="status"
                className="absolute top-3 left-1/2 z-20 -translate-x-1/2 rounded-md border border-line bg-panel px-3 py-1 text-xs text-muted"
              >
                Opening {fileNameOf(opening) || "document"}…
              </div>
            )}
            {restoringShown && (
              <div role="status" className="flex h-full items-center justify-center text-sm text-muted">
                Restoring session…
              </div>
            )}
            {welcomeShown && (
              <WelcomeScreen
                recents={library.recents}
                actions={{
                  onOpenDialog: () => void session.onOpenDialog(),
                  onNew: () => session.newDocument("txt"),
                  onOpenUrl: () => setDialog("openUrl", true),
                  onOpenClipboard: openFromClipboard,
                  onOpenRecent: (entry) => void session.openRecent(entry),
                }}
              />
            )}
            {!find.viewerPlacesFind && find.findBarEl && (
              // Over the document at the top right; an HTML document's own toolbar stays uncovered.
              <div
                className={`absolute right-3 z-30 ${active?.format === "html" ? "top-12" : "top-3"}`}
                data-ql-find-overlay=""
              >
                {find.findBarEl}
              </div>
            )}
            <DocumentArea
              docs={docs}
              findBar={find.viewerPlacesFind ? find.findBarEl : undefined}
              registerSearchProviderFor={find.registerSearchProviderFor}
              openFind={find.openFind}
              setDocxMenu={(menu) => setDocxMenu(() => menu as DocxMenu | null)}
              setPdfPrint={(handler) => setPdfPrint(() => handler as PdfPrintHandler | null)}
            />
          </main>
          {active && !distractionFree && (
            <StatusBar
              doc={active}
              isDirty={session.isDirty}
              subscribeEdits={store.subscribeEdits}
              getEditSnapshot={store.getEditSnapshot}
              nonTextDirty={(active.format === "docx" ? snapshot.docxDirty : snapshot.imageDirty).has(
                active.path,
              )}
              onSave={onSave}
              autoSave={settings.autoSave}
              onToggleAutoSave={toggleAutoSave}
              onClose={session.requestClose}
              onEditImageExternal={active.format === "image" ? onEditImageExternal : undefined}
              docxMenu={activeDocxMenu}
            />
          )}
        </div>
        <DocumentContextMenu
          plane={plane}
          copyContents={active && isTextFormat(active.format) ? copyDocumentContents : undefined}
        />
        <Toaster />
        <WindowResizeEdges />
        {dialogs.palette && <CommandPalette items={palette} onClose={() => setDialog("palette", false)} />}
        {dialogs.shortcuts && <ShortcutsHelp onClose={() => setDialog("shortcuts", false)} />}
        {dialogs.openUrl && (
          <OpenUrlDialog onSubmit={openTypedUrl} onClose={() => setDialog("openUrl", false)} />
        )}
        {dialogs.settings && <SettingsDialog onClose={() => setDialog("settings", false)} />}
      </div>
    </WorkspaceContext.Provider>
  );
}
