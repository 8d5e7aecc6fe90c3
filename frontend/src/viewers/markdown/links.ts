// Which link targets of a Markdown document become real links, in the pane and in the export: web
// and mail addresses, in-page anchors, and files beside the document. Anything else (script URLs,
// the app's own schemes, data) stays as text with no address behind it.

const SCHEME = /^([a-z][a-z0-9+.-]*):/i;
// Browsers ignore these inside a URL, so "java\tscript:" is read as a scheme all the same.
const IGNORED = /[\t\n\r]/g;

export type LinkKind = "web" | "mail" | "anchor" | "relative";

/** What a link target is, or null when it must not become a link. */
export function linkKind(url: string | null | undefined): LinkKind | null {
  if (url == null) return null;
  // eslint-disable-next-line no-control-regex
  const t = url.replace(IGNORED, "").replace(/^[\u0000-\u0020]+/, "");
  if (!t) return null;
  if (t.startsWith("#")) return "anchor";
  const scheme = SCHEME.exec(t)?.[1].toLowerCase();
  if (scheme === "http" || scheme === "https") return "web";
  if (scheme === "mailto") return "mail";
  if (scheme !== undefined) return null;
  // "//host" leaves the document's folder for another host, "/path" for the root of the disk.
  if (t.startsWith("/") || t.startsWith("\\")) return null;
  return "relative";
}

/** The href a link target may have, or null. */
export function safeHref(url: string | null | undefined): string | null {
  return linkKind(url) ? (url as string) : null;
}

/**
 * The file name a relative target stands for, as the host's relative-file commands take it: cut at
 * "?" or "#", percent-decoded where that is valid.
 */
export function relativeFileName(ref: string): string {
  const t = ref.trim();
  const cut = t.search(/[?#]/);
  const path = cut < 0 ? t : t.slice(0, cut);
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}
