// Following a link out of a page: a fragment stays in the page, a web address opens a live tab (or the
// system's handler for mail and the like), and a relative link is granted by the host inside the site
// folder and opens as a page of this tab or as a tab of its own. A link from the site's root
// ("/bugs.html") means a file of the site, never a web address: it is read from the entry page's
// folder, the root of the site the tab shows.

import { normalizeUrl } from "../../urls";
import { hostReference, isRelativeReference, referenceFragment } from "../shared/references";

export const LINK_NOT_FOUND_REASON =
  "Quillet could not resolve that linked local file inside this site folder.";

export type LinkMode = "interactive" | "preview";

export type LinkContext = {
  mode: LinkMode;
  activePage: string;
  entryPath: string;
  /** Granted paths by (page, file reference): one link text names different files on different pages. */
  cache: Map<string, string>;
  grant(docPath: string, rel: string, rootPath: string): Promise<string | null>;
  formatForPath(path: string): string;
  openUrlTab(url: string, background: boolean): void;
  openExternal(url: string): void;
  openPath(path: string, background: boolean): void;
  navigate(path: string, fragment: string | undefined): void;
  block(href: string, reason: string): void;
};

export const linkCacheKey = (page: string, href: string) => `${page}\n${href}`;

/** A link written from the site's root: one "/" first, not two. */
export const isRootRelative = (href: string) => /^\/(?!\/)/.test(href.trim());

/** The file a local link names, as the host's grant takes it, and its key in the cache. */
export function localLinkTarget(
  href: string,
  ctx: Pick<LinkContext, "activePage" | "entryPath">,
): { docPath: string; rel: string; key: string } {
  const rel = hostReference(href);
  if (isRootRelative(href)) {
    const fromRoot = rel.replace(/^\/+/, "");
    return { docPath: ctx.entryPath, rel: fromRoot, key: linkCacheKey(ctx.entryPath, `/${fromRoot}`) };
  }
  return { docPath: ctx.activePage, rel, key: linkCacheKey(ctx.activePage, rel) };
}

/** Where a granted path goes: a page of this tab, or a tab of its own. */
export function openGrantedLink(path: string, href: string, newTab: boolean, ctx: LinkContext): void {
  if (ctx.formatForPath(path) === "html" && !newTab)
    ctx.navigate(path, ctx.mode === "interactive" ? referenceFragment(href) : undefined);
  else ctx.openPath(path, newTab);
}

export async function followLink(href: string, newTab: boolean, ctx: LinkContext): Promise<void> {
  const text = href.trim();
  if (!text || text.startsWith("#")) return;
  if (!isRelativeReference(text) && !isRootRelative(text)) {
    const url = normalizeUrl(text);
    if (url) ctx.openUrlTab(url, newTab);
    else ctx.openExternal(text);
    return;
  }
  const { docPath, rel, key } = localLinkTarget(text, ctx);
  let path = ctx.cache.get(key) ?? null;
  if (path === null) {
    path = await ctx.grant(docPath, rel, ctx.entryPath);
    if (path === null) {
      if (ctx.mode === "interactive") ctx.block(text, LINK_NOT_FOUND_REASON);
      return;
    }
    ctx.cache.set(key, path);
  }
  openGrantedLink(path, text, newTab, ctx);
}
