// The one list of the names the front end shares across its modules: local-storage keys, the events
// fired on the page's window, and the events the host sends. Every writer and reader takes its name
// (and the shape of its value) from here, so no other module spells one.

// ---- Local storage ----------------------------------------------------------------------------------

// All stored values are texts; the comments give what the text holds.
export const StorageKey = {
  /** JSON settings record; mirrored to the host's settings store under the same key. */
  settings: "ql.settings.v1",
  /** The current theme's page colour, "#rrggbb"; read by the boot script before the app loads. */
  lastInk: "ql.lastInk",
  /** JSON list of local diagnostic entries, oldest first. */
  diagnostics: "ql.diagnostics",
  /** Sidebar width in whole pixels. */
  sidebarWidth: "ql.sidebar.width",
  /** "1" or "0". */
  sidebarPinned: "ql.sidebar.pinned",
  /** JSON list of at most 8 URL texts, newest first. */
  recentUrls: "quillet:recent-urls",
  /** JSON `UpdateCheckRecord`. */
  updateCheck: "ql.updateCheck.v1",
  /** JSON list of the open untitled paths. */
  sessionOpen: "ql.session.open",
  /** The active untitled path; absent when none is active. */
  sessionActive: "ql.session.active",
  /** The PDF viewer's side-panel choice. */
  pdfPanel: "ql.pdf.panel",
  /** JSON `LiveRecord`: the workspace as it stands, for a page the host had to stop or that crashed. */
  liveWorkspace: "ql.workspace.live",
} as const;

export type StorageKeyName = (typeof StorageKey)[keyof typeof StorageKey];

/** Prefix of the draft text of a document; the rest of the key is the document's path. */
export const DRAFT_KEY_PREFIX = "ql.draft.";
/** Prefix of the drafts of untitled documents, the only drafts kept across a start. */
export const UNTITLED_DRAFT_KEY_PREFIX = "ql.draft.untitled:";
/** Prefix of the JSON `FileDraftRecord` of a file-backed text document. */
export const FILE_DRAFT_KEY_PREFIX = "ql.filedraft.";

export type DraftKey = `${typeof DRAFT_KEY_PREFIX}${string}`;
export type FileDraftKey = `${typeof FILE_DRAFT_KEY_PREFIX}${string}`;
/** Every key the front end stores under. */
export type StoredKey = StorageKeyName | DraftKey | FileDraftKey;

export function draftKey(path: string): DraftKey {
  return `${DRAFT_KEY_PREFIX}${path}`;
}

export function fileDraftKey(path: string): FileDraftKey {
  return `${FILE_DRAFT_KEY_PREFIX}${path}`;
}

/** A draft key that start-up deletes: every draft key that is not an untitled document's. */
export function isStaleDraftKey(key: string): key is DraftKey {
  return key.startsWith(DRAFT_KEY_PREFIX) && !key.startsWith(UNTITLED_DRAFT_KEY_PREFIX);
}

export type UpdateCheckRecord = { checkedAt: number; state: "current" | "available"; version: string };
export type FileDraftRecord = { base: string; text: string };

/** The cached update check, or null when the text is not a well-formed record. */
export function parseUpdateCheckRecord(text: string | null): UpdateCheckRecord | null {
  const v = parseJson(text);
  if (!isRecord(v)) return null;
  if (typeof v.checkedAt !== "number" || typeof v.version !== "string") return null;
  if (v.state !== "current" && v.state !== "available") return null;
  return { checkedAt: v.checkedAt, state: v.state, version: v.version };
}

export function parseFileDraftRecord(text: string | null): FileDraftRecord | null {
  const v = parseJson(text);
  if (!isRecord(v) || typeof v.base !== "string" || typeof v.text !== "string") return null;
  return { base: v.base, text: v.text };
}

