// Reading and writing documents: the host's record of an opened file, its fingerprint, the stream
// URLs of binary files, the assets a document links to, watching, and saving text and bytes.

import { pageBytesAvailable, pageTextAvailable, readPageBytes, readPageText } from "../pageBytes";
import { baseName, formatForPath, normalizeViewMode } from "../paths";
import type { DocumentFormat, ViewMode } from "../paths";
import { piecesOfString, type TextPieces } from "../textPieces";
import {
  absorbed,
  bulkMember,
  fail,
  INLINE_CONTENT_LIMIT,
  invokeCommand,
  invokeWithPieces,
  isDesktopHost,
  normalizeError,
  nothing,
  orValue,
  SAVING_NEEDS_DESKTOP,
  type HostError,
} from "./transport";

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
  /** What the host found of a save of this file that did not finish, when it was read. */
  saveRecovery?: SaveRecovery;
};

/**
 * A save of a file that the program did not finish (its process died), as the host found and settled
 * it before the file was read: it had not reached the file, had written it whole, or had cut it part
 * way and one content was put back whole; or the backup, the one whole copy, was kept under `backup`.
 */
export type SaveRecovery = {
  outcome: "not_reached" | "finished" | "restored_new" | "restored_old" | "backup_kept";
  backup: string | null;
};

const RECOVERY_OUTCOMES: ReadonlySet<string> = new Set([
  "not_reached",
  "finished",
  "restored_new",
  "restored_old",
  "backup_kept",
]);

function parseSaveRecovery(v: unknown): SaveRecovery | undefined {
  const r = v as { outcome?: unknown; backup?: unknown } | null;
  if (!r || typeof r !== "object" || typeof r.outcome !== "string" || !RECOVERY_OUTCOMES.has(r.outcome))
    return undefined;
  return {
    outcome: r.outcome as SaveRecovery["outcome"],
    backup: typeof r.backup === "string" && r.backup ? r.backup : null,
  };
}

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
  save_recovery?: unknown;
};

// A document's text that the host staged for the page rather than sending it in the answer.
async function collectContent(staged: unknown): Promise<string> {
  const s = staged as { token?: unknown; length?: unknown } | null;
  if (!s || typeof s.token !== "string" || typeof s.length !== "number")
    throw fail("read_document named its text badly");
  if (s.length === 0) return "";
  let got: number;
  let text: string;
  try {
    if (pageTextAvailable()) {
      // The engine decodes straight from the host's staged copy; a mark at the start stays in the text.
      ({ text, total: got } = await readPageText(s.token));
    } else {
      const { bytes } = await readPageBytes(s.token);
      got = bytes.length;
      // The mark at the start is part of the text: saving writes it back, and the editor keeps it first.
      text = new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes);
    }
  } catch (err) {
    throw {
      code: "io",
      message: `The document's text could not be read: ${normalizeError(err).message}`,
    } satisfies HostError;
  }
  if (got !== s.length)
    throw {
      code: "io",
      message: `The document's text arrived short (${got} of ${s.length} bytes).`,
    } satisfies HostError;
  return text;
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
  const recovery = parseSaveRecovery(raw.save_recovery);
  if (recovery) doc.saveRecovery = recovery;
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

/** What a write may wait for before the file is touched. */
export type WriteOptions = {
  /**
   * Whether the file may be written after all, asked while the text is on its way (a check that the
   * file did not change on disk meanwhile): false leaves the file as it was and rejects the write.
   */
  mayWrite?: Promise<boolean>;
};

/** The rejection of a write that `mayWrite` held back. */
export const WRITE_HELD_BACK = "The write was held back.";

/**
 * Writes a text document; answers the name of the encoding written (the host's default when none is
 * given). A large text is handed over in pieces where the page can, which the host writes while the
 * page encodes the rest; the text then never needs to be one string here.
 */
export async function writeDocument(
  path: string,
  content: string | TextPieces,
  encoding?: string,
  options: WriteOptions = {},
): Promise<string> {
  if (!isDesktopHost()) throw fail(SAVING_NEEDS_DESKTOP);
  const source = typeof content === "string" ? piecesOfString(content) : content;
  if (source.length > INLINE_CONTENT_LIMIT) {
    const streamed = invokeWithPieces<string>(
      "write_document",
      { path, encoding },
      "content",
      source,
      options.mayWrite,
    );
    if (streamed) return streamed;
  }
  if (options.mayWrite && !(await options.mayWrite)) throw fail(WRITE_HELD_BACK);
  const member = await bulkMember(source.text(), (text) => text);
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
