// pdf.js's worker script is large and costs about a second to start cold. It is started here, as soon
// as a PDF is on its way into a tab, so it loads beside the viewer's own module; pdf.js takes it over
// when the viewer opens its first document. Nothing here runs for other documents.

import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";

export { workerUrl };

let started: Worker | null = null;
let failed = false;
let tried = false;

/** Starts the worker once per page; later calls do nothing. */
export function startPdfWorker(): void {
  if (tried || typeof Worker === "undefined") return;
  tried = true;
  try {
    const w = new Worker(workerUrl, { type: "module" });
    w.addEventListener("error", () => (failed = true), { once: true });
    started = w;
  } catch {
    failed = true;
  }
}

/** The started worker, handed over once; null when none was started or it failed to start. */
export function takeStartedWorker(): Worker | null {
  const w = failed ? null : started;
  if (failed) started?.terminate();
  started = null;
  return w;
}
