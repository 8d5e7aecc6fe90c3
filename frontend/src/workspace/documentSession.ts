// The document session: the one place that opens documents into tabs, decides whether a tab is dirty,
// saves and saves under a new name, closes and reopens tabs, reacts when a file changes on disk,
// creates untitled documents and drives autosave. It is a plain object over the document store, the
// view state and the library, so every decision can be exercised without rendering anything; the
// workspace binds it with `useDocumentSession`.
//
// Files written by the program are never overwritten behind the user's back: before a document is
// written its file's fingerprint is compared with the one it was read with, and a difference raises
// that document's "changed on disk" question instead.

import * as bridge from "../hostBridge";
import {
  baseName,
  formatForPath,
  isRefusedExtension,
  isUntitledPath,
  sanitizeFileName,
  stripKnownExtension,
  untitledNameFromText,
  type DocumentFormat,
  type Fingerprint,
  type OpenDocument,
  type ViewMode,
} from "../hostBridge";
import { PageEvent, firePageEvent } from "../keysAndEvents";
import { buildBlankDocx } from "./blankDocx";
import { bytesToBase64 } from "./bytes";
import type { DocumentStore, HtmlPages } from "./documentStore";
import { tabIdentity } from "./documentStore";
import type { Drafts } from "./drafts";
import type { Library, RecentItem } from "./library";
import { WEB_PATH_PREFIX, isAppOrigin, isWebPath, normalizeUrl, webLabel } from "./urls";
import type { ViewState } from "./viewState";

// ---- Constants and texts ----------------------------------------------------------------------------

export const SELF_SAVE_WINDOW_MS = 500;
export const AUTOSAVE_DELAY_MS = 1000;
export const CLOSED_TAB_LIMIT = 10;

export const TEXT = {
  unsupported: (ext: string) =>
    `Quillet can't open ${ext} files yet. Supported: Markdown, TXT, HTML, DOCX, PDF, and images (PNG, JPG, WEBP, GIF, BMP, SVG, ICO, AVIF).`,
  badUrl: "Open URL accepts http(s) URLs, localhost previews, and bare domains.",
  ownOrigin:
    "Quillet cannot frame its own app origin. Use the localhost port for the app you want to preview.",
  saved: (name: string) => `Saved ${name}`,
  duplicated: "Duplicated as a draft",
  webPrint: "Printing web tabs isn't supported yet",
  printFailed: "Couldn't open print dialog",
  reopenFailed: "Couldn't reopen — the file may have been removed",
  reloadFailed: "Couldn't reload the changed file on disk",
  imageCopyFormats: "Save image copies as .png, .jpg, .jpeg, or .webp.",
  targetOpenElsewhere: (name: string) =>
    `“${name}” is open in another tab with unsaved changes. Save or close that tab first, then try Save As again.`,
} as const;

// ---- Types ------------------------------------------------------------------------------------------

export type ToastKind = "info" | "success" | "error";

/** The encoded bytes of an image edit. */
export type ImageExport = { buffer: ArrayBuffer; extension: string; mime: string };
export type ImageExportFormat = "png" | "jpeg" | "webp";
/** Registered by a Word pane: the document's current bytes, or null. */
export type DocxSaver = () => Promise<ArrayBuffer | Uint8Array | null>;
/** Registered by an image viewer: the current edit encoded in a format, or null. */
export type ImageSaver = (format?: ImageExportFormat) => Promise<ImageExport | null>;

export type SessionHost = Pick<
  typeof bridge,
  | "readDocument"
  | "writeDocument"
  | "writeDocumentBase64"
  | "getFileFingerprint"
  | "saveFileDialog"
  | "openFileDialog"
  | "grantKnownFileToken"
  | "regrantSavedTarget"
  | "revokePath"
  | "editImageExternal"
  | "printCurrentWebview"
  | "destroyWindow"
>;

/** The page-set operations of HTML documents, when their module is present. */
export type HtmlPageOps = {
  saveAll(entry: string, options: { silent: boolean }): Promise<boolean>;
  reloadSubpage(path: string): Promise<void>;
};

export type SessionDeps = {
  store: DocumentStore;
  viewState: ViewState;
  library: Library;
  drafts: Drafts;
  host?: SessionHost;
  settings(): { autoSave: boolean; restoreSession: boolean };
  toast(message: string, kind?: ToastKind): void;
  log?: {
    event(name: string, detail?: string): void;
    error(name: string, detail?: string): void;
    perf(name: string, start: number, extra?: string): void;
  };
  /** The clock timings are taken with (the page's high-resolution clock). */
  perfNow?(): number;
  /** Starts loading the viewer modules of a format. */
  preload?(format: DocumentFormat): void;
  printPdfUrl?(url: string): Promise<boolean>;
  html?: HtmlPageOps;
};

export type HtmlConfirm = { entryPath: string; mode: "save" | "close" };
export type HtmlConflict = { entryPath: string; pagePath: string };

/** What the session's dialogs and status lines show. */
export type SessionState = {
  /** The message of the "Couldn’t open that" dialog. */
  readonly error: string | null;
  readonly openingPath: string | null;
  readonly restoringSession: boolean;
  /** The tab waiting for "Save changes?". */
  readonly confirmClose: string | null;
  /** The documents whose unsaved work a window close would lose, while "Unsaved changes" is asked. */
  readonly confirmQuit: readonly string[] | null;
  /** Documents changed on disk while they held unsaved edits, in the order the changes were seen. */
  readonly conflicts: readonly string[];
  readonly htmlConfirm: HtmlConfirm | null;
  readonly htmlConflict: HtmlConflict | null;
};

