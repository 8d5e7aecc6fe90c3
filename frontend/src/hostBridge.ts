// The one road from the front end to the host: a small wrapper per host command and shell window
// service, subscriptions to host events, and the error shape every failure takes. Each wrapper also
// says what it answers when the page runs in an ordinary browser (front-end development): a neutral
// value, never a failure, except saving, which refuses.

import * as ipc from "./ipc";
import { HostEvent, type HostEventName, type HostEventPayload } from "./keysAndEvents";
import { pageBytesAvailable, readPageBytes } from "./pageBytes";
import { baseName, ensureUrlScheme, formatForPath, normalizeViewMode } from "./paths";
import type { DocumentFormat, ViewMode } from "./paths";

export * from "./paths";

// ---- Errors -----------------------------------------------------------------------------------------

export const HOST_ERROR_CODES = [
  "broker_denied",
  "file_not_found",
  "file_locked",
  "unsupported_format",
  "document_too_large",
  "io",
  "encoding",
  "clipboard",
  "dialog",
  "watch",
  "persistence",
  "other",
] as const;
export type HostErrorCode = (typeof HOST_ERROR_CODES)[number];

/** Every failure a caller of the bridge sees: the host's code, or "unknown" for anything else. */
export type HostError = { code: HostErrorCode | "unknown"; message: string };

export const SAVING_NEEDS_DESKTOP = "Saving requires the desktop app.";

export function normalizeError(value: unknown): HostError {
  if (typeof value === "string") return { code: "unknown", message: value };
  if (value instanceof Error) return { code: "unknown", message: value.message };
  if (typeof value === "object" && value !== null) {
    const v = value as Record<string, unknown>;
    if (typeof v.code === "string" && typeof v.message === "string")
      return { code: v.code as HostError["code"], message: v.message };
    if (typeof v.message === "string") return { code: "unknown", message: v.message };
    try {
      return { code: "unknown", message: JSON.stringify(value) };
    } catch {
      return { code: "unknown", message: String(value) };
    }
  }
  return { code: "unknown", message: String(value) };
}

function fail(message: string): HostError {
  return { code: "unknown", message };
}

// ---- Transport --------------------------------------------------------------------------------------

/** How the bridge reaches the host; tests put a fake host in its place. */
export type HostTransport = {
  isDesktopHost(): boolean;
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  /** Hands bulk bytes to the host outside the command's arguments; without it they go inline. */
  upload?(body: string | Uint8Array): Promise<ipc.UploadReference>;
};

const ipcTransport: HostTransport = {
  isDesktopHost: () =>
    typeof window !== "undefined" && typeof document !== "undefined" && ipc.isDesktopHost(),
  invoke: (name, args) => ipc.invoke(name, args),
  listen: (event, handler) => ipc.listen(event, handler),
  upload: (body) => ipc.upload(body),
};

let transport: HostTransport = ipcTransport;

/** Replaces the transport (null restores the real channel). */
export function setHostTransport(next: HostTransport | null): void {
  transport = next ?? ipcTransport;
}

/** Whether the page runs inside the desktop host; asked afresh every time. */
export function isDesktopHost(): boolean {
  try {
    return transport.isDesktopHost();
  } catch {
    return false;
  }
}

// Arguments given as undefined are left out, so the host sees them as absent.
function compactArgs(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) if (v !== undefined) out[k] = v;
  return out;
}

