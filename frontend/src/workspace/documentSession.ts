// The document session: the one place that opens documents into tabs, decides whether a tab is dirty,
// saves and saves under a new name, closes and reopens tabs, reacts when a file changes on disk,
// creates untitled documents and drives autosave. It is a plain object over the document store, the
// view state and the library, so every decision can be exercised without rendering anything; the
// workspace binds it with `useDocumentSession`.
//
// This module is its controller: it opens documents and creates untitled ones, records text edits,
// prints, and holds the window's close; it composes the shared core (sessionCore.ts) with saving and
// autosave (documentSaver.ts, where viewers register their savers) and closing, reopening and
// reloading (documentCloser.ts).

import {
  baseName,
  formatForPath,
  isRefusedExtension,
  isUntitledPath,
  type DocumentFormat,
  type OpenDocument,
  type ViewMode,
} from "../hostBridge";
import { askViewerToPrint, frontViewerUp, nextAnimationFrame } from "./printRequest";
import { buildBlankDocx } from "./blankDocx";
import { bytesToBase64 } from "../bytes";
import { createDocumentCloser } from "./documentCloser";
import { createDocumentSaver, imageExportFormat } from "./documentSaver";
import type { UntitledDraft } from "./startup";
import {
  applyRecoverySnapshot,
  buildRecoverySnapshot,
  parseRecoverySnapshot,
  type RecoverySnapshot,
} from "./recovery";
import type { RecentItem } from "./library";
import {
  TEXT,
  createSessionCore,
  errorMessage,
  tooLargeText,
  withoutPath,
  type ClosedTab,
  type HtmlConfirm,
  type HtmlConflict,
  type SessionDeps,
} from "./sessionCore";
import { WEB_PATH_PREFIX, isAppOrigin, isFilePath, normalizeUrl, webLabel } from "../urls";

export type OpenOptions = { background?: boolean; deferLibraryRefresh?: boolean };

/** Whether a window close would lose the document's unsaved work. */
export function wouldLoseOnQuit(
  doc: OpenDocument,
  dirty: boolean,
  unstoredDrafts: ReadonlySet<string>,
  restoreSession: boolean,
): boolean {
  if (!dirty) return false;
  // Only plain text lives on in drafts; everything else is lost.
  if (doc.format !== "txt") return true;
  if (unstoredDrafts.has(doc.path)) return true;
  // A file's draft comes back only when its tab is reopened, which the session restore does.
  return !isUntitledPath(doc.path) && !restoreSession;
}

function viewForOpen(doc: OpenDocument, existing: ViewMode | undefined): ViewMode {
  if (existing) return existing;
  if (doc.format === "html") return "interactive";
  if (doc.format === "md" || doc.format === "mdx") return "preview";
  return doc.lastView ?? "preview";
}

// ---- The session ------------------------------------------------------------------------------------

export type DocumentSession = ReturnType<typeof createDocumentSession>;

