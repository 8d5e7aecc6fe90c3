// Printing never prints the workspace. What is to be printed goes into a hidden print host; its
// markup is handed to a print-preview window of its own, and only when no such window takes it does
// this window print itself, with the stylesheet showing the print host alone on paper.

import { logError } from "../../diagnostics";
import { openPrintPreviewWindow, printCurrentWebview, type PrintPreviewPayload } from "../../hostBridge";
import {
  DOCUMENT_PRINT_STYLE,
  IMAGE_PRINT_STYLE,
  PAGE_GUARD_STYLE,
  SHADOW_PAGE_STYLE,
  SHADOW_PRINT_STYLE,
} from "./printStyles";
import { sanitizeHtml } from "./sanitize";

export const PRINT_HOST_ATTR = "data-ql-print-host";
export const PRINT_ACTIVE_ATTR = "data-ql-print-active";
export const PRINT_DOCUMENT_ATTR = "data-ql-print-document";
export const PAGE_GUARD_ATTR = "data-ql-print-page-guard";

/** Without an "afterprint", an in-place print's host is removed after this long. */
export const IN_PLACE_CLEANUP_MS = 90_000;

/** Puts what is to be printed into the print host. */
export type PrintFill = (host: HTMLElement) => void | Promise<void>;

export type PrintDocument = { kind: "plain-text"; text: string } | { kind: "rich-text"; element: Element };

/** Resolves after the page has drawn `count` more frames. */
export async function afterFrames(count = 2): Promise<void> {
  for (let i = 0; i < count; i++)
    await new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
}

// The clean-up of the job whose print host is in the page, if any.
let currentCleanup: (() => void) | null = null;

/**
 * Runs one print job: fills a fresh print host, hands its markup to a print-preview window and, when
 * no window takes it (or asking fails), prints this window. Answers whether printing was started.
 * A failure of the fill is passed on after the host is removed.
 */
export async function runPrintJob(fill: PrintFill): Promise<boolean> {
  currentCleanup?.();
  const body = document.body;
  const host = document.createElement("div");
  host.setAttribute(PRINT_HOST_ATTR, "");
  body.append(host);
  body.setAttribute(PRINT_ACTIVE_ATTR, "");

  let cleaned = false;
  let timer: ReturnType<typeof setTimeout> | undefined = undefined;
  const cleanup = () => {
    if (cleaned) return;
    cleaned = true;
    window.removeEventListener("afterprint", cleanup);
    if (timer !== undefined) clearTimeout(timer);
    host.remove();
    if (currentCleanup === cleanup) {
      currentCleanup = null;
      body.removeAttribute(PRINT_ACTIVE_ATTR);
    }
  };
  currentCleanup = cleanup;

  let payload: PrintPreviewPayload;
  try {
    await fill(host);
    const guard = document.createElement("style");
    guard.setAttribute(PAGE_GUARD_ATTR, "");
    guard.textContent = PAGE_GUARD_STYLE;
    host.append(guard);
    await afterFrames(2);
    payload = { html: host.innerHTML, shadowHtml: host.shadowRoot ? host.shadowRoot.innerHTML : null };
  } catch (err) {
    cleanup();
    throw err;
  }

  let taken = false;
  try {
    taken = await openPrintPreviewWindow(payload);
  } catch (err) {
    // No preview window: this window prints the document itself instead.
    logError("print:preview-failed", errorText(err));
  }
  if (taken || cleaned) {
    cleanup();
    return taken;
  }

  // The host answers once the dialog is done, so the clean-up is armed before asking.
  window.addEventListener("afterprint", cleanup, { once: true });
  timer = setTimeout(cleanup, IN_PLACE_CLEANUP_MS);
  const printed = await printCurrentWebview();
  cleanup();
  return printed;
}

/** The text of a print failure: a thrown error's message, a host's message, or the value as text. */
export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string")
    return (err as { message: string }).message;
  return String(err);
}

/** Prints markup as the print host's content. */
export function printHtml(html: string): Promise<boolean> {
  return runPrintJob((host) => {
    host.innerHTML = sanitizeHtml(html);
  });
}

/** Prints markup inside an open shadow root of the print host, so its styles stay its own. */
export function printShadowHtml(html: string): Promise<boolean> {
  return runPrintJob((host) => {
    const page = document.createElement("style");
    page.textContent = SHADOW_PAGE_STYLE;
    host.append(page);
    const root = host.attachShadow({ mode: "open" });
    root.innerHTML = `<style>${SHADOW_PRINT_STYLE}</style>${sanitizeHtml(html)}`;
  });
}

const EDITING_ATTRS = ["contenteditable", "spellcheck", "tabindex"];
const CLIPPING_PROPS = ["overflow", "overflow-x", "overflow-y", "height", "max-height"];
const EDITOR_CLASSES = ["ProseMirror-focused", "ProseMirror-selectednode"];

/** A deep copy of rich text as it should go to paper: no editing state, nothing cut off. */
export function printableCopy(element: Element): Element {
  const copy = element.cloneNode(true) as Element;
  for (const el of [copy, ...copy.querySelectorAll("*")]) {
    for (const a of EDITING_ATTRS) el.removeAttribute(a);
    const style = (el as HTMLElement).style as CSSStyleDeclaration | undefined;
    if (style) {
      for (const p of CLIPPING_PROPS) style.removeProperty(p);
      if (el.getAttribute("style") === "") el.removeAttribute("style");
    }
    el.classList.remove(...EDITOR_CLASSES);
    if (el.getAttribute("class") === "") el.removeAttribute("class");
  }
  return copy;
}

/** Prints plain text, or a copy of rendered rich text, in the document print style. */
export function printDocument(doc: PrintDocument): Promise<boolean> {
  return runPrintJob((host) => {
    const style = document.createElement("style");
    style.textContent = DOCUMENT_PRINT_STYLE;
    const article = document.createElement("article");
    article.setAttribute(PRINT_DOCUMENT_ATTR, doc.kind);
    if (doc.kind === "plain-text") {
      const pre = document.createElement("pre");
      pre.textContent = doc.text;
      article.append(pre);
    } else {
      article.innerHTML = sanitizeHtml(printableCopy(doc.element).outerHTML);
    }
    host.append(style, article);
  });
}

/** Resolves once the image can be drawn, or has failed to load; never rejects. */
export async function imageReady(img: HTMLImageElement): Promise<void> {
  try {
    await img.decode();
  } catch {
    if (img.complete) return;
    await new Promise<void>((resolve) => {
      img.addEventListener("load", () => resolve(), { once: true });
      img.addEventListener("error", () => resolve(), { once: true });
    });
  }
}

/** Appends an image with an inline style and waits until it can be drawn. */
export async function appendImage(parent: Node, src: string, style: string): Promise<void> {
  const img = document.createElement("img");
  img.setAttribute("style", style);
  img.src = src;
  parent.appendChild(img);
  await imageReady(img);
}

/** Prints one image across the page width. */
export function printImage(url: string): Promise<boolean> {
  return runPrintJob((host) => appendImage(host, url, IMAGE_PRINT_STYLE));
}
