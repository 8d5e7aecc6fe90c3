// The window and printing: the shell's window services for the current window, the print dialog and
// the print-preview window, developer tools, and addresses handed to the system's handler.

import { ensureUrlScheme } from "../paths";
import { HostEvent } from "../keysAndEvents";
import {
  absorbed,
  hostTransport,
  invokeCommand,
  isDesktopHost,
  nothing,
  orValue,
  type CommandName,
} from "./transport";

export async function openExternal(url: string): Promise<void> {
  const target = ensureUrlScheme(url);
  if (!isDesktopHost()) {
    (browserOpen ?? window.open).call(window, target, "_blank", "noopener");
    return;
  }
  return nothing(invokeCommand("open_external", { url: target }));
}

export async function openDevtools(): Promise<void> {
  if (!isDesktopHost()) return;
  return absorbed(invokeCommand("open_devtools"));
}

/** Opens the browser view's own print dialog; true when it opened. */
export async function printCurrentWebview(): Promise<boolean> {
  if (!isDesktopHost()) return false;
  return orValue(
    invokeCommand("print_current_webview").then(() => true),
    false,
  );
}

export async function setWindowCollapsed(collapsed: boolean): Promise<void> {
  if (!isDesktopHost()) return;
  return absorbed(invokeCommand("set_window_collapsed", { collapsed }));
}

// ---- Printing ---------------------------------------------------------------------------------------

export type PrintPreviewPayload = { html: string; shadowHtml: string | null };

/** Hands markup to a new print-preview window; true once that window exists. */
export async function openPrintPreviewWindow(payload: PrintPreviewPayload): Promise<boolean> {
  if (!isDesktopHost()) return false;
  return (await invokeCommand<unknown>("open_print_preview_window", { payload })) === true;
}

/**
 * How printing a PDF file as it is ended: sent to the printer, cancelled in the dialog, or "pages" when
 * the chosen printer takes no PDF, so its pages are to be printed as images.
 */
export type PdfFilePrint = "printed" | "cancelled" | "pages";

/** Prints a granted PDF file as it is, through the system print dialog. */
export async function printPdfFile(path: string): Promise<PdfFilePrint> {
  if (!isDesktopHost()) return "pages";
  const end = await invokeCommand<unknown>("print_pdf_file", { path });
  if (end === "printed" || end === "cancelled" || end === "pages") return end;
  throw new Error(`unexpected answer to print_pdf_file: ${JSON.stringify(end)}`);
}

// ---- A PDF's pages as images, one at a time (for a printer that takes no PDF) -----------------------

/** The host's print operation asks for one page: answer `request` with that page's image. */
export type PdfPrintPageAsk = { job: string; request: number; page: number };

function isPdfPrintPageAsk(value: unknown): value is PdfPrintPageAsk {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.job === "string" && Number.isInteger(v.request) && Number.isInteger(v.page);
}

/** Runs the host's print of `pages` pages of `width` × `height` points; answers once it has ended. */
export async function printPdfPages(args: {
  pages: number;
  width: number;
  height: number;
  title?: string;
}): Promise<"printed" | "cancelled"> {
  if (!isDesktopHost()) throw new Error("Printing a PDF's pages needs the desktop app.");
  const end = await invokeCommand<unknown>("print_pdf_pages", args);
  if (end === "printed" || end === "cancelled") return end;
  throw new Error(`unexpected answer to print_pdf_pages: ${JSON.stringify(end)}`);
}

/** Subscribes to the host's page asks; answers the function that ends the subscription. */
export function onPdfPrintPage(handler: (ask: PdfPrintPageAsk) => void): () => void {
  if (!isDesktopHost()) return () => {};
  return hostTransport().listen(HostEvent.pdfPrintPage, (payload) => {
    if (isPdfPrintPageAsk(payload)) handler(payload);
  });
}

/** Answers a page ask with the page's PNG, uploaded: the bytes never travel as a JSON text. */
export async function supplyPdfPrintPage(ask: PdfPrintPageAsk, png: Uint8Array): Promise<void> {
  const upload = hostTransport().upload;
  if (!upload) throw new Error("the host takes no uploads");
  const image = await upload(png);
  await invokeCommand("print_pdf_page", { job: ask.job, request: ask.request, image });
}

