// Following a link clicked in the MDX preview: a web address opens a live tab (or the system's handler
// for mail and the like), and anything else is a file beside the document, granted by the host inside
// the document's folder and opened as a tab.

import { normalizeUrl } from "../../urls";
import { hostReference } from "../shared/references";

export type MdxLinkContext = {
  documentPath: string;
  grant(docPath: string, rel: string, rootPath: string): Promise<string | null>;
  formatForPath(path: string): string;
  onGranted(path: string): void;
  openUrlTab(url: string, background: boolean): void;
  openExternal(url: string): void;
  openPath(path: string, background: boolean): void;
  blocked(href: string): void;
};

const SCHEME_WITH_AUTHORITY = /^[a-z][a-z0-9+.-]*:\/\//i;
const SCHEME = /^[a-z][a-z0-9+.-]*:/i;

export async function followMdxLink(href: string, newTab: boolean, ctx: MdxLinkContext): Promise<void> {
  const text = href.trim();
  if (!text || text.startsWith("#")) return;
  if (SCHEME_WITH_AUTHORITY.test(text) || text.startsWith("//")) {
    const url = normalizeUrl(text.startsWith("//") ? `https:${text}` : text);
    if (url) ctx.openUrlTab(url, newTab);
    else ctx.openExternal(text);
    return;
  }
  if (SCHEME.test(text)) {
    ctx.openExternal(text);
    return;
  }
  // The host takes the file's name: without query and fragment, escapes decoded.
  const rel = hostReference(text);
  const path = rel ? await ctx.grant(ctx.documentPath, rel, ctx.documentPath).catch(() => null) : null;
  if (!path) {
    ctx.blocked(text);
    return;
  }
  ctx.onGranted(path);
  // An MDX file opens beside this one without taking the focus from it; so does any file in a new tab.
  ctx.openPath(path, newTab || ctx.formatForPath(path) === "mdx");
}
