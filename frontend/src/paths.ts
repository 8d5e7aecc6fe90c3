// Pure functions over path texts and the document format table. Paths are the host's path keys:
// absolute Linux paths with "/" as the only separator. A backslash, a colon or a leading letter
// and colon are ordinary characters of a name, and names are compared exactly.

import { formatEntryFor } from "./formatTable";
import { takeGraphemes } from "./graphemes";

export type FormatKey = "md" | "mdx" | "txt" | "pdf" | "html" | "docx" | "image" | "unknown";
/** A format key, or "web" for live web pages (which never come from the table). */
export type DocumentFormat = FormatKey | "web";
export type ViewMode = "preview" | "source" | "interactive";

const UNTITLED_PREFIX = "untitled:";

/** The text after the last "/" (the whole text when there is none; empty when it ends in "/"). */
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

// The extension of a file name as the host sees it: none for a name without a dot, a name whose only
// dot leads it (.gitignore), and the special names "." and ".."; empty for a name ending in a dot.
function extensionOf(name: string): string | null {
  if (name === "." || name === "..") return null;
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return null;
  return name.slice(dot + 1);
}

// Only A-Z are folded, exactly as the host folds them, so both sides classify every path alike.
function asciiLower(text: string): string {
  return text.replace(/[A-Z]/g, (c) => String.fromCharCode(c.charCodeAt(0) + 32));
}

export function formatForPath(path: string): FormatKey {
  const ext = extensionOf(baseName(path));
  if (ext === null) return "txt";
  return formatEntryFor(asciiLower(ext))?.format ?? "unknown";
}

export function normalizeViewMode(text: unknown): ViewMode | undefined {
  switch (text) {
    case "preview":
    case "source":
    case "interactive":
      return text;
    case "split":
      return "source";
    case "edit":
      return "preview";
    default:
      return undefined;
  }
}

export function isUntitledPath(path: string): boolean {
  return path.startsWith(UNTITLED_PREFIX);
}

/** "Untitled N" for the untitled path "untitled:N"; otherwise the base name. */
export function displayNameForPath(path: string): string {
  if (!isUntitledPath(path)) return baseName(path);
  const rest = path.slice(UNTITLED_PREFIX.length);
  const end = rest.indexOf(":");
  return `Untitled ${end < 0 ? rest : rest.slice(0, end)}`;
}

/** The base name without its extension when the format table lists that extension. */
export function stripKnownExtension(name: string): string {
  const base = baseName(name);
  const ext = extensionOf(base);
  if (ext === null || !formatEntryFor(asciiLower(ext))) return base;
  return base.slice(0, base.length - ext.length - 1);
}

const TITLE_LIMIT = 28;

/** A title for an untitled document: its first two words, at most 28 characters and an ellipsis. */
export function untitledNameFromText(text: string): string {
  const trimmed = text.trim();
  if (!trimmed) return "Untitled";
  const title = trimmed.split(/\s+/).slice(0, 2).join(" ");
  const short = takeGraphemes(title, TITLE_LIMIT);
  return short.cut ? `${short.text}…` : title;
}

const RESERVED_NAMES = new Set([
  "CON",
  "PRN",
  "AUX",
  "NUL",
  ...Array.from({ length: 9 }, (_, i) => `COM${i + 1}`),
  ...Array.from({ length: 9 }, (_, i) => `LPT${i + 1}`),
]);
const NAME_LIMIT = 50;

/**
 * A file name suggested from a document's title, or null when nothing usable is left. The name is kept
 * portable: characters that other systems refuse in names are dropped, as are device names.
 */
export function sanitizeFileName(text: string): string | null {
  let name = Array.from(text)
    .filter((c) => c.codePointAt(0)! >= 32 && !'\\/:*?"<>|'.includes(c))
    .join("");
  name = name.replace(/\s+/g, " ");
  name = trimDotsAndBlanks(name);
  const short = takeGraphemes(name, NAME_LIMIT);
  if (short.cut) name = trimDotsAndBlanks(short.text, true);
  if (!name || RESERVED_NAMES.has(name.toUpperCase())) return null;
  return name;
}

function trimDotsAndBlanks(text: string, endOnly = false): string {
  const end = text.replace(/[.\s]+$/u, "");
  return endOnly ? end : end.replace(/^[.\s]+/u, "");
}

const REFUSED_EXTENSIONS = new Set([
  "doc",
  "xls",
  "xlsx",
  "ppt",
  "pptx",
  "odt",
  "ods",
  "rtf",
  "pages",
  "zip",
  "rar",
  "7z",
  "tar",
  "gz",
  "exe",
  "dll",
  "bin",
  "tif",
  "tiff",
  "mp3",
  "wav",
  "flac",
  "mp4",
  "mov",
  "avi",
  "mkv",
  "webm",
]);

/**
 * Whether the program declines to open a file of this kind: the text after the last "." of the file
 * name, lower-cased, is on the refused list; a name without a dot is tested whole (a file named zip).
 */
export function isRefusedExtension(path: string): boolean {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  return REFUSED_EXTENSIONS.has(name.slice(dot + 1).toLowerCase());
}

/** The text unchanged when it begins with a URL scheme; otherwise "https://" in front of it. */
export function ensureUrlScheme(text: string): string {
  return /^[a-z][a-z0-9+.-]*:/i.test(text) ? text : `https://${text}`;
}
