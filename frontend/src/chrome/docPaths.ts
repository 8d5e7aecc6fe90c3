// Pure helpers over the paths of open documents. Paths are the host's path keys: absolute Linux paths
// whose only separator is "/"; names are compared exactly, because Linux names are case-sensitive.

import type { OpenDocument } from "../hostBridge";
import { isUntitledPath } from "../paths";

/** A document that is a file on disk: neither a live web page nor an untitled draft. */
export function isLocalDocument(doc: Pick<OpenDocument, "format" | "path">): boolean {
  return doc.format !== "web" && !isUntitledPath(doc.path);
}

/** The text before the last "/"; empty when there is none or it is the first character. */
export function parentFolder(path: string): string {
  const i = path.lastIndexOf("/");
  return i <= 0 ? "" : path.slice(0, i);
}

/** The text after the last "/"; the whole path when there is none. */
export function fileNameOf(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

function segments(path: string): string[] {
  return path.split("/").filter((s) => s !== "");
}

/**
 * The deepest folder that holds every path, compared segment by segment: "/u" for /u/a.md and
 * /u/b/c.md, and "/" for absolute paths that share no folder. Fewer than two paths give the parent
 * folder of the first (empty for none).
 */
export function commonFolder(paths: readonly string[]): string {
  if (paths.length < 2) return paths.length ? parentFolder(paths[0]) : "";
  const folders = paths.map((p) => segments(parentFolder(p)));
  const first = folders[0];
  let n = 0;
  while (n < first.length && folders.every((f) => f[n] === first[n])) n++;
  const absolute = paths.every((p) => p.startsWith("/"));
  const shared = first.slice(0, n).join("/");
  return absolute ? `/${shared}` : shared;
}

/** The path relative to the common folder of `paths`; the file name when it lies outside it. */
export function relativePathWithin(path: string, paths: readonly string[]): string {
  const common = commonFolder(paths);
  if (!common) return fileNameOf(path);
  const base = segments(common);
  const own = segments(path);
  if (common.startsWith("/") !== path.startsWith("/")) return fileNameOf(path);
  if (own.length <= base.length || base.some((s, i) => own[i] !== s)) return fileNameOf(path);
  return own.slice(base.length).join("/");
}

/** The path's names joined by " > ". */
export function breadcrumbsText(path: string): string {
  return segments(path).join(" > ");
}