/** Answers a page ask with the reason the page could not be drawn; the host ends the print. */
export async function failPdfPrintPage(ask: PdfPrintPageAsk, reason: string): Promise<void> {
  await invokeCommand("print_pdf_page_failed", { job: ask.job, request: ask.request, reason });
}

/** In the print-preview window: the markup handed over by the main window. */
export async function takePrintPreviewPayload(): Promise<PrintPreviewPayload | null> {
  if (!isDesktopHost()) return null;
  return invokeCommand<PrintPreviewPayload>("take_print_preview_payload");
}

// ---- The shell's window services (the current window) -----------------------------------------------

// Window operations are best-effort everywhere: a failure leaves the window as it is.
function windowCall(name: CommandName, args: Record<string, unknown> = {}): Promise<void> {
  if (!isDesktopHost()) return Promise.resolve();
  return absorbed(invokeCommand(name, args));
}

export const showWindow = () => windowCall("shell:window.show");
export const focusWindow = () => windowCall("shell:window.focus");
export const minimizeWindow = () => windowCall("shell:window.minimize");
export const toggleMaximizeWindow = () => windowCall("shell:window.toggleMaximize");
/** Closes the window through the host's close handling (interception included). */
export const closeWindow = () => windowCall("shell:window.close");
/** Destroys the window without asking anyone. */
export const destroyWindow = () => windowCall("shell:window.destroy");

/** Paints the window's background; colours that are not "#rgb", "#rrggbb" or rgb()/rgba() are ignored. */
export function setWindowBackgroundColor(color: string): Promise<void> {
  const hex = toHexColor(color);
  return hex ? windowCall("shell:window.setBackgroundColor", { color: hex }) : Promise.resolve();
}

/** While on, a close request reaches the page as the host event `HostEvent.closeRequested` instead. */
export const setCloseInterception = (enabled: boolean) =>
  windowCall("shell:window.interceptClose", { enabled });

export type WindowEdge = "n" | "s" | "e" | "w" | "ne" | "nw" | "se" | "sw";

/** Starts a move drag, or a resize drag from the given edge. */
export const startWindowDrag = (edge?: WindowEdge) => windowCall("shell:window.startDrag", { edge });

export async function isWindowMaximized(): Promise<boolean> {
  if (!isDesktopHost()) return false;
  return orValue(
    invokeCommand<unknown>("shell:window.isMaximized").then((v) => v === true),
    false,
  );
}

/** "#rrggbb" in lower case for "#rgb", "#rrggbb", rgb() and rgba() texts; null for anything else. */
export function toHexColor(text: string): string | null {
  const t = text.trim();
  let m = /^#?([0-9a-f]{6})$/i.exec(t);
  if (m) return `#${m[1].toLowerCase()}`;
  m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(t);
  if (m) return `#${m[1]}${m[1]}${m[2]}${m[2]}${m[3]}${m[3]}`.toLowerCase();
  m = /^rgba?\(\s*(\d{1,3})[\s,]+(\d{1,3})[\s,]+(\d{1,3})\s*(?:[,/]\s*[\d.]+%?\s*)?\)$/i.exec(t);
  if (!m) return null;
  const parts = [m[1], m[2], m[3]].map(Number);
  if (parts.some((p) => p > 255)) return null;
  return `#${parts.map((p) => p.toString(16).padStart(2, "0")).join("")}`;
}

// ---- window.open ------------------------------------------------------------------------------------

// The browser's own window.open, kept once the override is in place.
let browserOpen: typeof window.open | null = null;
let overrideInstalled = false;

/**
 * Sends every page-initiated window.open of a real address to the system's handler through the host
 * (inside the desktop host), so the app page never opens windows of its own. Empty and about:blank
 * opens, and every open outside the host, go to the browser as before.
 */
export function installWindowOpenOverride(): void {
  if (typeof window === "undefined" || overrideInstalled) return;
  overrideInstalled = true;
  browserOpen = window.open;
  const own = browserOpen;
  window.open = function (url?: string | URL, target?: string, features?: string): Window | null {
    const text = url === undefined || url === null ? "" : String(url);
    if (text !== "" && text !== "about:blank" && isDesktopHost()) {
      void invokeCommand("open_external", { url: ensureUrlScheme(text) }).catch(() => {});
      return null;
    }
    return own.call(window, url, target, features);
  };
}
