// What the parts of the document session share: its observable state, the cells its parts read when
// they act (fingerprints, own writes, activation order, closed tabs), the tab operations over the
// document store, the dirty rule, the conflicts raised by outside changes, and the grants the tabs
// hold. The controller (documentSession.ts), saving (documentSaver.ts) and closing (documentCloser.ts)
// all work on the one core made here.

import * as bridge from "../hostBridge";
import {
  displayNameForPath,
  isUntitledPath,
  stripKnownExtension,
  untitledNameFromText,
  type DocumentFormat,
  type Fingerprint,
  type OpenDocument,
  type SaveRecovery,
} from "../hostBridge";
import type { DocumentStore, HtmlPages } from "./documentStore";
import type { Drafts } from "./drafts";
import type { Library } from "./library";
import { isWebPath } from "../urls";
import { piecesOfString, type TextPieces } from "../textPieces";
import type { ViewState } from "./viewState";

// ---- Constants and texts ----------------------------------------------------------------------------

export const SELF_SAVE_WINDOW_MS = 500;

export const TEXT = {
  unsupported: (ext: string) =>
    `Quillet can't open ${ext} files yet. Supported: Markdown, TXT, HTML, DOCX, PDF, and images (PNG, JPG, WEBP, GIF, BMP, SVG, ICO, AVIF).`,
  nameNotText: (shown: string) =>
    `Quillet can't open “${shown}”: its name is not valid UTF-8 (� marks the bytes that are not). Rename the file to open it.`,
  pathRefused: (shown: string, reason: string) => `“${shown}” ${reason}.`,
  badUrl: "Open URL accepts http(s) URLs, localhost previews, and bare domains.",
  ownOrigin:
    "Quillet cannot frame its own app origin. Use the localhost port for the app you want to preview.",
  saved: (name: string) => `Saved ${name}`,
  nothingToSave: (name: string) => `Nothing to save: ${name} has no unsaved changes`,
  duplicated: "Duplicated as a draft",
  webPrint: "Printing web tabs isn't supported yet",
  printFailed: "Couldn't open print dialog",
  printNotReady: (name: string) => `${name} isn't ready to print yet. Try again in a moment.`,
  reopenFailed: "Couldn't reopen — the file may have been removed",
  reloadFailed: "Couldn't reload the changed file on disk",
  imageCopyFormats: "Save image copies as .png, .jpg, .jpeg, or .webp.",
  targetOpenElsewhere: (name: string) =>
    `“${name}” is open in another tab with unsaved changes. Save or close that tab first, then try Save As again.`,
} as const;

// ---- Types ------------------------------------------------------------------------------------------

export type ToastKind = "info" | "success" | "error";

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
  | "saveSetupRecovery"
  | "loadSetupRecovery"
  | "clearSetupRecovery"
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
  /** A read of the file already under way (a launch's file, read as the page started); null when none. */
  takeReadAhead?(path: string): Promise<OpenDocument> | null;
  /** Prints a PDF tab whose viewer has no print handler: its file as it is, or its pages from `url`. */
  printPdfUrl?(url: string, path: string): Promise<boolean>;
  /** Whether the viewer in front is drawn, and the wait for the next frame, while a print waits for it. */
  frontViewerUp?(): boolean;
  nextFrame?(): Promise<void>;
  html?: HtmlPageOps;
};

export type HtmlConfirm = { entryPath: string; mode: "save" | "close" };
export type HtmlConflict = { entryPath: string; pagePath: string };

