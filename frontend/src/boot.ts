// The page's entry steps that decide nothing on their own, kept apart so they can be tested.

import { PRINT_PREVIEW_QUERY_KEY } from "./keysAndEvents";

export type PageKind = "workspace" | "print-preview";

/** Which page to render: the print-preview window loads the app page with its own query key. */
export function pageKindFor(search: string): PageKind {
  return new URLSearchParams(search).has(PRINT_PREVIEW_QUERY_KEY) ? "print-preview" : "workspace";
}

let contextMenuSuppressed = false;

/** Keeps the browser view's own context menu off the app page (installed at most once). */
export function suppressBrowserContextMenu(target: Window = window): void {
  if (contextMenuSuppressed) return;
  contextMenuSuppressed = true;
  target.addEventListener("contextmenu", (e) => e.preventDefault(), { capture: true });
}

/** The element the page renders into; the page cannot start without it. */
export function findRoot(doc: Document = document): HTMLElement {
  const root = doc.getElementById("root");
  if (!root) throw new Error("Missing #root");
  return root;
}
