// Files and dialogs: the open and save dialogs, the paths the program was started with, the desktop's
// file manager and image editor, the clipboard, one-time file grants and links, and the system fonts.

import { invokeCommand, isDesktopHost, nothing, orValue } from "./transport";

/** `nearPath`: an open document whose folder the dialog starts in (else the last folder used). */
export async function openFileDialog(nearPath?: string): Promise<string | null> {
  if (!isDesktopHost()) {
    console.warn("[ql] the open dialog needs the desktop app");
    return null;
  }
  return invokeCommand<string | null>("open_file_dialog", nearPath ? { nearPath } : {});
}

export async function saveFileDialog(
  defaultName?: string,
  format?: string,
  nearPath?: string,
): Promise<string | null> {
  if (!isDesktopHost()) return null;
  return invokeCommand<string | null>("save_file_dialog", { defaultName, format, nearPath });
}

export async function getInitialOpenPaths(): Promise<string[]> {
  if (!isDesktopHost()) return [];
  return invokeCommand<string[]>("initial_open_paths");
}

export async function editImageExternal(path: string): Promise<void> {
  if (!isDesktopHost()) return;
  return nothing(invokeCommand("edit_image_external", { path }));
}

export async function revealInFileExplorer(path: string): Promise<void> {
  if (!isDesktopHost()) return;
  return nothing(invokeCommand("reveal_in_file_explorer", { path }));
}

export type ClipboardContent =
  /**
   * `refused`: copied files whose names are not valid UTF-8 (shown with U+FFFD), which cannot be opened.
   * `denied`: copied files a followed link could not open either (system files, formats Quillet does not open).
   */
  | { kind: "files"; paths: string[]; refused?: string[]; denied?: string[] }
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
    const denied = texts(r.denied);
    return {
      kind: "files",
      paths: texts(r.paths),
      ...(refused.length ? { refused } : {}),
      ...(denied.length ? { denied } : {}),
    };
  }
  if (r.kind === "image" && typeof r.path === "string") return { kind: "image", path: r.path };
  if (r.kind === "text" && typeof r.text === "string") return { kind: "text", text: r.text };
  return { ...EMPTY_CLIPBOARD };
}

export async function listSystemFonts(): Promise<string[]> {
  if (!isDesktopHost()) return [];
  return invokeCommand<string[]>("list_system_fonts");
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
