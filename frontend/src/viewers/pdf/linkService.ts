// What pdf.js's link layer calls when it draws a page's links. Web and mail links leave the program
// through the desktop; links inside the document move the view; everything else a PDF can ask for
// (scripts, attachments, layer switches, file and other addresses) does nothing.

import { isExternalLinkAllowed } from "./pdfLogic";

/** The part of a loaded document that destinations are looked up in. */
export type DestinationLookup = {
  getDestination(name: string): Promise<unknown[] | null>;
  getPageIndex(ref: { num: number; gen: number }): Promise<number>;
};

/** The page (1-based) a destination points at, or null when it cannot be found. */
export async function destinationPage(doc: DestinationLookup, dest: unknown): Promise<number | null> {
  try {
    const explicit = typeof dest === "string" ? await doc.getDestination(dest) : dest;
    if (!Array.isArray(explicit) || explicit.length === 0) return null;
    const target = explicit[0] as unknown;
    if (Number.isInteger(target)) return (target as number) + 1;
    if (target && typeof target === "object" && "num" in target && "gen" in target)
      return (await doc.getPageIndex(target as { num: number; gen: number })) + 1;
    return null;
  } catch {
    return null;
  }
}

export type LinkServiceDeps = {
  doc(): DestinationLookup | null;
  pageCount(): number;
  currentPage(): number;
  goToPage(page: number): void;
  openExternal(url: string): void;
};

/** The link service handed to pdf.js's annotation layer (the members it calls). */
export type PdfLinkTarget = {
  readonly externalLinkEnabled: boolean;
  readonly eventBus: null;
  addLinkAttributes(link: HTMLAnchorElement, url: string, newWindow?: boolean): void;
  getDestinationHash(dest: unknown): string;
  getAnchorUrl(hash: string): string;
  goToDestination(dest: unknown): Promise<void>;
  executeNamedAction(action: string): void;
  executeSetOCGState(action: unknown): void;
  getAttachmentContent(id: unknown): Promise<null>;
};

export function createLinkService(deps: LinkServiceDeps): PdfLinkTarget {
  const follow = (e: MouseEvent, url: string) => {
    e.preventDefault();
    e.stopPropagation();
    if (isExternalLinkAllowed(url)) deps.openExternal(url.trim());
  };
  return {
    externalLinkEnabled: true,
    eventBus: null,
    addLinkAttributes(link, url) {
      link.href = "#";
      link.title = url;
      link.rel = "noopener noreferrer";
      link.addEventListener("click", (e) => follow(e, url));
      link.addEventListener("auxclick", (e) => {
        if (e.button === 1) follow(e, url);
      });
    },
    getDestinationHash: () => "#",
    getAnchorUrl: () => "#",
    async goToDestination(dest) {
      const doc = deps.doc();
      if (!doc) return;
      const page = await destinationPage(doc, dest);
      if (page !== null) deps.goToPage(page);
    },
    executeNamedAction(action) {
      const current = deps.currentPage();
      const last = deps.pageCount();
      const target: Record<string, number> = {
        NextPage: Math.min(last, current + 1),
        PrevPage: Math.max(1, current - 1),
        FirstPage: 1,
        LastPage: last,
      };
      if (action in target && last > 0) deps.goToPage(target[action]);
    },
    executeSetOCGState() {},
    getAttachmentContent: async () => null,
  };
}