/** What the session's dialogs and status lines show. */
export type SessionState = {
  /** The message of the error dialog: one failure, or one line per failure. */
  readonly error: string | null;
  /** The error dialog's title: what failed ("Couldn’t open that", "Couldn’t save notes.md"). */
  readonly errorTitle: string | null;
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

/** What a reported failure was doing: opening (reading) or saving (writing, exporting). */
export type FailedAction = "open" | "save";
type Failure = { name: string | null; message: string; action: FailedAction };

/**
 * The error dialog's title. A failed save must not read as a failed open: the user would think the
 * file is gone rather than that their work is not written. One failure names its file.
 */
export function failureTitle(failures: readonly Failure[]): string {
  const saving = failures.every((f) => f.action === "save");
  const opening = failures.every((f) => f.action === "open");
  if (failures.length === 1) {
    const name = failures[0].name ?? "that";
    return saving ? `Couldn’t save ${name}` : `Couldn’t open ${name}`;
  }
  if (saving) return "Couldn’t save these files";
  return opening ? "Couldn’t open these files" : "Couldn’t open or save these files";
}

// ---- Pure helpers -----------------------------------------------------------------------------------

/**
 * The notice of a finished text save. A file read in another encoding may come back in UTF-8 (when
 * that encoding cannot hold a character typed since, and always for UTF-16); that changes the file's
 * bytes, so the notice says so, even for a save nobody asked for.
 */
export function savedNotice(
  name: string,
  readIn: string,
  written: string,
): { text: string; kind: ToastKind; always: boolean } {
  const same = !written || !readIn || written.toLowerCase() === readIn.toLowerCase();
  if (same) return { text: TEXT.saved(name), kind: "success", always: false };
  const why = /^utf-16/i.test(readIn)
    ? `${readIn} text is always saved as ${written}`
    : `${readIn} cannot hold some characters`;
  return { text: `${TEXT.saved(name)} as ${written}: ${why}`, kind: "info", always: true };
}

/** What the user is told of a save of `name` that the program did not finish, found when it was read. */
export function saveRecoveryNotice(name: string, r: SaveRecovery): string {
  const lead = `The last save of ${name} did not finish (Quillet stopped while it ran).`;
  switch (r.outcome) {
    case "not_reached":
      return `${lead} It had not changed the file: it holds what it held before that save.`;
    case "finished":
      return `${lead} It had written the file whole: it holds what that save wrote.`;
    case "restored_new":
      return `${lead} The file was left part written; Quillet put back, whole, the version that save was writing.`;
    case "restored_old":
      return `${lead} The file was left part written; Quillet put back, whole, the version from before that save.`;
    case "backup_kept":
      return `${lead} The file has changed since; the version from before that save is kept beside it as ${r.backup ?? "a hidden backup"}.`;
  }
}

/** The text of a failure: a thrown error's message, a text as it is, else a record's message, error or code. */
const MIB = 1024 * 1024;

/** What the host opens of each format at most, by file size, and what the user calls them. */
const OPEN_LIMITS: Readonly<Record<string, { what: string; bytes: number }>> = {
  txt: { what: "text files", bytes: 20 * MIB },
  md: { what: "Markdown files", bytes: 20 * MIB },
  mdx: { what: "MDX files", bytes: 20 * MIB },
  html: { what: "HTML files", bytes: 20 * MIB },
  image: { what: "images", bytes: 50 * MIB },
  docx: { what: "Word documents", bytes: 150 * MIB },
  pdf: { what: "PDFs", bytes: 150 * MIB },
};

/** A size in mebibytes with one decimal ("52.9 MiB"), whole ones without ("20 MiB"). */
export function mebibytes(bytes: number): string {
  const m = bytes / MIB;
  return `${Number.isInteger(m) ? m : m.toFixed(1)} MiB`;
}

/**
 * Why a file was refused for its size, with the size and the limit ("report.log is 52.9 MiB; Quillet
 * opens text files up to 20 MiB"), so the user knows it is the size and not the file that is wrong.
 * Null for a format without a limit.
 */
export function tooLargeText(name: string, format: string, size: number | null): string | null {
  const limit = OPEN_LIMITS[format];
  if (!limit) return null;
  const up = `Quillet opens ${limit.what} up to ${mebibytes(limit.bytes)}`;
  return size !== null && size > limit.bytes
    ? `${name} is ${mebibytes(size)}; ${up}.`
    : `${name} is larger than Quillet opens: ${up}.`;
}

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

export const withoutPath = (set: ReadonlySet<string>, path: string) => {
  if (!set.has(path)) return set;
  const next = new Set(set);
  next.delete(path);
  return next;
};

export const withPath = (set: ReadonlySet<string>, path: string) => {
  if (set.has(path)) return set;
  return new Set(set).add(path);
};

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

// ---- The core ---------------------------------------------------------------------------------------

export type SessionCore = ReturnType<typeof createSessionCore>;

type Timer = ReturnType<typeof setTimeout>;

export function createSessionCore(
  deps: SessionDeps,
  hooks: {
    /** Hears every activation that changed the active tab. */
    activated(path: string): void;
  },
) {
  const { store } = deps;
  const bare: SessionHost = deps.host ?? bridge;
  // A read that found a save the program did not finish tells the user what the file holds now; the
  // tab keeps no record of it.
  const host: SessionHost = {
    ...bare,
    readDocument: async (path) => {
      const { saveRecovery, ...doc } = await bare.readDocument(path);
      if (saveRecovery) deps.toast(saveRecoveryNotice(doc.displayName, saveRecovery), "info");
      return doc;
    },
  };
  const log = deps.log ?? { event() {}, error() {}, perf() {} };
  const perfNow =
    deps.perfNow ?? (() => (typeof performance !== "undefined" ? performance.now() : Date.now()));

  // ---- observable state
  let state: SessionState = {
    error: null,
    errorTitle: null,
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
  // Failures that come while the notice shows are listed in it, not put in place of the one shown:
  // opening several files at once must report every one that failed. null dismisses the notice.
  let failures: Failure[] = [];
  const setError = (message: string | null, name?: string, action: FailedAction = "open") => {
    if (message === null) {
      failures = [];
      return setState({ error: null, errorTitle: null });
    }
    const failure = { name: name ?? null, message, action };
    if (failures.some((f) => f.name === failure.name && f.message === failure.message)) return;
    failures = [...failures, failure];
    const text =
      failures.length === 1
        ? message
        : failures.map((f) => (f.name ? `${f.name}: ${f.message}` : f.message)).join("\n");
    setState({ error: text, errorTitle: failureTitle(failures) });
  };

  // ---- cells read at call time
  let tabCounter = 1;
  const fingerprints = new Map<string, Fingerprint>();
  const selfSaved = new Map<string, Timer>();
  // Changes reported while a path was in its own-write window, checked again once the window ends: the
  // window hides the program's own write, not another program's that came right after it.
  const changedWhileSelfSaved = new Map<string, () => void>();
  const refs = {
    /** Each path moves to the end whenever it becomes the active path. */
    activationOrder: [] as string[],
    /** Tabs that can be reopened, newest last. */
    closedTabs: [] as ClosedTab[],
  };
  // The disk fingerprint seen when a conflict was raised: keeping one's own version accepts it.
  const conflictSeen = new Map<string, Fingerprint | null>();
  const inFlight = new Map<string, Promise<unknown>>();

  /** Runs one operation per key at a time: a second request while one runs gets the running one's answer. */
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
    refs.activationOrder = refs.activationOrder.filter((p) => p !== path);
  };

  // What renders show (titles, dirty marks) reads the edits as written; what acts on the text has
  // the editors write what they still hold first.
  const storedText = (doc: OpenDocument) => store.edits.get(doc.path) ?? doc.content;
  const editedText = (doc: OpenDocument) => {
    store.flushPendingEdits();
    return storedText(doc);
  };
  // What a save writes: the editor's text as pieces of its own where it has them (a large text need
  // not become one string before it goes), else the edit as written, or the content.
  const textToSave = (doc: OpenDocument): TextPieces =>
    store.editorTextOf(doc.path, () => editedText(doc)) ?? piecesOfString(editedText(doc));

  const setEdit = (path: string, text: string | undefined) => {
    if (store.edits.get(path) === text) return;
    store.writeEdits((m) => {
      if (text === undefined) m.delete(path);
      else m.set(path, text);
      return m;
    });
  };

  const isDirty = (doc: OpenDocument): boolean => {
    if ((doc.format === "web" && doc.web) || doc.format === "pdf") return false;
    if (doc.format === "docx") return store.docxDirty().has(doc.path);
    if (doc.format === "image") return store.imageDirty().has(doc.path);
    if (store.hasPendingEdit(doc.path) || storedText(doc) !== doc.content) return true;
    if (doc.format === "html") {
      const pages = store.htmlPages().get(doc.path);
      if (pages) for (const b of pages.values()) if (b.edited !== b.original) return true;
    }
    return false;
  };

  const titleFor = (doc: OpenDocument): string => {
    if (doc.format === "web" && doc.web) return doc.displayName;
    if (isUntitledPath(doc.path)) {
      // Until its first words are typed an untitled document goes by its number, so two empty ones
      // can be told apart in the sidebar and the palette.
      const text = storedText(doc);
      return text.trim() ? untitledNameFromText(text) : displayNameForPath(doc.path);
    }
    return stripKnownExtension(doc.displayName);
  };

  const activate = (path: string) => {
    store.flushPendingEdits();
    refs.activationOrder = [...refs.activationOrder.filter((p) => p !== path), path];
    const changed = store.activePath() !== path;
    store.setActivePath(path);
    if (changed) hooks.activated(path);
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
      setTimeout(() => {
        selfSaved.delete(path);
        const check = changedWhileSelfSaved.get(path);
        changedWhileSelfSaved.delete(path);
        check?.();
      }, SELF_SAVE_WINDOW_MS),
    );
  };

  /** Runs `check` once the path's own-write window has ended (once, however often it is asked). */
  const afterSelfSave = (path: string, check: () => void) => {
    changedWhileSelfSaved.set(path, check);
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

  // ---- conflicts with outside changes
  const raiseConflict = (path: string, seen: Fingerprint | null) => {
    conflictSeen.set(path, seen);
    if (!state.conflicts.includes(path)) setState({ conflicts: [...state.conflicts, path] });
  };

  const dropConflict = (path: string) => {
    conflictSeen.delete(path);
    if (state.conflicts.includes(path)) setState({ conflicts: state.conflicts.filter((p) => p !== path) });
  };

  // ---- grants
  const holders = (path: string) =>
    grantHolders(path, {
      openDocs: store.openDocs(),
      htmlPages: store.htmlPages(),
      mdxGrants: store.mdxGrants(),
      closedTabs: refs.closedTabs,
    });

  const releaseGrant = (path: string) => {
    if (isUntitledPath(path) || isWebPath(path)) return;
    if (holders(path) === 0) void host.revokePath(path);
  };

  // ---- background library work: a failure here never turns a finished open or save into an error
  const background = (what: string, p: Promise<unknown>) => {
    p.catch((err) => log.error(`library:${what}`, errorMessage(err)));
  };

  const dispose = () => {
    for (const t of selfSaved.values()) clearTimeout(t);
    selfSaved.clear();
    changedWhileSelfSaved.clear();
  };

  return {
    deps,
    store,
    viewState: deps.viewState,
    library: deps.library,
    drafts: deps.drafts,
    host,
    log,
    perfNow,
    refs,
    fingerprints,
    selfSaved,
    conflictSeen,
    getState: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    setState,
    setError,
    once,
    docOf,
    withTabKey,
    replaceTab,
    appendTab,
    removeTab,
    editedText,
    textToSave,
    setEdit,
    isDirty,
    titleFor,
    activate,
    storeFingerprint,
    markSelfSaved,
    afterSelfSave,
    refreshFingerprint,
    raiseConflict,
    dropConflict,
    releaseGrant,
    background,
    dispose,
  };
}