export function createDocumentSession(deps: SessionDeps) {
  const core = createSessionCore(deps, {
    activated: (path) => saver.autosaveIfDirty(path),
  });
  const saver = createDocumentSaver(core);
  const { store, viewState, library, drafts, host, log, fingerprints, perfNow } = core;
  const { setError, setState, once, docOf, replaceTab, appendTab, setEdit, activate, isDirty } = core;
  const { storeFingerprint, background } = core;
  const { scheduleAutosave } = saver;

  let untitledCounter = 1;

  const preloadViewer = (format: DocumentFormat) => {
    try {
      deps.preload?.(format);
    } catch {
      // The viewer loads when it first renders.
    }
  };

  // ---- opening

  const open = (path: string, options: OpenOptions = {}): Promise<void> =>
    once(`open:${path}`, async () => {
      const start = perfNow();
      log.event("open:start", path);
      const name = baseName(path);
      if (isRefusedExtension(path)) {
        setError(TEXT.unsupported(name.slice(name.lastIndexOf(".") + 1).toUpperCase()), name);
        log.event("open:unsupported", path);
        return;
      }
      try {
        await openOrThrow(path, options, start);
      } catch (err) {
        const message = (await sizeRefusal(path, err)) ?? errorMessage(err);
        setError(message, name);
        log.perf("open:error", start, message);
      }
    });

  /** The size and the limit of a file the host refused for its size; null for any other failure. */
  const sizeRefusal = async (path: string, err: unknown): Promise<string | null> => {
    if ((err as { code?: unknown } | null)?.code !== "document_too_large") return null;
    const size = await host.getFileFingerprint(path).then(
      (fp) => fp?.size ?? null,
      () => null,
    );
    return tooLargeText(baseName(path), formatForPath(path), size);
  };

  /** Reads a file into its tab (a new one, or the one already showing it); a failure is thrown. */
  const openOrThrow = async (path: string, options: OpenOptions, start: number) => {
    setState({ openingPath: path });
    // The viewer's module loads while the host reads: at a launch with a file it is not loaded yet,
    // and loading it after the read would keep the text from the screen that much longer.
    preloadViewer(formatForPath(path));
    try {
      const read = await (deps.takeReadAhead?.(path) ?? host.readDocument(path));
      log.perf("open:read", start, `${read.format}:${read.displayName}`);
      storeFingerprint(read.path, read.fingerprint);
      const existing = docOf(read.path);
      if (existing) replaceTab(read.path, read);
      else appendTab(read);

      if (read.format === "txt") {
        const draft = drafts.readFileDraft(read.path);
        if (draft && draft.base === read.content && draft.text !== read.content)
          setEdit(read.path, draft.text);
        else if (draft) drafts.deleteFileDraft(read.path);
      }

      viewState.setView(read.path, viewForOpen(read, viewState.viewOf(read.path)));
      viewState.setViewMeta(
        read.path,
        read.viewMeta && typeof read.viewMeta === "object" ? (read.viewMeta as Record<string, unknown>) : {},
      );
      // A link may have led to a file of another format.
      if (read.format !== formatForPath(path)) preloadViewer(read.format);
      if (!options.background) activate(read.path);
      background("record", library.recordRecent(read.path));
      background("pinned", library.syncPinned(read.path));
      if (!options.deferLibraryRefresh) background("refresh", library.refreshLibrary());
      log.perf("open:ready", start, `${read.format}:${read.displayName}`);
    } finally {
      if (core.getState().openingPath === path) setState({ openingPath: null });
    }
  };

  const openLiveUrl = (text: string, options: { background?: boolean } = {}) => {
    const url = normalizeUrl(text);
    if (!url) return setError(TEXT.badUrl);
    if (isAppOrigin(url)) return setError(TEXT.ownOrigin);
    const path = `${WEB_PATH_PREFIX}${url}`;
    if (docOf(path)) {
      if (!options.background) activate(path);
      return;
    }
    appendTab({
      path,
      displayName: webLabel(url),
      format: "web",
      content: "",
      lossy: false,
      encoding: "UTF-8",
      fingerprint: { mtimeMs: 0, size: 0 },
      web: { kind: "url", url },
    });
    viewState.setView(path, "preview");
    viewState.setViewMeta(path, {});
    if (!options.background) activate(path);
  };

  /** Reports a file that was handed over but cannot be opened because its name is not text. */
  const refuseUnnamable = (shown: string) => {
    log.event("open:name-not-text", shown);
    setError(TEXT.nameNotText(shown), baseName(shown));
  };

  /** Reports a path handed over by a launch that is not a file Quillet can open, and why. */
  const refusePath = (shown: string, reason: string) => {
    log.event("open:path-refused", `${shown}: ${reason}`);
    setError(TEXT.pathRefused(shown, reason), baseName(shown) || shown);
  };

  const openRecent = async (entry: RecentItem) => {
    const path = await host.grantKnownFileToken(entry.token);
    if (!path) return;
    if (docOf(path)) activate(path);
    else await open(path);
  };

  const onOpenDialog = async () => {
    // The dialog starts in the folder of the document in front, when it is a file.
    const active = store.activePath();
    const path = await host.openFileDialog(
      active && docOf(active) && isFilePath(active) ? active : undefined,
    );
    if (path) await open(path);
  };

  const openImageSibling = async (current: string, sibling: string) => {
    if (current === sibling) return;
    if (store.imageDirty().has(current)) return open(sibling);
    if (docOf(sibling)) return activate(sibling);
    try {
      const read = await host.readDocument(sibling);
      if (!docOf(current)) return;
      replaceTab(current, read);
      viewState.setView(read.path, "preview");
      viewState.setViewMeta(read.path, {});
      storeFingerprint(read.path, read.fingerprint);
      store.setImageDirty((s) => withoutPath(s, current));
      if (current !== read.path) {
        fingerprints.delete(current);
        // The page's viewer registers the new image's saver; the old one would keep its image alive.
        saver.forget(current);
      }
      activate(read.path);
      background("pinned", library.syncPinned(read.path));
    } catch (err) {
      setError(errorMessage(err));
    }
  };

  const newUntitled = (format: DocumentFormat, content: string, edit: string | undefined) => {
    const n = untitledCounter++;
    const path = `untitled:${n}`;
    appendTab({
      path,
      displayName: `Untitled ${n}`,
      format,
      content,
      lossy: false,
      encoding: "UTF-8",
      fingerprint: { mtimeMs: 0, size: 0 },
    });
    if (edit !== undefined) setEdit(path, edit);
    viewState.setView(path, "preview");
    activate(path);
    return path;
  };

  const newDocument = (format: DocumentFormat = "txt") =>
    format === "docx"
      ? newUntitled("docx", bytesToBase64(buildBlankDocx()), undefined)
      : newUntitled(format, "", "");

  const duplicateAsDraft = (text: string, toastText: string = TEXT.duplicated) => {
    const path = newUntitled("txt", "", text);
    if (text) drafts.scheduleDraft(path, text);
    deps.toast(toastText, "success");
    return path;
  };

  const onTxtChange = (path: string, base: string, text: string) => {
    store.writeEditsLive(path, text);
    scheduleAutosave(path);
    if (isUntitledPath(path)) {
      if (text === base) drafts.deleteDraft(path);
      else drafts.scheduleDraft(path, text);
    } else if (text === base) drafts.deleteFileDraft(path);
    else drafts.scheduleFileDraft(path, { base, text });
  };

  const onTxtEditPending = (path: string) => store.markEditPending(path);

  const closer = createDocumentCloser(core, saver, {
    openLiveUrl,
    openOrThrow: (path) => once(`open:${path}`, () => openOrThrow(path, {}, perfNow())),
  });

  // ---- the window
  const quitBlockers = (): string[] => {
    store.flushPendingEdits();
    drafts.flushAllDrafts();
    const unstored = new Set(drafts.unstoredDraftPaths());
    const restore = deps.settings().restoreSession;
    return store
      .openDocs()
      .filter((d) => wouldLoseOnQuit(d, isDirty(d), unstored, restore))
      .map((d) => d.path);
  };

  const quitNow = () => {
    store.flushPendingEdits();
    drafts.flushAllDrafts();
    viewState.flush();
    void host.destroyWindow();
  };

  /** A close request of the window: closes it, or asks first when unsaved work would be lost. */
  const onWindowCloseRequest = () => {
    const blockers = quitBlockers();
    if (blockers.length === 0) quitNow();
    else setState({ confirmQuit: blockers });
  };

  // ---- printing and the external editor
  const onPrint = async (doc: OpenDocument) => {
    if (doc.format === "web") return deps.toast(TEXT.webPrint, "info");
    if (doc.format === "pdf" && doc.assetUrl && deps.printPdfUrl) {
      try {
        if (!(await deps.printPdfUrl(doc.assetUrl, doc.path))) {
          log.error("print:failed", "pdf");
          deps.toast(TEXT.printFailed, "error");
        }
      } catch (err) {
        log.error("print:failed", `pdf: ${errorMessage(err)}`);
        deps.toast(TEXT.printFailed, "error");
      }
      return;
    }
    const answer = await askViewerToPrint({
      stillInFront: () => store.activePath() === doc.path,
      viewerUp: deps.frontViewerUp ?? frontViewerUp,
      nextFrame: deps.nextFrame ?? nextAnimationFrame,
    });
    if (answer === "taken" || answer === "moved") return;
    if (answer === "unready") {
      log.error("print:failed", `${doc.format}: not ready`);
      deps.toast(TEXT.printNotReady(doc.displayName || "This document"), "error");
      return;
    }
    log.event("print:requested", doc.format || "unknown");
    if (!(await host.printCurrentWebview())) {
      log.error("print:failed", doc.format);
      deps.toast(TEXT.printFailed, "error");
    }
  };

  const onEditImageExternal = async (doc: OpenDocument) => {
    if (doc.format !== "image") return;
    try {
      await host.editImageExternal(doc.path);
    } catch (err) {
      setError(errorMessage(err));
    }
  };

  // ---- untitled documents across a start
  /** Adds a tab for each untitled draft not yet open, with its draft as its text; numbers go on above them. */
  const restoreUntitled = (stored: readonly UntitledDraft[]) => {
    for (const { path, format } of stored) {
      const m = /^untitled:(\d+)$/.exec(path);
      if (!m) continue;
      const n = Number(m[1]);
      if (n >= untitledCounter) untitledCounter = n + 1;
      if (!docOf(path))
        appendTab({
          path,
          displayName: `Untitled ${n}`,
          format,
          content: "",
          lossy: false,
          encoding: "UTF-8",
          fingerprint: { mtimeMs: 0, size: 0 },
        });
      setEdit(path, drafts.readDraft(path) ?? "");
      viewState.setView(path, "preview");
    }
  };

  // ---- the snapshot that crosses an installer update
  let preparing = false;
  /** Keeps every unsaved document in the recovery snapshot, then closes the window; at most one at a time. */
  const prepareSetupRecovery = async () => {
    if (preparing) return;
    preparing = true;
    store.flushPendingEdits();
    try {
      const snapshot = await buildRecoverySnapshot({
        openDocs: store.openDocs(),
        activePath: store.activePath(),
        viewOf: (path) => viewState.viewOf(path),
        isDirty,
        editOf: (path) => store.edits.get(path),
        pagesOf: (entry) => store.htmlPages().get(entry),
        docxBytes: saver.docxSaverBytes,
        imageExport: saver.imageSaverExport,
        exportFormatOf: imageExportFormat,
      });
      await host.saveSetupRecovery(JSON.stringify(snapshot));
      await host.destroyWindow();
    } catch (err) {
      preparing = false;
      setError(`Setup could not preserve unsaved changes: ${errorMessage(err)}`);
    }
  };

  /** Lays a snapshot over the tabs; answers the path to activate. Throws when its data is missing. */
  const layRecoverySnapshot = (snapshot: RecoverySnapshot): string | null =>
    applyRecoverySnapshot(snapshot, {
      openDocs: () => store.openDocs(),
      activePath: () => store.activePath(),
      editOf: (path) => store.edits.get(path),
      placeTab: (doc) => (docOf(doc.path) ? replaceTab(doc.path, doc) : appendTab(doc)),
      setEdit,
      setPages: (entry, pages) =>
        store.writeHtmlPages((all) => new Map(all).set(entry, pages), { immediate: true }),
      setView: (path, view) => viewState.setView(path, view),
      markDocxDirty: (path) => store.setDocxDirty((s) => new Set(s).add(path)),
      markImageDirty: (path) => store.setImageDirty((s) => new Set(s).add(path)),
      storeFingerprint,
      nextUntitled: () => untitledCounter,
      bumpUntitledPast: (n) => {
        if (n >= untitledCounter) untitledCounter = n + 1;
      },
    });

  /** Lays a stored snapshot over the tabs and deletes it; answers the path to activate. */
  const restoreSetupRecovery = async (): Promise<string | null> => {
    try {
      let stored: unknown;
      try {
        stored = await host.loadSetupRecovery();
      } catch {
        return null;
      }
      const snapshot = parseRecoverySnapshot(stored);
      if (!snapshot) return null;
      const chosen = layRecoverySnapshot(snapshot);
      await host.clearSetupRecovery();
      return chosen;
    } catch (err) {
      setError(`Setup recovery could not be restored: ${errorMessage(err)}`);
      return null;
    }
  };

  const dispose = () => {
    saver.dispose();
    core.dispose();
  };

  return {
    // state
    getState: core.getState,
    subscribe: core.subscribe,
    setError,
    layRecoverySnapshot,
    setConfirmClose: (confirmClose: string | null) => setState({ confirmClose }),
    setConfirmQuit: (confirmQuit: readonly string[] | null) => setState({ confirmQuit }),
    setRestoringSession: (restoringSession: boolean) => setState({ restoringSession }),
    setHtmlConfirm: (htmlConfirm: HtmlConfirm | null) => setState({ htmlConfirm }),
    setHtmlConflict: (htmlConflict: HtmlConflict | null) => setState({ htmlConflict }),
    // rules
    isDirty: core.isDirty,
    titleFor: core.titleFor,
    editedText: core.editedText,
    // opening
    activate,
    open,
    openLiveUrl,
    openRecent,
    refuseUnnamable,
    refusePath,
    onOpenDialog,
    openImageSibling,
    newDocument,
    duplicateAsDraft,
    onTxtChange,
    onTxtEditPending,
    // saving
    onSave: saver.onSave,
    saveDoc: saver.saveDoc,
    onSaveAs: saver.onSaveAs,
    onDocxSave: saver.onDocxSave,
    onDocxSaveAs: saver.onDocxSaveAs,
    onImageSaveAs: saver.onImageSaveAs,
    onDocxChange: saver.onDocxChange,
    onImageChange: saver.onImageChange,
    writeImagePayload: saver.writeImagePayload,
    markSelfSaved: core.markSelfSaved,
    refreshFingerprint: core.refreshFingerprint,
    releaseReplacedBackingPath: saver.releaseReplacedBackingPath,
    scheduleAutosave,
    onAutoSaveSetting: saver.onAutoSaveSetting,
    registerDocxSaver: saver.registerDocxSaver,
    registerImageSaver: saver.registerImageSaver,
    // closing and reloading
    ...closer,
    releaseGrant: core.releaseGrant,
    // window
    quitBlockers,
    quitNow,
    onWindowCloseRequest,
    onPrint,
    onEditImageExternal,
    restoreUntitled,
    prepareSetupRecovery,
    restoreSetupRecovery,
    // counters (the start-up restore continues them)
    untitledCounter: {
      get: () => untitledCounter,
      bumpPast(n: number) {
        if (n >= untitledCounter) untitledCounter = n + 1;
      },
    },
    fingerprintOf: (path: string) => fingerprints.get(path),
    storeFingerprint,
    closedTabs: () => core.refs.closedTabs as readonly ClosedTab[],
    activationOrder: () => core.refs.activationOrder as readonly string[],
    dispose,
  };
}