/** A stored JSON list of texts (recent URLs, open untitled paths); anything else gives an empty list. */
export function parseTextList(text: string | null): string[] {
  const v = parseJson(text);
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

// ---- Events on the page's window --------------------------------------------------------------------

export const PageEvent = {
  /** Cancelable. The active viewer prints its document itself and cancels; uncancelled, the window prints. */
  print: "quillet:print",
  /** Cancelable. Undo in the text editor. */
  undo: "quillet:undo",
  /** Cancelable. Redo in the text editor. */
  redo: "quillet:redo",
  /** The HTML viewer reloads the shown page from disk. */
  htmlReload: "quillet:html-reload",
  /** The HTML viewer opens or closes its source drawer. */
  htmlToggleSource: "quillet:html-toggle-source",
  /** Cancelable. The HTML viewer selects all inside its frame and cancels. */
  htmlSelectAll: "quillet:html-select-all",
  /** The live web page reloads. */
  webReload: "quillet:web-reload",
  /** Custom: `OpenUrlTabDetail`. Opens a live web tab. */
  openUrlTab: "quillet:open-url-tab",
  /** Opens the find bar without replace mode. */
  openFind: "quillet:open-find",
  /** Custom: `FindStepDetail`. Previous or next match. */
  findStep: "quillet:find-step",
  /** Custom without data. Collapses or expands the sidebar. */
  toggleSidebar: "quillet:toggle-sidebar",
} as const;

export type PageEventName = (typeof PageEvent)[keyof typeof PageEvent];

/** A URL text, or a record asking for a background tab. */
export type OpenUrlTabDetail = string | { url: string; background?: boolean };
export type FindStepDetail = { dir: -1 | 1 };

type PageEventDetails = {
  "quillet:open-url-tab": OpenUrlTabDetail;
  "quillet:find-step": FindStepDetail;
};
export type PageEventDetail<N extends PageEventName> = N extends keyof PageEventDetails
  ? PageEventDetails[N]
  : undefined;

const CANCELABLE: ReadonlySet<string> = new Set([
  PageEvent.print,
  PageEvent.undo,
  PageEvent.redo,
  PageEvent.htmlSelectAll,
]);
const CUSTOM: ReadonlySet<string> = new Set([
  PageEvent.openUrlTab,
  PageEvent.findStep,
  PageEvent.toggleSidebar,
]);

/**
 * Fires an in-page event synchronously and answers whether a listener cancelled it (always false for
 * events that cannot be cancelled).
 */
export function firePageEvent<N extends PageEventName>(
  name: N,
  ...detail: PageEventDetail<N> extends undefined ? [] : [PageEventDetail<N>]
): boolean {
  if (typeof window === "undefined") return false;
  const cancelable = CANCELABLE.has(name);
  const event = CUSTOM.has(name)
    ? new CustomEvent(name, { cancelable, detail: detail[0] })
    : new Event(name, { cancelable });
  window.dispatchEvent(event);
  return event.defaultPrevented;
}

/**
 * Listens to an in-page event; the handler gets the event's detail (undefined for plain events) and the
 * event itself, whose `preventDefault` takes a cancelable request. Answers the function that stops it.
 */
export function listenPageEvent<N extends PageEventName>(
  name: N,
  handler: (detail: unknown, event: Event) => void,
): () => void {
  if (typeof window === "undefined") return () => {};
  const fn = (e: Event) => handler(e instanceof CustomEvent ? e.detail : undefined, e);
  window.addEventListener(name, fn);
  return () => window.removeEventListener(name, fn);
}

/** The URL and background flag of an "open URL in a tab" request, or null for any other detail. */
export function parseOpenUrlTabDetail(detail: unknown): { url: string; background: boolean } | null {
  if (typeof detail === "string") return detail.trim() ? { url: detail, background: false } : null;
  if (isRecord(detail) && typeof detail.url === "string" && detail.url.trim())
    return { url: detail.url, background: detail.background === true };
  return null;
}

/** The step of a find request: -1 for a negative `dir`, otherwise 1. */
export function parseFindStepDetail(detail: unknown): -1 | 1 {
  return isRecord(detail) && typeof detail.dir === "number" && detail.dir < 0 ? -1 : 1;
}

// ---- Events from the host ---------------------------------------------------------------------------

export const HostEvent = {
  /** A granted path key from a later launch or a drop. */
  openFile: "open-file",
  /** A path handed over by a launch that cannot be opened: its name is not valid UTF-8 (shown with U+FFFD). */
  openNameRefused: "open-name-refused",
  /** Once a run, as the workspace starts: why recent files, the session and settings will not be kept. */
  storageNotice: "storage-notice",
  /** A path handed over by a launch that is not an openable file: {path, reason} ("is a folder, not a file"). */
  openPathRefused: "open-path-refused",
  /** The path key of one changed watched file, as `read_document` reported it. */
  fileChanged: "file-changed",
  /** No payload: save the recovery snapshot and destroy the window. */
  prepareSetup: "prepare-setup",
  /** No payload: look for a recovery snapshot again. */
  restoreSetup: "restore-setup",
  /** A short trace of a drag over the window. */
  dropDebug: "drop-debug",
  /** A download's progress: {event: "Started", contentLength?}, {event: "Progress", chunkLength} or {event: "Finished"}. */
  updateProgress: "update-progress",
  /** A web address to open in a live web tab. */
  openUrl: "quillet:open-url",
  /** No payload: the context menu's view-source item. */
  contextViewSource: "quillet:context-view-source",
  /** No payload: the context menu's open-link-in-tab item. */
  contextOpenLinkTab: "quillet:context-open-link-tab",
  /** No payload: the context menu's open-link-externally item. */
  contextOpenLinkExternal: "quillet:context-open-link-external",
  /** No payload: the user asked to close the window while close interception is on. */
  closeRequested: "quillet:close-requested",
  /** No payload: the program is ending (logout, shutdown, a signal); keep what the page holds and close now. */
  quitNow: "quillet:quit-now",
  /** The host's print of a PDF's pages asks for one page: {job, request, page}. */
  pdfPrintPage: "pdf-print-page",
} as const;

export type HostEventName = (typeof HostEvent)[keyof typeof HostEvent];

/** A launch path that was not opened, and why, in words that follow the path. */
export type RefusedPath = { path: string; reason: string };

export function parseRefusedPath(payload: unknown): RefusedPath | null {
  if (!isRecord(payload) || typeof payload.path !== "string" || typeof payload.reason !== "string")
    return null;
  return { path: payload.path, reason: payload.reason };
}

type HostEventPayloads = {
  "open-file": string;
  "open-name-refused": string;
  "storage-notice": string;
  "open-path-refused": RefusedPath;
  "file-changed": string;
  "drop-debug": string;
  "quillet:open-url": string;
};
export type HostEventPayload<N extends HostEventName> = N extends keyof HostEventPayloads
  ? HostEventPayloads[N]
  : null;

// ---- Page address -----------------------------------------------------------------------------------

/** Query key with which the print-preview window loads the app page. */
export const PRINT_PREVIEW_QUERY_KEY = "quillet-print-preview";

// ---- helpers ----------------------------------------------------------------------------------------

function parseJson(text: string | null): unknown {
  if (text == null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}
