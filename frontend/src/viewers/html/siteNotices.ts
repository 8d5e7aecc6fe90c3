// What a page needs from outside the folder the tab was opened from, and what the chrome says about
// it. The tab's site is the entry page's folder: the host reads nothing above it, so a page opened
// from a sub-folder of a larger site (library/os.html of a documentation set) shows without the
// styles and scripts it keeps in ../_static. And a search box of such a site needs its site served,
// which a local page in a frame is not: the page says nothing when it is used, so the chrome does.

import {
  folderOfPath,
  isRelativeReference,
  resolveFrom,
  withoutQueryAndFragment,
} from "../shared/references";

export { resolveFrom };

export const SITE_TEXT = {
  outsideRoot: (folders: string) =>
    `This page's styles and scripts are in ${folders}, above the folder it was opened from, so they are not loaded. Open the site from its root folder to see it as the site shows it.`,
  openRoot: "Open site root…",
  searchUnavailable:
    "Search isn't available here: this site's search box needs its search index and scripts served by a web server, which a local page in Quillet is not. Use Find (Ctrl+F) to search the page shown.",
} as const;

/**
 * The folders above the site's root that a page's own style sheets and scripts are in, as written
 * (for example "../_static"), in order of first use; empty when everything is inside the site.
 */
export function assetFoldersOutsideRoot(page: string, entryPath: string, refs: readonly string[]): string[] {
  const root = folderOfPath(entryPath);
  const inside = (p: string) => root === "/" || p === root || p.startsWith(`${root}/`);
  const out: string[] = [];
  for (const ref of refs) {
    if (!isRelativeReference(ref) || inside(resolveFrom(page, ref))) continue;
    const path = withoutQueryAndFragment(ref.trim());
    const folder = path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : path;
    if (!out.includes(folder)) out.push(folder);
  }
  return out;
}

/** The references to a page's own style sheets and scripts. */
export function pageAssetReferences(doc: Document): string[] {
  const refs: string[] = [];
  for (const link of doc.querySelectorAll("link[href]"))
    if (/(^|\s)stylesheet(\s|$)/i.test(link.getAttribute("rel") ?? "")) refs.push(link.getAttribute("href")!);
  for (const script of doc.querySelectorAll("script[src]")) refs.push(script.getAttribute("src")!);
  return refs;
}