/** The host commands and shell window services the front end calls. */
export type CommandName =
  | "clear_recent"
  | "clear_session"
  | "check_for_update"
  | "clear_setup_recovery"
  | "corvex_logs_clear"
  | "corvex_logs_collect"
  | "corvex_logs_write"
  | "download_and_install_update"
  | "edit_image_external"
  | "file_fingerprint"
  | "grant_known_file_token"
  | "grant_relative_file"
  | "initial_open_paths"
  | "is_pinned_path"
  | "is_setup_restore_active"
  | "list_recent"
  | "list_sibling_images"
  | "list_system_fonts"
  | "load_session"
  | "load_setup_recovery"
  | "open_devtools"
  | "open_external"
  | "open_file_dialog"
  | "open_linked_document"
  | "open_print_preview_window"
  | "print_current_webview"
  | "read_clipboard_content"
  | "read_document"
  | "read_relative_asset"
  | "read_relative_script"
  | "record_recent"
  | "regrant_saved_target"
  | "reveal_in_file_explorer"
  | "revoke_path"
  | "save_file_dialog"
  | "save_session"
  | "save_setup_recovery"
  | "save_view_state"
  | "set_window_collapsed"
  | "settings_get"
  | "settings_set"
  | "take_print_preview_payload"
  | "toggle_pin"
  | "watch_files"
  | "write_document"
  | "write_document_base64"
  | "shell:window.show"
  | "shell:window.focus"
  | "shell:window.minimize"
  | "shell:window.toggleMaximize"
  | "shell:window.close"
  | "shell:window.destroy"
  | "shell:window.setBackgroundColor"
  | "shell:window.interceptClose"
  | "shell:window.startDrag"
  | "shell:window.isMaximized";

/** Invokes a host command; rejects with a `HostError`. */
export async function invokeCommand<T = unknown>(
  name: CommandName,
  args: Record<string, unknown> = {},
): Promise<T> {
  try {
    return (await transport.invoke(name, compactArgs(args))) as T;
  } catch (err) {
    throw normalizeError(err);
  }
}

// Wrappers share three ways of treating a rejection: pass it on, swallow it, or answer a value.
async function orValue<T>(p: Promise<T>, value: T): Promise<T> {
  try {
    return await p;
  } catch {
    return value;
  }
}

async function absorbed(p: Promise<unknown>): Promise<void> {
  try {
    await p;
  } catch {
    // The caller treats this service as best-effort.
  }
}

async function nothing(p: Promise<unknown>): Promise<void> {
  await p;
}

// ---- Documents --------------------------------------------------------------------------------------

export type Fingerprint = { mtimeMs: number; size: number };

export type OpenDocument = {
  path: string;
  displayName: string;
  format: DocumentFormat;
  content: string;
  /** The stream URL of a binary document's bytes. */
  assetUrl?: string;
  lastView?: ViewMode;
  viewMeta?: unknown;
  lossy: boolean;
  encoding: string;
  fingerprint: Fingerprint;
  /** Present only on live web tabs. */
  web?: { kind: "url"; url: string };
  /** Stable identity of the tab ("tab:{N}"); a tab without one is identified by its path. */
  tabKey?: string;
};

type DocumentAnswer = {
  path?: unknown;
  content?: unknown;
  last_view?: unknown;
  view_meta?: unknown;
  lossy?: unknown;
  encoding?: unknown;
  mtime_ms?: unknown;
  size?: unknown;
  stream_token?: unknown;
  content_bytes?: unknown;
};

// A document's text that the host staged for the page rather than sending it in the answer.
async function collectContent(staged: unknown): Promise<string> {
  const s = staged as { token?: unknown; length?: unknown } | null;
  if (!s || typeof s.token !== "string" || typeof s.length !== "number")
    throw fail("read_document named its text badly");
  if (s.length === 0) return "";
  let bytes: Uint8Array;
  try {
    ({ bytes } = await readPageBytes(s.token));
  } catch (err) {
    throw {
      code: "io",
      message: `The document's text could not be read: ${normalizeError(err).message}`,
    } satisfies HostError;
  }
  if (bytes.length !== s.length)
    throw {
      code: "io",
      message: `The document's text arrived short (${bytes.length} of ${s.length} bytes).`,
    } satisfies HostError;
  // The mark at the start is part of the text: saving writes it back, and the editor keeps it first.
  return new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes);
}