export type ClosedTab = { path: string; url?: string };
export type OpenOptions = { background?: boolean; deferLibraryRefresh?: boolean };

// ---- Pure helpers -----------------------------------------------------------------------------------

/** The text of a failure: a thrown error's message, a text as it is, else a record's message, error or code. */
export function errorMessage(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === "string") return err;
  if (typeof err === "object" && err !== null) {
    const r = err as Record<string, unknown>;
    for (const k of ["message", "error", "code"]) if (typeof r[k] === "string" && r[k]) return r[k] as string;
  }
  try {
    return JSON.stringify(err);
  } catch {
    return String(err);
  }
}

export function sameFingerprint(a: Fingerprint, b: Fingerprint): boolean {
  return a.mtimeMs === b.mtimeMs && a.size === b.size;
}

function hasFingerprint(fp: Fingerprint | undefined): fp is Fingerprint {
  return !!fp && (fp.mtimeMs > 0 || fp.size > 0);
}

/** The image export format of a path: png, jpeg (jpg or jpeg) or webp; null for anything else. */
export function imageExportFormat(path: string): ImageExportFormat | null {
  const ext = baseName(path).split(".").pop()?.toLowerCase() ?? "";
  if (ext === "png") return "png";
  if (ext === "jpg" || ext === "jpeg") return "jpeg";
  if (ext === "webp") return "webp";
  return null;
}

/** The file name suggested for an untitled document: its first two words, else "untitled". */
export function untitledSaveName(text: string, ext: string): string {
  const name = sanitizeFileName(untitledNameFromText(text));
  return !name || name === "Untitled" ? `untitled.${ext}` : `${name}.${ext}`;
}

/** The suggested name of an edited image's copy. */
export function imageCopyName(path: string, format: ImageExportFormat | null): string {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const ext = dot > 0 ? name.slice(dot + 1) : "";
  if (format === "jpeg") return `${stem}-edited.${/^jpe?g$/i.test(ext) ? ext : "jpg"}`;
  if (format === "png" || format === "webp") return `${stem}-edited.${format}`;
  return `${stem}-edited.png`;
}

/**
 * The tab to show after closing one: the most recently activated other tab that is still open, else
 * the right neighbour, else the left one, else the first remaining tab; null when none remains.
 */
export function pickNextActiveTab(
  docs: readonly OpenDocument[],
  closing: string,
  activationOrder: readonly string[],
): string | null {
  const rest = docs.filter((d) => d.path !== closing);
  if (rest.length === 0) return null;
  const open = new Set(rest.map((d) => d.path));
  for (let i = activationOrder.length - 1; i >= 0; i--) {
    const p = activationOrder[i];
    if (p !== closing && open.has(p)) return p;
  }
  const idx = docs.findIndex((d) => d.path === closing);
  if (idx >= 0) {
    if (idx + 1 < docs.length) return docs[idx + 1].path;
    if (idx - 1 >= 0) return docs[idx - 1].path;
  }
  return rest[0].path;
}

/**
 * How many holders keep a file's grant alive: open tabs, pages buffered for an HTML page set, MDX
 * imports and closed tabs waiting to be reopened. A grant is revoked only when none is left.
 */
export function grantHolders(
  path: string,
  held: {
    openDocs: readonly OpenDocument[];
    htmlPages: HtmlPages;
    mdxGrants: ReadonlyMap<string, ReadonlySet<string>>;
    closedTabs: readonly ClosedTab[];
  },
): number {
  let n = 0;
  for (const d of held.openDocs) if (d.path === path) n++;
  for (const pages of held.htmlPages.values()) if (pages.has(path)) n++;
  for (const set of held.mdxGrants.values()) if (set.has(path)) n++;
  for (const c of held.closedTabs) if (c.url === undefined && c.path === path) n++;
  return n;
}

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

type Timer = ReturnType<typeof setTimeout>;

