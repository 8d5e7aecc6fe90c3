// How the front end reaches the host: the error shape every failure takes, the transport (the real
// channel, or a fake host in tests), the command call, and the ways wrappers treat a rejection.

import * as ipc from "../ipc";
import type { TextPieces } from "../textPieces";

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

export function fail(message: string): HostError {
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
  /**
   * Calls a command with its text member `key` handed over in pieces while it runs (see
   * ipc.invokeWithPieces); null where it cannot, and the member then goes whole.
   */
  invokeWithPieces?(
    name: string,
    args: Record<string, unknown>,
    key: string,
    source: TextPieces,
    mayFinish?: Promise<boolean>,
  ): Promise<unknown> | null;
};

const ipcTransport: HostTransport = {
  isDesktopHost: () =>
    typeof window !== "undefined" && typeof document !== "undefined" && ipc.isDesktopHost(),
  invoke: (name, args) => ipc.invoke(name, args),
  listen: (event, handler) => ipc.listen(event, handler),
  upload: (body) => ipc.upload(body),
  invokeWithPieces: (name, args, key, source, mayFinish) =>
    ipc.piecesAvailable() ? ipc.invokeWithPieces(name, args, key, source, mayFinish) : null,
};

let transport: HostTransport = ipcTransport;

/** Replaces the transport (null restores the real channel). */
export function setHostTransport(next: HostTransport | null): void {
  transport = next ?? ipcTransport;
}

/** The transport in place now, for the modules that subscribe to its events directly. */
export function hostTransport(): HostTransport {
  return transport;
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
  | "print_pdf_file"
  | "print_pdf_page"
  | "print_pdf_page_failed"
  | "print_pdf_pages"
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
export async function orValue<T>(p: Promise<T>, value: T): Promise<T> {
  try {
    return await p;
  } catch {
    return value;
  }
}

export async function absorbed(p: Promise<unknown>): Promise<void> {
  try {
    await p;
  } catch {
    // The caller treats this service as best-effort.
  }
}

export async function nothing(p: Promise<unknown>): Promise<void> {
  await p;
}

/**
 * Invokes a host command with its text member `key` handed over in pieces while it runs, where the
 * transport can (null where not); rejects with a `HostError`.
 */
export function invokeWithPieces<T = unknown>(
  name: CommandName,
  args: Record<string, unknown>,
  key: string,
  source: TextPieces,
  mayFinish?: Promise<boolean>,
): Promise<T> | null {
  const running = transport.invokeWithPieces?.(name, compactArgs(args), key, source, mayFinish);
  if (!running) return null;
  return running.then(
    (value) => value as T,
    (err) => {
      throw normalizeError(err);
    },
  );
}

// Members up to this size go inside the arguments; larger ones are uploaded, which costs two more
// round trips but never a JSON text of the bytes.
export const INLINE_CONTENT_LIMIT = 64 * 1024;

// The member in its upload form when the transport can upload and it is large, else as it stands.
export async function bulkMember<T extends string | Uint8Array>(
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