const BINARY_FORMATS: ReadonlySet<DocumentFormat> = new Set(["pdf", "docx", "image"]);

let lastStamp = 0;
// Milliseconds since 1970, but never the same twice, so that two reads in one millisecond still
// give two URLs and the browser view cannot answer the second from its cache.
function uniqueStamp(): number {
  lastStamp = Math.max(Date.now(), lastStamp + 1);
  return lastStamp;
}

/** The URL under which the host's stream scheme serves the file of a stream token. */
export function streamUrl(token: string): string {
  return `quillet-stream://localhost/${encodeURIComponent(token)}?t=${uniqueStamp()}`;
}

function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

function parseViewMeta(v: unknown): unknown {
  if (typeof v !== "string") return undefined;
  try {
    return JSON.parse(v);
  } catch {
    return undefined;
  }
}

export async function readDocument(path: string): Promise<OpenDocument> {
  if (!isDesktopHost()) {
    return {
      path,
      displayName: baseName(path),
      format: formatForPath(path),
      content: "",
      lossy: false,
      encoding: "UTF-8",
      fingerprint: { mtimeMs: 0, size: 0 },
    };
  }
  // With the page's fast road in place the text comes by descriptor, not inside the answer.
  const byDescriptor = pageBytesAvailable();
  const raw = await invokeCommand<DocumentAnswer | null>("read_document", {
    path,
    contentBy: byDescriptor ? "descriptor" : undefined,
  });
  if (!raw || typeof raw !== "object") throw fail("read_document answered no document");
  if (raw.content_bytes !== undefined && raw.content_bytes !== null)
    raw.content = await collectContent(raw.content_bytes);
  // The host may have followed a link to another file: the answered path decides the format, so a
  // link to a PDF is never shown (and saved) as an empty text document.
  const docPath = typeof raw.path === "string" && raw.path ? raw.path : path;
  const format = formatForPath(docPath);
  let assetUrl: string | undefined;
  if (BINARY_FORMATS.has(format)) {
    if (typeof raw.stream_token !== "string" || !raw.stream_token) throw fail("binary stream token missing");
    assetUrl = streamUrl(raw.stream_token);
  }
  const doc: OpenDocument = {
    path: docPath,
    displayName: baseName(docPath),
    format,
    content: format === "image" || typeof raw.content !== "string" ? "" : raw.content,
    lossy: raw.lossy === true,
    encoding: typeof raw.encoding === "string" && raw.encoding ? raw.encoding : "UTF-8",
    fingerprint: { mtimeMs: num(raw.mtime_ms), size: num(raw.size) },
  };
  if (assetUrl !== undefined) doc.assetUrl = assetUrl;
  const lastView = normalizeViewMode(raw.last_view);
  if (lastView !== undefined) doc.lastView = lastView;
  const viewMeta = parseViewMeta(raw.view_meta);
  if (viewMeta !== undefined) doc.viewMeta = viewMeta;
  return doc;
}

export async function getFileFingerprint(path: string): Promise<Fingerprint | null> {
  if (!isDesktopHost()) return null;
  const raw = await orValue(
    invokeCommand<{ mtime_ms?: unknown; size?: unknown } | null>("file_fingerprint", { path }),
    null,
  );
  if (!raw || typeof raw.mtime_ms !== "number" || typeof raw.size !== "number") return null;
  return { mtimeMs: raw.mtime_ms, size: raw.size };
}

export async function openFileDialog(): Promise<string | null> {
  if (!isDesktopHost()) {
    console.warn("[ql] the open dialog needs the desktop app");
    return null;
  }
  return invokeCommand<string | null>("open_file_dialog");
}

export async function saveFileDialog(defaultName?: string, format?: string): Promise<string | null> {
  if (!isDesktopHost()) return null;
  return invokeCommand<string | null>("save_file_dialog", { defaultName, format });
}

