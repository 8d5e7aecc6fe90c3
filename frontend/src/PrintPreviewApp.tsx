// The print-preview window's page: it takes the markup the main window handed over, puts it in a
// print host of its own and opens the print dialog for it; the window closes itself once the dialog
// is done. The markup came from a document, so it is sanitised again before it enters this page.

import { useEffect, useState } from "react";
import {
  closeWindow,
  focusWindow,
  printCurrentWebview,
  showWindow,
  takePrintPreviewPayload,
  type PrintPreviewPayload,
} from "./hostBridge";
import { logError, logEvent } from "./diagnostics";
import { afterFrames, errorText, PRINT_ACTIVE_ATTR, PRINT_HOST_ATTR } from "./viewers/shared/print";
import { sanitizeHtml } from "./viewers/shared/sanitize";

export const PREVIEW_TEXT = {
  preparing: "Preparing print preview...",
  failed: (message: string) => `Print preview failed: ${message}`,
  unavailable: "Print preview payload is unavailable",
  dialog: "Couldn't open print dialog",
} as const;

// The host hands the payload over once; a page load takes it once, however often it mounts.
let payloadTake: Promise<PrintPreviewPayload | null> | null = null;

export function takePayloadOnce(): Promise<PrintPreviewPayload | null> {
  payloadTake ??= takePrintPreviewPayload();
  return payloadTake;
}

/** Forgets the taken payload, as a new page load would. */
export function forgetTakenPayload(): void {
  payloadTake = null;
}

/** The print host of this page, filled with the sanitised payload. */
export function buildPreviewHost(payload: PrintPreviewPayload, doc: Document = document): HTMLElement {
  const host = doc.createElement("div");
  host.setAttribute(PRINT_HOST_ATTR, "");
  host.innerHTML = sanitizeHtml(payload.html);
  if (payload.shadowHtml !== null)
    host.attachShadow({ mode: "open" }).innerHTML = sanitizeHtml(payload.shadowHtml);
  return host;
}

/**
 * Runs the preview once: payload, print host, window shown, print dialog, close. Failures go to
 * `onFailure`. Answers the function that stops it (and removes its print host).
 */
export function startPrintPreview(onFailure: (message: string) => void): () => void {
  let live = true;
  let closed = false;
  let host: HTMLElement | null = null;
  // The window closes once the host says the dialog is done. Not on "afterprint": that comes after a
  // failed print too, and the failure must stay on screen.
  const close = () => {
    if (closed || !live) return;
    closed = true;
    void closeWindow();
  };

  const fail = (message: string) => {
    if (!live) return;
    logError("print:preview-failed", message);
    onFailure(message);
    void showWindow();
  };

  void (async () => {
    try {
      const payload = await takePayloadOnce();
      if (!live) return;
      if (!payload) return fail(PREVIEW_TEXT.unavailable);
      host = buildPreviewHost(payload);
      document.body.append(host);
      document.body.setAttribute(PRINT_ACTIVE_ATTR, "");
      await showWindow();
      await focusWindow();
      await afterFrames(2);
      if (!live) return;
      logEvent("print:preview-ready", `${payload.html.length + (payload.shadowHtml?.length ?? 0)} chars`);
      // The host answers once the dialog is done, printed or cancelled.
      if (await printCurrentWebview()) close();
      else fail(PREVIEW_TEXT.dialog);
    } catch (err) {
      fail(errorText(err));
    }
  })();

  return () => {
    live = false;
    host?.remove();
    if (host) document.body.removeAttribute(PRINT_ACTIVE_ATTR);
  };
}

const SCREEN_STYLE = {
  display: "flex",
  alignItems: "center",
  justifyContent: "center",
  minHeight: "100vh",
  background: "#11110f",
  color: "#f2efe8",
  fontWeight: 600,
  fontSize: "15px",
  lineHeight: 1.5,
  fontFamily: "sans-serif",
  padding: "0 24px",
  textAlign: "center",
} as const;

export function PrintPreviewApp() {
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => startPrintPreview(setFailure), []);
  return (
    <main data-ql-print-preview="" style={SCREEN_STYLE} role="status">
      {failure === null ? PREVIEW_TEXT.preparing : PREVIEW_TEXT.failed(failure)}
    </main>
  );
}