export function createDocumentSession(deps: SessionDeps) {
  const { store, viewState, library, drafts } = deps;
  const host: SessionHost = deps.host ?? bridge;
  const log = deps.log ?? { event() {}, error() {}, perf() {} };
  const perfNow =
    deps.perfNow ?? (() => (typeof performance !== "undefined" ? performance.now() : Date.now()));

  // ---- observable state
  let state: SessionState = {
    error: null,
    openingPath: null,
    restoringSession: false,
    confirmClose: null,
    confirmQuit: null,
    conflicts: [],
    htmlConfirm: null,
    htmlConflict: null,
  };
  const listeners = new Set<() => void>();
  const setState = (patch: Partial<SessionState>) => {
    state = { ...state, ...patch };
    for (const l of [...listeners]) l();
  };
  const setError = (error: string | null) => setState({ error });

  // ---- refs
  let untitledCounter = 1;
  let tabCounter = 1;
  const fingerprints = new Map<string, Fingerprint>();
  const selfSaved = new Map<string, Timer>();
  let activationOrder: string[] = [];
  let closedTabs: ClosedTab[] = [];
  const autosaveTimers = new Map<string, Timer>();
  // The disk fingerprint seen when a conflict was raised: keeping one's own version accepts it.
  const conflictSeen = new Map<string, Fingerprint | null>();
  const inFlight = new Map<string, Promise<unknown>>();
  const docxSavers = new Map<string, DocxSaver>();
  const imageSavers = new Map<string, ImageSaver>();

  const once = <T>(key: string, run: () => Promise<T>): Promise<T> => {
    const running = inFlight.get(key);
    if (running) return running as Promise<T>;
    const p = run().finally(() => inFlight.delete(key));
    inFlight.set(key, p);
    return p;
  };

  // ---- tabs
  const docOf = (path: string) => store.openDocs().find((d) => d.path === path) ?? null;

  const withTabKey = (doc: OpenDocument, key?: string): OpenDocument => ({
    ...doc,
    tabKey: key ?? doc.tabKey ?? `tab:${tabCounter++}`,
  });

  /** Puts a document in the place of the tab of `path`, keeping the tab's identity. */
  const replaceTab = (path: string, next: OpenDocument) => {
    store.setOpenDocs((docs) =>
      docs.map((d) => (d.path === path ? withTabKey({ ...next, tabKey: undefined }, d.tabKey) : d)),
    );
  };

  const appendTab = (doc: OpenDocument) => {
    store.setOpenDocs((docs) => [...docs, withTabKey(doc)]);
  };

  const removeTab = (path: string) => {
    store.setOpenDocs((docs) => docs.filter((d) => d.path !== path));
    activationOrder = activationOrder.filter((p) => p !== path);
  };

  const editedText = (doc: OpenDocument) => store.edits.get(doc.path) ?? doc.content;

  const setEdit = (path: string, text: string | undefined) => {
    if (store.edits.get(path) === text) return;
    store.writeEdits((m) => {
      if (text === undefined) m.delete(path);
      else m.set(path, text);
      return m;
    });
  };

  const withoutPath = (set: ReadonlySet<string>, path: string) => {
    if (!set.has(path)) return set;
    const next = new Set(set);
    next.delete(path);
    return next;
  };
  const withPath = (set: ReadonlySet<string>, path: string) => {
    if (set.has(path)) return set;
    return new Set(set).add(path);
  };

  const isDirty = (doc: OpenDocument): boolean => {
    if ((doc.format === "web" && doc.web) || doc.format === "pdf") return false;
    if (doc.format === "docx") return store.docxDirty().has(doc.path);
    if (doc.format === "image") return store.imageDirty().has(doc.path);
    if (editedText(doc) !== doc.content) return true;
    if (doc.format === "html") {
      const pages = store.htmlPages().get(doc.path);
      if (pages) for (const b of pages.values()) if (b.edited !== b.original) return true;
    }
    return false;
  };

  const titleFor = (doc: OpenDocument): string => {
    if (doc.format === "web" && doc.web) return doc.displayName;
    if (isUntitledPath(doc.path)) return untitledNameFromText(editedText(doc));
    return stripKnownExtension(doc.displayName);
  };

  const activate = (path: string) => {
    activationOrder = [...activationOrder.filter((p) => p !== path), path];
    const changed = store.activePath() !== path;
    store.setActivePath(path);
    if (changed && deps.settings().autoSave) {
      const doc = docOf(path);
      if (doc && isDirty(doc)) scheduleAutosave(path);
    }
  };

  // ---- fingerprints and own writes
  const storeFingerprint = (path: string, fp: Fingerprint | undefined) => {
    if (hasFingerprint(fp)) fingerprints.set(path, fp);
  };

  const markSelfSaved = (path: string) => {
    const t = selfSaved.get(path);
    if (t !== undefined) clearTimeout(t);
    selfSaved.set(
      path,
      setTimeout(() => selfSaved.delete(path), SELF_SAVE_WINDOW_MS),
    );
  };

  /**
   * Takes the file's fingerprint after the program wrote it. Without an answer the old one is
   * forgotten rather than kept, so the next save does not mistake its own write for an outside change.
   */
  const refreshFingerprint = async (path: string) => {
    try {
      const fp = await host.getFileFingerprint(path);
      if (fp) fingerprints.set(path, fp);
      else fingerprints.delete(path);
    } catch (err) {
      fingerprints.delete(path);
      log.error("fingerprint:error", errorMessage(err));
    }
  };

  const raiseConflict = (path: string, seen: Fingerprint | null) => {
    conflictSeen.set(path, seen);
    if (!state.conflicts.includes(path)) setState({ conflicts: [...state.conflicts, path] });
  };

  const dropConflict = (path: string) => {
    conflictSeen.delete(path);
    if (state.conflicts.includes(path)) setState({ conflicts: state.conflicts.filter((p) => p !== path) });
  };

  /**
   * Whether the file may be written: false, with the document's conflict raised, when it changed on
   * disk since it was read or last written here.
   */
  const mayOverwrite = async (path: string): Promise<boolean> => {
    const known = fingerprints.get(path);
    if (!known) return true;
    const disk = await host.getFileFingerprint(path);
    if (!disk || sameFingerprint(disk, known)) return true;
    raiseConflict(path, disk);
    return false;
  };

  /** Runs a write of the program's own, with the watcher's echo of it kept from looking like an outside change. */
  const ownWrite = async <T>(path: string, write: () => Promise<T>): Promise<T> => {
    markSelfSaved(path);
    try {
      return await write();
    } finally {
      markSelfSaved(path);
    }
  };

  // ---- grants
  const holders = (path: string) =>
    grantHolders(path, {
      openDocs: store.openDocs(),
      htmlPages: store.htmlPages(),
      mdxGrants: store.mdxGrants(),
      closedTabs,
    });

  const releaseGrant = (path: string) => {
    if (isUntitledPath(path) || isWebPath(path)) return;
    if (holders(path) === 0) void host.revokePath(path);
  };

  const releaseReplacedBackingPath = (oldPath: string, newPath: string) => {
    if (oldPath === newPath || isUntitledPath(oldPath) || isWebPath(oldPath)) return;
    fingerprints.delete(oldPath);
    dropConflict(oldPath);
    drafts.deleteFileDraft(oldPath);
    releaseGrant(oldPath);
  };

  // ---- background library work: a failure here never turns a finished open or save into an error
  const background = (what: string, p: Promise<unknown>) => {
    p.catch((err) => log.error(`library:${what}`, errorMessage(err)));
  };

  // =================================================================================================
  // Opening
  // =================================================================================================

  const open = (path: string, options: OpenOptions = {}): Promise<void> =>
    once(`open:${path}`, async () => {
      const start = perfNow();
      setError(null);
      log.event("open:start", path);
      if (isRefusedExtension(path)) {
        const name = baseName(path);
        setError(TEXT.unsupported(name.slice(name.lastIndexOf(".") + 1).toUpperCase()));
        log.event("open:unsupported", path);
        return;
      }
      try {
        await openOrThrow(path, options, start);
      } catch (err) {
        const message = errorMessage(err);
        setError(message);
        log.perf("open:error", start, message);
      }
    });

  /** Reads a file into its tab (a new one, or the one already showing it); a failure is thrown. */
  const openOrThrow = async (path: string, options: OpenOptions, start: number) => {
    setState({ openingPath: path });
    try {
      const read = await host.readDocument(path);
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
      try {
        deps.preload?.(read.format);
      } catch {
        // The viewer loads when it first renders.
      }
      if (!options.background) activate(read.path);
      background("record", library.recordRecent(read.path));
      background("pinned", library.syncPinned(read.path));
      if (!options.deferLibraryRefresh) background("refresh", library.refreshLibrary());
      log.perf("open:ready", start, `${read.format}:${read.displayName}`);
    } finally {
      if (state.openingPath === path) setState({ openingPath: null });
    }
  };

  const openLiveUrl = (text: string, options: { background?: boolean } = {}) => {
    setError(null);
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

  const openRecent = async (entry: RecentItem) => {
    const path = await host.grantKnownFileToken(entry.token);
    if (!path) return;
    if (docOf(path)) activate(path);
    else await open(path);
  };

  const onOpenDialog = async () => {
    const path = await host.openFileDialog();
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
      if (current !== read.path) fingerprints.delete(current);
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

  // =================================================================================================
  // Saving
  // =================================================================================================

  /** Keeps the drafts of a path in step with its edit after its text `written` became the file's. */
  const settleDraftsAfterWrite = (path: string, written: string) => {
    const now = store.edits.get(path);
    drafts.deleteDraft(path);
    if (now === undefined || now === written) drafts.deleteFileDraft(path);
    // Typed while the write ran: still unsaved, now against the text on disk.
    else drafts.scheduleFileDraft(path, { base: written, text: now });
  };

  const saveDoc = (doc: OpenDocument, options: { silent?: boolean } = {}): Promise<string | null> =>
    once(`save:${doc.path}`, () => saveNow(doc, options));

  const saveNow = async (given: OpenDocument, options: { silent?: boolean }): Promise<string | null> => {
    const doc = docOf(given.path) ?? given;
    const start = perfNow();
    log.event("save:start", `${doc.format}:${doc.displayName}`);
    if (isWebPath(doc.path) || doc.format === "web") return null;
    try {
      if (doc.format === "image") {
        const format = imageExportFormat(doc.path);
        if (!format) return await saveImageAs(doc);
        const saver = imageSavers.get(doc.path);
        const exported = saver ? await saver(format) : null;
        if (!exported) return null;
        if (!(await mayOverwrite(doc.path))) return null;
        await writeImagePayload(doc.path, exported);
        log.perf("save:image", start, doc.displayName);
        if (!options.silent) deps.toast(TEXT.saved(baseName(doc.path)), "success");
        return doc.path;
      }
      if (doc.format === "docx") {
        const bytes = await docxSavers.get(doc.path)?.();
        if (!bytes) return null;
        if (isUntitledPath(doc.path)) return await saveDocxAs(doc, bytes);
        return (await saveDocxBytes(doc.path, bytes)) ? doc.path : null;
      }
      if (isUntitledPath(doc.path)) return await saveTextAs(doc);

      const text = editedText(doc);
      if (!(await mayOverwrite(doc.path))) return null;
      const written = await ownWrite(doc.path, () => host.writeDocument(doc.path, text, doc.encoding));
      await refreshFingerprint(doc.path);
      store.setOpenDocs((docs) =>
        docs.map((d) => (d.path === doc.path ? { ...d, content: text, encoding: written || d.encoding } : d)),
      );
      // Only the text that was written counts as saved: the edit is left as it stands, so whatever
      // was typed while the write ran still differs from the new content and stays unsaved.
      settleDraftsAfterWrite(doc.path, text);
      log.perf("save:text", start, doc.displayName);
      if (!options.silent) deps.toast(TEXT.saved(baseName(doc.path)), "success");
      return doc.path;
    } catch (err) {
      const message = errorMessage(err);
      setError(message);
      log.perf("save:error", start, message);
      return null;
    }
  };

  /**
   * Checks a Save As target against the other tabs: a tab already showing it must not be left beside
   * this one on the same file. A clean one gives way (the written text replaces what it showed); one
   * with unsaved work is brought forward instead, and nothing is written.
   */
  const claimTarget = (
    doc: OpenDocument,
    target: string,
  ): { ok: boolean; displaced: OpenDocument | null } => {
    const other = store.openDocs().find((d) => d.path === target && tabIdentity(d) !== tabIdentity(doc));
    if (!other) return { ok: true, displaced: null };
    if (isDirty(other)) {
      activate(other.path);
      setError(TEXT.targetOpenElsewhere(baseName(target)));
      return { ok: false, displaced: other };
    }
    return { ok: true, displaced: other };
  };

  /** Removes a clean tab whose file another tab now holds; its grant stays with that tab. */
  const foldDisplacedTab = (other: OpenDocument | null) => {
    if (!other) return;
    store.setOpenDocs((docs) => docs.filter((d) => tabIdentity(d) !== tabIdentity(other)));
    activationOrder = activationOrder.filter((p) => p !== other.path);
    store.setDocxDirty((s) => withoutPath(s, other.path));
    store.setImageDirty((s) => withoutPath(s, other.path));
  };

  /** Moves the tab of `doc` to the saved target. */
  const moveTabTo = (doc: OpenDocument, next: OpenDocument) => {
    const view = viewState.viewOf(doc.path) ?? "preview";
    const meta = viewState.viewMeta(doc.path);
    store.setOpenDocs((docs) =>
      docs.map((d) => (tabIdentity(d) === tabIdentity(doc) ? { ...next, tabKey: d.tabKey } : d)),
    );
    if (doc.path !== next.path) {
      activationOrder = activationOrder.map((p) => (p === doc.path ? next.path : p));
      viewState.dropViewState(doc.path);
      if (meta) viewState.setViewMeta(next.path, meta);
    }
    viewState.setView(next.path, view);
  };

  const saveTextAs = async (doc: OpenDocument): Promise<string | null> => {
    const text = editedText(doc);
    const untitled = isUntitledPath(doc.path);
    const suggested = untitled
      ? untitledSaveName(text, doc.format === "mdx" ? "mdx" : doc.format)
      : baseName(doc.path);
    const target = await host.saveFileDialog(suggested, doc.format);
    if (!target) return null;
    const claim = claimTarget(doc, target);
    if (!claim.ok) return null;
    const written = await ownWrite(target, () => host.writeDocument(target, text, doc.encoding));
    await refreshFingerprint(target);
    foldDisplacedTab(claim.displaced);
    const now = store.edits.get(doc.path);
    moveTabTo(doc, {
      path: target,
      displayName: baseName(target),
      format: formatForPath(target),
      content: text,
      lossy: false,
      encoding: written || doc.encoding,
      fingerprint: fingerprints.get(target) ?? { mtimeMs: 0, size: 0 },
    });
    store.writeEdits((m) => {
      m.delete(doc.path);
      m.set(target, now ?? text);
      return m;
    });
    drafts.deleteDraft(doc.path);
    drafts.deleteFileDraft(doc.path);
    settleDraftsAfterWrite(target, text);
    releaseReplacedBackingPath(doc.path, target);
    cancelAutosave(doc.path);
    activate(target);
    background("record", library.recordRecent(target));
    background("refresh", library.refreshLibrary());
    deps.toast(TEXT.saved(baseName(target)), "success");
    return target;
  };

  const writeImagePayload = async (path: string, exported: ImageExport) => {
    await ownWrite(path, () => host.writeDocumentBase64(path, new Uint8Array(exported.buffer)));
    await refreshFingerprint(path);
    store.setImageDirty((s) => withoutPath(s, path));
  };

  /** Re-reads a file the program just wrote and moves the tab of `doc` onto it. */
  const adoptWrittenBinary = async (doc: OpenDocument, target: string, displaced: OpenDocument | null) => {
    const granted = (await host.regrantSavedTarget(target)) ?? target;
    const read = await host.readDocument(granted);
    storeFingerprint(read.path, read.fingerprint);
    foldDisplacedTab(displaced);
    moveTabTo(doc, read);
    releaseReplacedBackingPath(doc.path, read.path);
    store.setDocxDirty((s) => withoutPath(withoutPath(s, doc.path), read.path));
    store.setImageDirty((s) => withoutPath(withoutPath(s, doc.path), read.path));
    moveSaver(docxSavers, doc.path, read.path);
    moveSaver(imageSavers, doc.path, read.path);
    cancelAutosave(doc.path);
    activate(read.path);
    background("record", library.recordRecent(read.path));
    background("refresh", library.refreshLibrary());
    return read.path;
  };

  const moveSaver = <S>(map: Map<string, S>, from: string, to: string) => {
    const s = map.get(from);
    if (s === undefined || from === to) return;
    map.delete(from);
    map.set(to, s);
  };

  const saveImageAs = async (doc: OpenDocument): Promise<string | null> => {
    const target = await host.saveFileDialog(imageCopyName(doc.path, imageExportFormat(doc.path)), "image");
    if (!target) return null;
    const format = imageExportFormat(target);
    if (!format) {
      setError(TEXT.imageCopyFormats);
      return null;
    }
    const claim = claimTarget(doc, target);
    if (!claim.ok) return null;
    const exported = await imageSavers.get(doc.path)?.(format);
    if (!exported) return null;
    await writeImagePayload(target, exported);
    return adoptWrittenBinary(doc, target, claim.displaced);
  };

  const toBytes = (b: ArrayBuffer | Uint8Array) => (b instanceof Uint8Array ? b : new Uint8Array(b));

  /** Writes Word bytes to the document's own file; false when it was not written. */
  const saveDocxBytes = async (path: string, bytes: ArrayBuffer | Uint8Array): Promise<boolean> => {
    if (!(await mayOverwrite(path))) return false;
    await ownWrite(path, () => host.writeDocumentBase64(path, toBytes(bytes)));
    await refreshFingerprint(path);
    store.setDocxDirty((s) => withoutPath(s, path));
    return true;
  };

  const saveDocxAs = async (doc: OpenDocument, bytes: ArrayBuffer | Uint8Array): Promise<string | null> => {
    const suggested = isUntitledPath(doc.path) ? untitledSaveName("", "docx") : baseName(doc.path);
    const target = await host.saveFileDialog(suggested, "docx");
    if (!target) return null;
    const claim = claimTarget(doc, target);
    if (!claim.ok) return null;
    await ownWrite(target, () => host.writeDocumentBase64(target, toBytes(bytes)));
    return adoptWrittenBinary(doc, target, claim.displaced);
  };

  const failSoft = async <T>(run: () => Promise<T>, fallback: T): Promise<T> => {
    try {
      return await run();
    } catch (err) {
      setError(errorMessage(err));
      return fallback;
    }
  };

  /** Save from the user interface: pending drafts are written first, so they match what is saved. */
  const onSave = (doc: OpenDocument, options: { silent?: boolean } = {}) => {
    drafts.flushDraftsFor(doc.path);
    return saveDoc(doc, options);
  };

  const onSaveAs = (given: OpenDocument): Promise<string | null> => {
    drafts.flushDraftsFor(given.path);
    return once(`save-as:${given.path}`, () =>
      failSoft(async () => {
        const doc = docOf(given.path) ?? given;
        if (doc.format === "web") return null;
        if (doc.format === "docx") return onDocxSaveAs(doc);
        if (doc.format === "image") return saveImageAs(doc);
        return saveTextAs(doc);
      }, null),
    );
  };

  const onDocxSave = (path: string, bytes: ArrayBuffer | Uint8Array) =>
    once(`save:${path}`, () => failSoft(() => saveDocxBytes(path, bytes), false));

  const onDocxSaveAs = async (
    doc: OpenDocument,
    bytes?: ArrayBuffer | Uint8Array,
  ): Promise<string | null> => {
    const b = bytes ?? (await docxSavers.get(doc.path)?.());
    if (!b) return null;
    return failSoft(() => saveDocxAs(doc, b), null);
  };

  const onImageSaveAs = (doc: OpenDocument) => failSoft(() => saveImageAs(doc), null);

  const onDocxChange = (path: string) => {
    store.setDocxDirty((s) => withPath(s, path));
    scheduleAutosave(path);
  };
  const onImageChange = (path: string) => {
    store.setImageDirty((s) => withPath(s, path));
    scheduleAutosave(path);
  };

  // ---- autosave
  const cancelAutosave = (path: string) => {
    const t = autosaveTimers.get(path);
    if (t !== undefined) clearTimeout(t);
    autosaveTimers.delete(path);
  };

  function scheduleAutosave(path: string) {
    cancelAutosave(path);
    if (!deps.settings().autoSave || isUntitledPath(path) || isWebPath(path)) return;
    autosaveTimers.set(
      path,
      setTimeout(() => {
        autosaveTimers.delete(path);
        void autosave(path);
      }, AUTOSAVE_DELAY_MS),
    );
  }

  const autosave = async (path: string) => {
    const doc = docOf(path);
    // A document whose file changed on disk waits for the user's answer.
    if (!doc || !isDirty(doc) || state.conflicts.includes(path)) return;
    const active = store.activePath() === path;
    if (doc.format === "docx") {
      if (!active) return;
      const bytes = await docxSavers.get(path)?.();
      if (bytes) await onDocxSave(path, bytes);
    } else if (doc.format === "image") {
      if (active && imageExportFormat(path)) await saveDoc(doc, { silent: true });
    } else if (doc.format === "html" && deps.html) {
      await deps.html.saveAll(path, { silent: true });
    } else await saveDoc(doc, { silent: true });
  };

  const onAutoSaveSetting = (on: boolean) => {
    if (!on) {
      for (const path of [...autosaveTimers.keys()]) cancelAutosave(path);
      return;
    }
    for (const doc of store.openDocs()) if (isDirty(doc)) scheduleAutosave(doc.path);
  };

  // =================================================================================================
  // Closing, reopening, reloading
  // =================================================================================================

  const teardownDoc = (path: string, doc: OpenDocument) => {
    if (isUntitledPath(path)) drafts.deleteDraft(path);
    else {
      drafts.deleteFileDraft(path);
      closedTabs = closedTabs.filter((c) => c.path !== path);
      if (doc.format === "web" && doc.web) {
        closedTabs.push({ path, url: doc.web.url });
        if (closedTabs.length > CLOSED_TAB_LIMIT) closedTabs.shift();
      } else {
        closedTabs.push({ path });
        const dropped: ClosedTab[] = [];
        while (closedTabs.length > CLOSED_TAB_LIMIT) dropped.push(closedTabs.shift()!);
        for (const c of dropped) if (c.url === undefined) releaseGrant(c.path);
      }
    }
    fingerprints.delete(path);
    dropConflict(path);
    cancelAutosave(path);
    viewState.dropViewState(path);
    setEdit(path, undefined);
    store.setDocxDirty((s) => withoutPath(s, path));
    store.setImageDirty((s) => withoutPath(s, path));
    docxSavers.delete(path);
    imageSavers.delete(path);
    const pages = store.htmlPages().get(path);
    if (pages) {
      store.writeHtmlPages((m) => {
        const next = new Map(m);
        next.delete(path);
        return next;
      });
      for (const page of pages.keys()) if (page !== path) releaseGrant(page);
    }
    for (const imported of store.forgetMdxGrants(path)) releaseGrant(imported);
    store.setHtmlActivePage((m) => {
      if (!m.has(path)) return m;
      const next = new Map(m);
      next.delete(path);
      return next;
    });
    store.setHtmlApplyNonce((m) => {
      if (!m.has(path)) return m;
      const next = new Map(m);
      next.delete(path);
      return next;
    });
  };

  const doClose = (path: string) => {
    const doc = docOf(path);
    if (!doc) return;
    const next = pickNextActiveTab(store.openDocs(), path, activationOrder);
    const wasActive = store.activePath() === path;
    removeTab(path);
    if (wasActive) {
      if (next) activate(next);
      else store.setActivePath(null);
    }
    teardownDoc(path, doc);
  };

  const requestClose = (path: string) => {
    const doc = docOf(path);
    if (!doc) return;
    if (!isDirty(doc)) return doClose(path);
    if (doc.format === "docx" && store.activePath() !== path) activate(path);
    if (doc.format === "html" && deps.html)
      return setState({ htmlConfirm: { entryPath: path, mode: "close" } });
    setState({ confirmClose: path });
  };

  const closeAll = () => {
    const dirty: OpenDocument[] = [];
    for (const doc of store.openDocs()) {
      if (isDirty(doc)) dirty.push(doc);
      else {
        removeTab(doc.path);
        teardownDoc(doc.path, doc);
      }
    }
    if (dirty.length > 0) {
      activate(dirty[0].path);
      requestClose(dirty[0].path);
    } else store.setActivePath(null);
  };

  const confirmSave = async () => {
    const path = state.confirmClose;
    const doc = path ? docOf(path) : null;
    setState({ confirmClose: null });
    if (!doc) return;
    let saved: string | null = null;
    if (doc.format === "docx") {
      if (isUntitledPath(doc.path)) saved = await onDocxSaveAs(doc);
      else {
        const bytes = await docxSavers.get(doc.path)?.();
        if (bytes && (await onDocxSave(doc.path, bytes))) saved = doc.path;
      }
    } else saved = await saveDoc(doc);
    const after = saved ? docOf(saved) : null;
    if (after && !isDirty(after)) doClose(saved!);
  };

  const confirmDontSave = () => {
    const path = state.confirmClose;
    setState({ confirmClose: null });
    if (path) doClose(path);
  };

  const reopenLastClosed = async () => {
    const entry = closedTabs.pop();
    if (!entry) return;
    if (entry.url !== undefined) return openLiveUrl(entry.url);
    if (docOf(entry.path)) return activate(entry.path);
    // The entry keeps holding the grant until the tab has taken it over.
    closedTabs.push(entry);
    try {
      await once(`open:${entry.path}`, () => openOrThrow(entry.path, {}, perfNow()));
    } catch {
      deps.toast(TEXT.reopenFailed, "info");
    } finally {
      closedTabs = closedTabs.filter((c) => c !== entry);
      releaseGrant(entry.path);
    }
  };

  const applyReload = async (path: string) => {
    const doc = docOf(path);
    if (!doc || isWebPath(path)) return;
    try {
      const read = await host.readDocument(path);
      if (!docOf(path)) return;
      storeFingerprint(read.path, read.fingerprint);
      replaceTab(path, read);
      dropConflict(path);
      // Every kind of unsaved change goes: the tab shows the file again.
      setEdit(path, undefined);
      store.setDocxDirty((s) => withoutPath(s, path));
      store.setImageDirty((s) => withoutPath(s, path));
      drafts.deleteFileDraft(path);
      cancelAutosave(path);
    } catch {
      deps.toast(TEXT.reloadFailed, "info");
    }
  };

  const reload = async (path: string, options: { force?: boolean } = {}) => {
    if (isWebPath(path)) return;
    if (!options.force && selfSaved.has(path)) return;
    let disk: Fingerprint | null = null;
    const known = fingerprints.get(path);
    if (!options.force && known) {
      try {
        disk = await host.getFileFingerprint(path);
      } catch {
        disk = null;
      }
      if (disk && sameFingerprint(disk, known)) return;
    }
    const doc = docOf(path);
    if (doc) {
      if (isDirty(doc)) raiseConflict(path, disk);
      else await applyReload(path);
    } else await deps.html?.reloadSubpage(path);
  };

  /** "Keep my changes": the on-disk change is accepted as seen, so the next save writes this version. */
  const keepMine = (path: string) => {
    const seen = conflictSeen.get(path);
    if (seen) fingerprints.set(path, seen);
    dropConflict(path);
  };

  const reloadFromDisk = async (path: string) => {
    await applyReload(path);
  };

  // ---- the window
  const quitBlockers = (): string[] => {
    drafts.flushAllDrafts();
    const unstored = new Set(drafts.unstoredDraftPaths());
    const restore = deps.settings().restoreSession;
    return store
      .openDocs()
      .filter((d) => wouldLoseOnQuit(d, isDirty(d), unstored, restore))
      .map((d) => d.path);
  };

  const quitNow = () => {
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
        if (!(await deps.printPdfUrl(doc.assetUrl))) {
          log.error("print:failed", "pdf");
          deps.toast(TEXT.printFailed, "error");
        }
      } catch (err) {
        log.error("print:failed", `pdf: ${errorMessage(err)}`);
        deps.toast(TEXT.printFailed, "error");
      }
      return;
    }
    if (firePageEvent(PageEvent.print)) return;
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

  // ---- savers registered by viewers
  const registerDocxSaver = (path: string, saver: DocxSaver | null) => {
    if (saver) docxSavers.set(path, saver);
    else docxSavers.delete(path);
  };
  const registerImageSaver = (path: string, saver: ImageSaver | null) => {
    if (saver) imageSavers.set(path, saver);
    else imageSavers.delete(path);
  };

  // ---- untitled documents across a start
  /** Adds a tab for each untitled path not yet open, with its draft as its text; numbers go on above them. */
  const restoreUntitled = (paths: readonly string[]) => {
    for (const path of paths) {
      const m = /^untitled:(\d+)$/.exec(path);
      if (!m) continue;
      const n = Number(m[1]);
      if (n >= untitledCounter) untitledCounter = n + 1;
      if (!docOf(path))
        appendTab({
          path,
          displayName: `Untitled ${n}`,
          format: "txt",
          content: "",
          lossy: false,
          encoding: "UTF-8",
          fingerprint: { mtimeMs: 0, size: 0 },
        });
      setEdit(path, drafts.readDraft(path) ?? "");
      viewState.setView(path, "preview");
    }
  };

  const dispose = () => {
    for (const t of autosaveTimers.values()) clearTimeout(t);
    autosaveTimers.clear();
    for (const t of selfSaved.values()) clearTimeout(t);
    selfSaved.clear();
  };

  return {
    // state
    getState: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    setError,
    setConfirmClose: (confirmClose: string | null) => setState({ confirmClose }),
    setConfirmQuit: (confirmQuit: readonly string[] | null) => setState({ confirmQuit }),
    setRestoringSession: (restoringSession: boolean) => setState({ restoringSession }),
    setHtmlConfirm: (htmlConfirm: HtmlConfirm | null) => setState({ htmlConfirm }),
    setHtmlConflict: (htmlConflict: HtmlConflict | null) => setState({ htmlConflict }),
    // rules
    isDirty,
    titleFor,
    editedText,
    // opening
    activate,
    open,
    openLiveUrl,
    openRecent,
    onOpenDialog,
    openImageSibling,
    newDocument,
    duplicateAsDraft,
    onTxtChange,
    // saving
    onSave,
    saveDoc,
    onSaveAs,
    onDocxSave,
    onDocxSaveAs,
    onImageSaveAs,
    onDocxChange,
    onImageChange,
    writeImagePayload,
    markSelfSaved,
    refreshFingerprint,
    releaseReplacedBackingPath,
    scheduleAutosave,
    onAutoSaveSetting,
    registerDocxSaver,
    registerImageSaver,
    // closing and reloading
    requestClose,
    doClose,
    teardownDoc,
    closeAll,
    confirmSave,
    confirmDontSave,
    reopenLastClosed,
    reload,
    applyReload,
    keepMine,
    reloadFromDisk,
    releaseGrant,
    // window
    quitBlockers,
    quitNow,
    onWindowCloseRequest,
    onPrint,
    onEditImageExternal,
    restoreUntitled,
    // counters (the start-up restore continues them)
    untitledCounter: {
      get: () => untitledCounter,
      bumpPast(n: number) {
        if (n >= untitledCounter) untitledCounter = n + 1;
      },
    },
    fingerprintOf: (path: string) => fingerprints.get(path),
    storeFingerprint,
    closedTabs: () => closedTabs as readonly ClosedTab[],
    activationOrder: () => activationOrder as readonly string[],
    dispose,
  };
}