export async function getInitialOpenPaths(): Promise<string[]> {
  if (!isDesktopHost()) return [];
  return invokeCommand<string[]>("initial_open_paths");
}

export type RelativeAsset = { mime: string; base64: string };

export async function readRelativeAsset(
  docPath: string,
  rel: string,
  rootPath?: string,
): Promise<RelativeAsset | null> {
  if (!isDesktopHost()) return null;
  return orValue(
    invokeCommand<RelativeAsset | null>("read_relative_asset", { docPath, rel, rootPath }),
    null,
  );
}

export async function readRelativeScript(
  docPath: string,
  rel: string,
  rootPath?: string,
): Promise<string | null> {
  if (!isDesktopHost()) return null;
  return orValue(invokeCommand<string | null>("read_relative_script", { docPath, rel, rootPath }), null);
}

export async function grantRelativeFile(
  docPath: string,
  rel: string,
  rootPath?: string,
): Promise<string | null> {
  if (!isDesktopHost()) return null;
  return orValue(invokeCommand<string | null>("grant_relative_file", { docPath, rel, rootPath }), null);
}

export async function listSiblingImages(path: string): Promise<string[]> {
  if (!isDesktopHost()) return [];
  const list = await orValue(invokeCommand<unknown>("list_sibling_images", { path }), []);
  return Array.isArray(list) ? list.filter((p): p is string => typeof p === "string") : [];
}

export async function watchFiles(paths: string[]): Promise<void> {
  if (!isDesktopHost()) return;
  return nothing(invokeCommand("watch_files", { paths }));
}

export async function revokePath(path: string): Promise<void> {
  if (!isDesktopHost()) return;
  return absorbed(invokeCommand("revoke_path", { path }));
}

// Members up to this size go inside the arguments; larger ones are uploaded, which costs two more
// round trips but never a JSON text of the bytes.
export const INLINE_CONTENT_LIMIT = 64 * 1024;

// The member in its upload form when the transport can upload and it is large, else as it stands.
async function bulkMember<T extends string | Uint8Array>(
  body: T,
  inline: (body: T) => unknown,
): Promise<unknown> {
  const size = typeof body === "string" ? body.length : body.byteLength;
  if (!transport.upload || size <= INLINE_CONTENT_LIMIT) return inline(body);
  try {
    return await transport.upload(body);
  } catch (err) {
    throw { code: "io", message: normalizeError(err).message } satisfies HostError;
  }
}

/** Writes a text document; answers the name of the encoding written (the host's default when none is given). */
export async function writeDocument(path: string, content: string, encoding?: string): Promise<string> {
  if (!isDesktopHost()) throw fail(SAVING_NEEDS_DESKTOP);
  const member = await bulkMember(content, (text) => text);
  return invokeCommand<string>("write_document", { path, content: member, encoding });
}

export async function writeDocumentBase64(path: string, bytes: Uint8Array): Promise<void> {
  if (!isDesktopHost()) throw fail(SAVING_NEEDS_DESKTOP);
  const member = await bulkMember(bytes, bytesToBase64);
  return nothing(invokeCommand("write_document_base64", { path, contentBase64: member }));
}

const BASE64_SLICE = 32768;

/** Standard base64 with padding; the binary text is built in slices so huge files do not overflow the stack. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += BASE64_SLICE)
    binary += String.fromCharCode(...bytes.subarray(i, i + BASE64_SLICE));
  return btoa(binary);
}

export async function openExternal(url: string): Promise<void> {
  const target = ensureUrlScheme(url);
  if (!isDesktopHost()) {
    (browserOpen ?? window.open).call(window, target, "_blank", "noopener");
    return;
  }
  return nothing(invokeCommand("open_external", { url: target }));
}

export async function editImageExternal(path: string): Promise<void> {
  if (!isDesktopHost()) return;
  return nothing(invokeCommand("edit_image_external", { path }));
}

export async function openDevtools(): Promise<void> {
  if (!isDesktopHost()) return;
  return absorbed(invokeCommand("open_devtools"));
}

export async function revealInFileExplorer(path: string): Promise<void> {
  if (!isDesktopHost()) return;
  return nothing(invokeCommand("reveal_in_file_explorer", { path }));
}

export type ClipboardContent =
  /** `refused`: copied files whose names are not valid UTF-8 (shown with U+FFFD), which cannot be opened. */
  | { kind: "files"; paths: string[]; refused?: string[] }
  | { kind: "image"; path: string }
  | { kind: "text"; text: string }
  | { kind: "empty" };

