// Printing a Word document prints the pages the editor laid out, as they look on screen, one sheet
// each, without the blank pages a layout can leave at the end.

import { renderAllPagesNow } from "@eigenpal/docx-editor-core/layout-painter";
import { logError } from "../../diagnostics";
import { showToast } from "../../chrome/toasts";
import { PRINT_FAILED } from "../contract";
import { printHtml } from "../shared/print";

const PAGE = ".layout-page";
const PAGE_AREAS = ".layout-page-content, .layout-page-header, .layout-page-footer";
const VISIBLE_CONTENT = "img, svg, canvas, table, hr";
/** Set on the pages' container while only the first pages are laid out. */
const PARTIAL = "data-layout-partial";

/** The element that holds the rendered pages, or null when nothing is laid out. */
export function findPagesContainer(root: ParentNode): Element | null {
  return (
    root.querySelector(".paged-editor__pages") ??
    root.querySelector('[class*="paged-editor"]') ??
    root.querySelector(PAGE)?.parentElement ??
    null
  );
}

/**
 * Resolves once the pages under `container` are the whole document's: a long document is laid out
 * first up to the first pages and the rest soon after, and while it is, the container says so.
 */
export function wholeLayout(container: Element): Promise<void> {
  if (!container.hasAttribute(PARTIAL)) return Promise.resolve();
  return new Promise((resolve) => {
    const seen = new MutationObserver(() => {
      if (container.hasAttribute(PARTIAL)) return;
      seen.disconnect();
      resolve();
    });
    seen.observe(container, { attributes: true, attributeFilter: [PARTIAL] });
  });
}

/** Whether a page shows anything: text, or a picture, drawing, table or rule in one of its areas. */
function pageHasContent(page: Element): boolean {
  const areas = page.querySelectorAll(PAGE_AREAS);
  for (const area of areas.length ? [...areas] : [page])
    if (area.textContent?.trim() || area.querySelector(VISIBLE_CONTENT)) return true;
  return false;
}

/**
 * The sheet the pages print on: the size of the document's first page, without margins, and the
 * text drawn letter by letter, so that the printed text layer has "ft" where the page shows it, not
 * a ligature glyph that text search cannot read.
 */
export function printPageStyle(page: HTMLElement | null): string {
  const w = parseFloat(page?.style.width ?? "");
  const h = parseFloat(page?.style.height ?? "");
  const size = w > 0 && h > 0 ? ` size: ${w}px ${h}px;` : "";
  return (
    `@page {${size} margin: 0; }` +
    ' .layout-page, .layout-page * { font-variant-ligatures: none; font-feature-settings: "liga" 0, "clig" 0; }'
  );
}

/**
 * A printable copy of the pages: one page to a sheet of the page's own size, with nothing of the
 * gap and padding they have on screen, the blank pages at the end left out (one page always
 * stays), every page whole and without its shadow, a page break after each but the last.
 */
export function printableDocxHtml(container: Element): string {
  const copy = container.cloneNode(true) as HTMLElement;
  // On screen the pages sit in a column with a gap between them; on paper each is a sheet.
  copy.style.display = "block";
  copy.style.gap = "0";
  copy.style.margin = "0";
  copy.style.padding = "0";
  copy.style.minHeight = "0";
  copy.style.background = "none";
  const pages = [...copy.querySelectorAll<HTMLElement>(PAGE)];
  while (pages.length > 1 && !pageHasContent(pages[pages.length - 1])) pages.pop()!.remove();
  pages.forEach((page, i) => {
    page.style.boxShadow = "none";
    page.style.margin = "0";
    page.style.breakInside = "avoid";
    page.style.pageBreakInside = "avoid";
    if (i < pages.length - 1) {
      page.style.breakAfter = "page";
      page.style.pageBreakAfter = "always";
    }
  });
  return `<style>${printPageStyle(pages[0] ?? null)}</style>${copy.outerHTML}`;
}

/** Prints the laid-out pages under `root`; a failure is logged and told in a toast. */
export async function printDocxPages(root: Element): Promise<void> {
  const container = findPagesContainer(root);
  if (!container) {
    logError("print:failed", "docx: no rendered pages found");
    showToast(PRINT_FAILED, "error");
    return;
  }
  try {
    await wholeLayout(container);
    // Pages far from the visible band are kept as empty shells until drawn.
    if (container instanceof HTMLElement) renderAllPagesNow(container);
    // The print pipeline passes the markup through the shared sanitizer before the print host has it.
    if (await printHtml(printableDocxHtml(container))) return;
    logError("print:failed", "docx");
  } catch (err) {
    logError("print:failed", err instanceof Error ? `docx: ${err.message}` : "docx");
  }
  showToast(PRINT_FAILED, "error");
}