const EMPTY_CLIPBOARD: ClipboardContent = { kind: "empty" };

export async function readClipboardContent(): Promise<ClipboardContent> {
  if (!isDesktopHost()) return { ...EMPTY_CLIPBOARD };
  const raw = await orValue(invokeCommand<unknown>("read_clipboard_content"), null);
  return clipboardContent(raw);
}

function clipboardContent(raw: unknown): ClipboardContent {
  if (!raw || typeof raw !== "object") return { ...EMPTY_CLIPBOARD };
  const r = raw as Record<string, unknown>;
  const texts = (v: unknown) => (Array.isArray(v) ? v.filter((p): p is string => typeof p === "string") : []);
  if (r.kind === "files" && Array.isArray(r.paths)) {
    const refused = texts(r.refused);
    return { kind: "files", paths: texts(r.paths), ...(refused.length ? { refused } : {}) };
  }
  if (r.kind === "image" && typeof r.path === "string") return { kind: "image", path: r.path };
  if (r.kind === "text" && typeof r.text === "string") return { kind: "text", text: r.text };
  return { ...EMPTY_CLIPBOARD };
}

/** Opens the browser view's own print dialog; true when it opened. */
export async function printCurrentWebview(): Promise<boolean> {
  if (!isDesktopHost()) return false;
  return orValue(
    invokeCommand("print_current_webview").then(() => true),
    false,
  );
}

export async function setWindowCollapsed(collapsed: boolean): Promise<void> {
  if (!isDesktopHost()) return;
  return absorbed(invokeCommand("set_window_collapsed", { collapsed }));
}

export async function listSystemFonts(): Promise<string[]> {
  if (!isDesktopHost()) return [];
  return invokeCommand<string[]>("list_system_fonts");
}

// ---- Session, setup recovery, settings --------------------------------------------------------------

/** One tab of the saved session: its path (a one-time token on the way back) and whether it was active. */
export type SessionTab = [path: string, active: boolean];

export async function saveSession(tabs: SessionTab[]): Promise<void> {
  if (!isDesktopHost()) return;
  return nothing(invokeCommand("save_session", { tabs }));
}

export async function loadSession(): Promise<SessionTab[]> {
  if (!isDesktopHost()) return [];
  return invokeCommand<SessionTab[]>("load_session");
}

export async function clearSession(): Promise<void> {
  if (!isDesktopHost()) return;
  return nothing(invokeCommand("clear_session"));
}

/** Hands the host the setup-recovery snapshot as its JSON text. */
export async function saveSetupRecovery(snapshot: string): Promise<void> {
  if (!isDesktopHost()) return;
  const member = await bulkMember(snapshot, (text) => text);
  return nothing(invokeCommand("save_setup_recovery", { snapshot: member }));
}

export async function loadSetupRecovery(): Promise<unknown> {
  if (!isDesktopHost()) return null;
  return invokeCommand<unknown>("load_setup_recovery");
}

export async function clearSetupRecovery(): Promise<void> {
  if (!isDesktopHost()) return;
  return nothing(invokeCommand("clear_setup_recovery"));
}

/** A stored setting of the host, or null when there is none or it cannot be read. */
export async function getSetting(key: string): Promise<string | null> {
  const answer = await fetchSetting(key);
  return answer.kind === "value" ? answer.value : null;
}

/** A host setting read that tells a missing value apart from a failed read. */
export type SettingAnswer =
  { kind: "value"; value: string } | { kind: "absent" } | { kind: "failed"; error: HostError };

export async function fetchSetting(key: string): Promise<SettingAnswer> {
  if (!isDesktopHost()) return { kind: "absent" };
  try {
    const v = await invokeCommand<unknown>("settings_get", { key });
    if (typeof v === "string") return { kind: "value", value: v };
    if (v === null || v === undefined) return { kind: "absent" };
    return { kind: "failed", error: fail("settings_get answered a value that is not text") };
  } catch (err) {
    return { kind: "failed", error: normalizeError(err) };
  }
}

export async function setSetting(key: string, value: string): Promise<void> {
  if (!isDesktopHost()) return;
  return absorbed(invokeCommand("settings_set", { key, value }));
}

// ---- Grants and links -------------------------------------------------------------------------------

export async function grantKnownFileToken(token: string): Promise<string | null> {
  if (!isDesktopHost()) return null;
  return invokeCommand<string>("grant_known_file_token", { token });
}

export async function openLinkedDocument(target: string, from?: string | null): Promise<string | null> {
  if (!isDesktopHost()) return null;
  return invokeCommand<string>("open_linked_document", { target, from: from ?? null });
}

export async function regrantSavedTarget(path: string): Promise<string | null> {
  if (!isDesktopHost()) return null;
  return invokeCommand<string>("regrant_saved_target", { path });
}

export async function isSetupRestoreActive(): Promise<boolean> {
  if (!isDesktopHost()) return false;
  return orValue(
    invokeCommand<unknown>("is_setup_restore_active").then((v) => v === true),
    false,
  );
}

// ---- Library and view state -------------------------------------------------------------------------

/** One recent file; `path` is a one-time token to redeem with `grantKnownFileToken`. */
export type RecentEntry = { path: string; displayName: string; format: string };

export async function listRecent(limit?: number): Promise<RecentEntry[]> {
  if (!isDesktopHost()) return [];
  const rows = await invokeCommand<unknown>("list_recent", { limit });
  if (!Array.isArray(rows)) return [];
  return rows.flatMap((r) => {
    if (!r || typeof r !== "object") return [];
    const { path, display_name, format } = r as Record<string, unknown>;
    if (typeof path !== "string") return [];
    return [{ path, displayName: String(display_name ?? ""), format: String(format ?? "") }];
  });
}

export async function recordRecent(path: string, displayName: string, format: string): Promise<void> {
  if (!isDesktopHost()) return;
  return nothing(invokeCommand("record_recent", { path, displayName, format }));
}

export async function clearRecent(): Promise<void> {
  if (!isDesktopHost()) return;
  return nothing(invokeCommand("clear_recent"));
}

/** Pins or unpins a file; answers true when it is pinned afterwards. */
export async function togglePin(path: string, displayName: string, format: string): Promise<boolean> {
  if (!isDesktopHost()) return false;
  return (await invokeCommand<unknown>("toggle_pin", { path, displayName, format })) === true;
}

export async function isPinnedPath(path: string): Promise<boolean> {
  if (!isDesktopHost()) return false;
  return (await invokeCommand<unknown>("is_pinned_path", { path })) === true;
}

export async function saveViewState(
  path: string,
  lastView: ViewMode,
  viewMeta?: string | null,
): Promise<void> {
  if (!isDesktopHost()) return;
  return nothing(invokeCommand("save_view_state", { path, lastView, viewMeta: viewMeta ?? null }));
}

// ---- Printing ---------------------------------------------------------------------------------------

export type PrintPreviewPayload = { html: string; shadowHtml: string | null };

/** Hands markup to a new print-preview window; true once that window exists. */
export async function openPrintPreviewWindow(payload: PrintPreviewPayload): Promise<boolean> {
  if (!isDesktopHost()) return false;
  return (await invokeCommand<unknown>("open_print_preview_window", { payload })) === true;
}

/** In the print-preview window: the markup handed over by the main window. */
export async function takePrintPreviewPayload(): Promise<PrintPreviewPayload | null> {
  if (!isDesktopHost()) return null;
  return invokeCommand<PrintPreviewPayload>("take_print_preview_payload");
}

// ---- The shell's window services (the current window) -----------------------------------------------

// Window operations are best-effort everywhere: a failure leaves the window as it is.
function windowCall(name: CommandName, args: Record<string, unknown> = {}): Promise<void> {
  if (!isDesktopHost()) return Promise.resolve();
  return absorbed(invokeCommand(name, args));
}

export const showWindow = () => windowCall("shell:window.show");
export const focusWindow = () => windowCall("shell:window.focus");
export const minimizeWindow = () => windowCall("shell:window.minimize");
export const toggleMaximizeWindow = () => windowCall("shell:window.toggleMaximize");
/** Closes the window through the host's close handling (interception included). */
export const closeWindow = () => windowCall("shell:window.close");
/** Destroys the window without asking anyone. */
export const destroyWindow = () => windowCall("shell:window.destroy");

/** Paints the window's background; colours that are not "#rgb", "#rrggbb" or rgb()/rgba() are ignored. */
export function setWindowBackgroundColor(color: string): Promise<void> {
  const hex = toHexColor(color);
  return hex ? windowCall("shell:window.setBackgroundColor", { color: hex }) : Promise.resolve();
}

/** While on, a close request reaches the page as the host event `HostEvent.closeRequested` instead. */
export const setCloseInterception = (enabled: boolean) =>
  windowCall("shell:window.interceptClose", { enabled });

export type WindowEdge = "n" | "s" | "e" | "w" | "ne" | "nw" | "se" | "sw";

/** Starts a move drag, or a resize drag from the given edge. */
export const startWindowDrag = (edge?: WindowEdge) => windowCall("shell:window.startDrag", { edge });

export async function isWindowMaximized(): Promise<boolean> {
  if (!isDesktopHost()) return false;
  return orValue(
    invokeCommand<unknown>("shell:window.isMaximized").then((v) => v === true),
    false,
  );
}

export function onCloseRequested(handler: () => void): () => void {
  return listenHostEvent(HostEvent.closeRequested, () => handler());
}

/** The program is ending and cannot wait for the user: the handler keeps what it can and closes. */
export function onQuitNow(handler: () => void): () => void {
  return listenHostEvent(HostEvent.quitNow, () => handler());
}

/** "#rrggbb" in lower case for "#rgb", "#rrggbb", rgb() and rgba() texts; null for anything else. */
export function toHexColor(text: string): string | null {
  const t = text.trim();
  let m = /^#?([0-9a-f]{6})$/i.exec(t);
  if (m) return `#${m[1].toLowerCase()}`;
  m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(t);
  if (m) return `#${m[1]}${m[1]}${m[2]}${m[2]}${m[3]}${m[3]}`.toLowerCase();
  m = /^rgba?\(\s*(\d{1,3})[\s,]+(\d{1,3})[\s,]+(\d{1,3})\s*(?:[,/]\s*[\d.]+%?\s*)?\)$/i.exec(t);
  if (!m) return null;
  const parts = [m[1], m[2], m[3]].map(Number);
  if (parts.some((p) => p > 255)) return null;
  return `#${parts.map((p) => p.toString(16).padStart(2, "0")).join("")}`;
}

// ---- Updates and restart ----------------------------------------------------------------------------

export type UpdateProgress =
  | { event: "Started"; contentLength?: number }
  | { event: "Progress"; chunkLength: number }
  | { event: "Finished" };
export type AvailableUpdate = {
  version: string;
  downloadAndInstall(onEvent: (progress: UpdateProgress) => void): Promise<void>;
};

function isUpdateProgress(v: unknown): v is UpdateProgress {
  if (typeof v !== "object" || v === null) return false;
  const e = (v as { event?: unknown }).event;
  if (e === "Progress") return typeof (v as { chunkLength?: unknown }).chunkLength === "number";
  return e === "Started" || e === "Finished";
}

/**
 * Asks the host's update service for a newer release: none when this build is current; rejects with
 * the service's text when the check fails. The download is verified against the release key before
 * anything is kept, and the verified package goes to the desktop's installer.
 */
export async function checkForUpdateService(): Promise<AvailableUpdate | null> {
  if (!isDesktopHost()) return null;
  const answer = await invokeCommand<unknown>("check_for_update");
  if (typeof answer !== "object" || answer === null) return null;
  const version = (answer as { version?: unknown }).version;
  if (typeof version !== "string") return null;
  return {
    version,
    async downloadAndInstall(onEvent) {
      const stop = transport.listen(HostEvent.updateProgress, (payload) => {
        if (isUpdateProgress(payload)) onEvent(payload);
      });
      try {
        await invokeCommand("download_and_install_update");
      } finally {
        stop();
      }
    },
  };
}

/**
 * Restarts the program. The package manager replaces a package-managed program, so nothing restarts
 * here: the installer the verified package was handed to takes it from there.
 */
export async function relaunchApp(): Promise<void> {}

// ---- Host events ------------------------------------------------------------------------------------

const TEXT_PAYLOAD: ReadonlySet<string> = new Set([
  HostEvent.openFile,
  HostEvent.openNameRefused,
  HostEvent.fileChanged,
  HostEvent.dropDebug,
  HostEvent.openUrl,
]);

/**
 * Subscribes to a host event; answers the function that ends the subscription. Events whose payload
 * is a text reach the handler only with a text. Outside the desktop host nothing is subscribed.
 */
export function listenHostEvent<N extends HostEventName>(
  name: N,
  handler: (payload: HostEventPayload<N>) => void,
): () => void {
  if (!isDesktopHost()) return () => {};
  const wantsText = TEXT_PAYLOAD.has(name);
  let live = true;
  const stop = transport.listen(name, (payload) => {
    if (!live) return;
    if (wantsText && typeof payload !== "string") return;
    handler((wantsText ? payload : null) as HostEventPayload<N>);
  });
  return () => {
    live = false;
    stop();
  };
}

export const onContextViewSource = (handler: () => void) =>
  listenHostEvent(HostEvent.contextViewSource, () => handler());
export const onContextOpenLinkTab = (handler: () => void) =>
  listenHostEvent(HostEvent.contextOpenLinkTab, () => handler());
export const onContextOpenLinkExternal = (handler: () => void) =>
  listenHostEvent(HostEvent.contextOpenLinkExternal, () => handler());

// ---- window.open ------------------------------------------------------------------------------------

// The browser's own window.open, kept once the override is in place.
let browserOpen: typeof window.open | null = null;
let overrideInstalled = false;

/**
 * Sends every page-initiated window.open of a real address to the system's handler through the host
 * (inside the desktop host), so the app page never opens windows of its own. Empty and about:blank
 * opens, and every open outside the host, go to the browser as before.
 */
export function installWindowOpenOverride(): void {
  if (typeof window === "undefined" || overrideInstalled) return;
  overrideInstalled = true;
  browserOpen = window.open;
  const own = browserOpen;
  window.open = function (url?: string | URL, target?: string, features?: string): Window | null {
    const text = url === undefined || url === null ? "" : String(url);
    if (text !== "" && text !== "about:blank" && isDesktopHost()) {
      void invokeCommand("open_external", { url: ensureUrlScheme(text) }).catch(() => {});
      return null;
    }
    return own.call(window, url, target, features);
  };
}
