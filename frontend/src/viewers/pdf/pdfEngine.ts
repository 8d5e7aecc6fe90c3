// The one module that calls pdf.js. Everything else in the viewer works through what it answers, so
// the viewer's logic can be tested without pdf.js (which needs a browser engine).

import {
  AnnotationLayer,
  GlobalWorkerOptions,
  PDFDataRangeTransport,
  PDFWorker,
  PasswordResponses,
  TextLayer,
  getDocument,
  type PDFDocumentLoadingTask,
  type PDFDocumentProxy,
  type PDFPageProxy,
} from "pdfjs-dist";
import type { TextItem } from "pdfjs-dist/types/src/display/api";
import { canvasPixelRatio, normalizeRotation } from "./pdfLogic";
import {
  createRangeFeed,
  FileChangedError,
  RANGE_CHUNK,
  rangeSourceFor,
  type RangeSource,
} from "./rangeSource";
import type { PdfLinkTarget } from "./linkService";
import { takeStartedWorker, workerUrl } from "./pdfWorkerStart";

export type { PDFDocumentProxy, PDFPageProxy };

/** The password prompt's answer: the password, or null when the user cancelled. */
export type PasswordAsk = (reason: "need" | "incorrect") => Promise<string | null>;

export class PasswordCancelled extends Error {
  constructor() {
    super("Password required to open this PDF.");
  }
}

/** Restarts allowed when the file keeps changing while it is read. */
const MAX_RESTARTS = 3;

let worker: PDFWorker | null = null;
// The started worker pdf.js was handed as its port: pdf.js does not end a worker it did not start.
let workerPort: Worker | null = null;
// Documents open (or opening) in the worker.
let workerUsers = 0;

/**
 * The one pdf.js worker of the page, started on first use and kept while documents are open in it: a
 * cold worker costs far more than opening a document in a warm one.
 */
export function warmPdfWorker(): PDFWorker {
  if (!worker) {
    GlobalWorkerOptions.workerSrc = workerUrl;
    // A worker already started for this document is taken over; pdf.js starts its own otherwise
    // (and falls back to running in the page if the engine refuses a module worker).
    const port = takeStartedWorker();
    workerPort = port;
    worker = port
      ? new PDFWorker({ port } as unknown as ConstructorParameters<typeof PDFWorker>[0])
      : new PDFWorker();
  }
  return worker;
}

/** A hold on the worker for one document; the function given back lets go of it. */
function leaseWorker(): () => void {
  workerUsers++;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    workerUsers--;
    // Given back once the last document in it has gone: the worker's memory (every page it parsed,
    // the file's bytes it read) goes with it. Left a turn, for a document that reopens at once (a
    // file read again after it changed) to keep it.
    setTimeout(() => {
      if (workerUsers > 0 || !worker) return;
      worker.destroy();
      workerPort?.terminate();
      worker = null;
      workerPort = null;
    }, 0);
  };
}

class FeedTransport extends PDFDataRangeTransport {
  constructor(
    length: number,
    head: Uint8Array,
    private readonly requestRange: (begin: number, end: number) => void,
    private readonly stop: () => void,
  ) {
    super(length, head);
  }
  override requestDataRange(begin: number, end: number): void {
    this.requestRange(begin, end);
  }
  override abort(): void {
    this.stop();
  }
}

export type OpenOptions = {
  signal: AbortSignal;
  onPassword: PasswordAsk;
  /** A read failed or the file changed after the document was open. */
  onBroken(error: unknown): void;
  /** Defaults to the URL's descriptor reads where the page has them, else ranged fetches of it. */
  source?: RangeSource;
};

export type OpenedPdf = { doc: PDFDocumentProxy; destroy(): void };
type OpenedOnce = { doc: PDFDocumentProxy; destroy(): Promise<void> };

function aborted(signal: AbortSignal): Promise<never> {
  return new Promise((_, reject) => {
    const fail = () => reject(new DOMException("Aborted", "AbortError"));
    if (signal.aborted) fail();
    else signal.addEventListener("abort", fail, { once: true });
  });
}

async function openOnce(url: string, options: OpenOptions, attempt: AbortController): Promise<OpenedOnce> {
  const source = options.source ?? rangeSourceFor(url);
  const { length, head } = await source.open(attempt.signal);
  let failLoad: (err: unknown) => void = () => {};
  const loadFailed = new Promise<never>((_, reject) => (failLoad = reject));
  loadFailed.catch(() => {});
  let open = false;
  const onError = (err: unknown) => {
    if (open) options.onBroken(err);
    else failLoad(err);
  };
  const common = {
    wasmUrl: "/pdfjs/",
    useWorkerFetch: false,
    isOffscreenCanvasSupported: false,
    isImageDecoderSupported: false,
    // It runs in the app's own origin: no document scripts, no XFA forms.
    enableXfa: false,
    worker: warmPdfWorker(),
  };
  let task: PDFDocumentLoadingTask;
  if (head.length >= length) {
    task = getDocument({ ...common, data: head });
  } else {
    const feed = createRangeFeed(source, attempt.signal, {
      onData: (begin, bytes) => transport.onDataRange(begin, bytes),
      onError,
    });
    const transport = new FeedTransport(
      length,
      head,
      (b, e) => feed.request(b, e),
      () => feed.abort(),
    );
    task = getDocument({
      ...common,
      range: transport,
      rangeChunkSize: RANGE_CHUNK,
      disableAutoFetch: true,
      disableStream: true,
    });
  }
  task.onPassword = (update: (password: string) => void, reason: number) => {
    options
      .onPassword(reason === PasswordResponses.INCORRECT_PASSWORD ? "incorrect" : "need")
      .then(
        (password) => (password === null ? failLoad(new PasswordCancelled()) : update(password)),
        failLoad,
      );
  };
  const destroy = () => {
    attempt.abort();
    return task.destroy().catch(() => {});
  };
  try {
    const doc = await Promise.race([task.promise, loadFailed, aborted(attempt.signal)]);
    open = true;
    return { doc, destroy };
  } catch (err) {
    void destroy();
    throw err;
  }
}

/**
 * Opens the document at `url`: its length and first bytes from one read, the rest a range at a time
 * as pdf.js asks. A file that changes while it is read is read again from the start.
 */
export async function openPdf(url: string, options: OpenOptions): Promise<OpenedPdf> {
  // Held from the start: a document read again replaces the one before it in the same worker.
  const release = leaseWorker();
  for (let restarts = 0; ; restarts++) {
    const attempt = new AbortController();
    const stop = () => attempt.abort();
    options.signal.addEventListener("abort", stop, { once: true });
    if (options.signal.aborted) attempt.abort();
    try {
      const opened = await openOnce(url, options, attempt);
      // The worker is let go once it has ended this document.
      return { doc: opened.doc, destroy: () => void opened.destroy().finally(release) };
    } catch (err) {
      if (err instanceof FileChangedError && restarts < MAX_RESTARTS && !options.signal.aborted) continue;
      release();
      throw err;
    } finally {
      options.signal.removeEventListener("abort", stop);
    }
  }
}

export type DrawnPage = {
  /** The page's size at scale 1, before the viewer's rotation. */
  unscaled: { width: number; height: number };
  ms: number;
  textSpans: HTMLElement[];
  textItems: string[];
  cancel(): void;
};

export type DrawOptions = {
  scale: number;
  rotation: number;
  devicePixelRatio: number;
  links: PdfLinkTarget;
  /** Called once the text layer is built, before the annotation layer. */
  onText?(spans: HTMLElement[], items: string[]): void;
};

export class DrawCancelled extends Error {}

/**
 * Empties an element that holds drawn pages, letting go of its canvases' pixels at once rather than
 * whenever the engine collects them: a closed document's pages must not outlive it.
 */
export function dropDrawing(el: HTMLElement): void {
  for (const canvas of el.querySelectorAll("canvas")) {
    canvas.width = 0;
    canvas.height = 0;
  }
  el.replaceChildren();
}

/**
 * Draws a page into its slot: the canvas, then the text layer for selection and search, then the
 * link layer when the page has links. `cancel` stops it and empties the slot.
 */
export function drawPage(
  page: PDFPageProxy,
  slot: HTMLElement,
  options: DrawOptions,
): { done: Promise<DrawnPage>; cancel(): void } {
  let cancelled = false;
  let renderTask: { cancel(): void } | null = null;
  let textLayer: TextLayer | null = null;
  const cancel = () => {
    cancelled = true;
    renderTask?.cancel();
    textLayer?.cancel();
    dropDrawing(slot);
  };
  const check = () => {
    if (cancelled) throw new DrawCancelled("cancelled");
  };
  const done = (async (): Promise<DrawnPage> => {
    const rotation = normalizeRotation(page.rotate + options.rotation);
    const viewport = page.getViewport({ scale: options.scale, rotation });
    const base = page.getViewport({ scale: 1, rotation: 0 });
    const userUnit = (page as unknown as { userUnit?: number }).userUnit ?? 1;
    slot.style.setProperty("--scale-factor", String(options.scale));
    slot.style.setProperty("--total-scale-factor", String(options.scale * userUnit));
    slot.style.setProperty("--scale-round-x", "1px");
    slot.style.setProperty("--scale-round-y", "1px");
    slot.style.width = `${viewport.width}px`;
    slot.style.height = `${viewport.height}px`;

    const ratio = canvasPixelRatio(viewport, options.devicePixelRatio);
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.floor(viewport.width * ratio));
    canvas.height = Math.max(1, Math.floor(viewport.height * ratio));
    canvas.style.width = `${viewport.width}px`;
    canvas.style.height = `${viewport.height}px`;
    canvas.className = "ql-pdf-canvas";
    const started = performance.now();
    const task = page.render({
      canvas,
      viewport,
      transform: ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : undefined,
    });
    renderTask = task;
    await task.promise;
    const ms = performance.now() - started;
    check();
    slot.replaceChildren(canvas);

    const textDiv = document.createElement("div");
    textDiv.className = "textLayer";
    slot.append(textDiv);
    textLayer = new TextLayer({ textContentSource: page.streamTextContent(), container: textDiv, viewport });
    await textLayer.render();
    check();
    const textSpans = textLayer.textDivs as HTMLElement[];
    const textItems = [...textLayer.textContentItemsStr];
    options.onText?.(textSpans, textItems);

    const annotations = await page.getAnnotations({ intent: "display" });
    check();
    if (annotations.length > 0) {
      const annDiv = document.createElement("div");
      annDiv.className = "annotationLayer";
      slot.append(annDiv);
      const layer = new AnnotationLayer({
        div: annDiv,
        page,
        viewport: viewport.clone({ dontFlip: true }),
        linkService: options.links,
        accessibilityManager: null,
        annotationCanvasMap: null,
        annotationEditorUIManager: null,
        structTreeLayer: null,
        commentManager: null,
        annotationStorage: null,
      } as unknown as ConstructorParameters<typeof AnnotationLayer>[0]);
      await layer.render({
        annotations,
        viewport: viewport.clone({ dontFlip: true }),
        div: annDiv,
        page,
        linkService: options.links,
        renderForms: false,
        enableScripting: false,
        imageResourcesPath: "",
      } as unknown as Parameters<AnnotationLayer["render"]>[0]);
      check();
    }
    return { unscaled: { width: base.width, height: base.height }, ms, textSpans, textItems, cancel };
  })();
  return { done, cancel };
}

/** Draws a page as a thumbnail `width` CSS pixels wide into a fresh canvas. */
export async function drawThumbnail(
  page: PDFPageProxy,
  width: number,
  rotation: number,
  devicePixelRatio: number,
  signal: AbortSignal,
): Promise<HTMLCanvasElement> {
  const turned = normalizeRotation(page.rotate + rotation);
  const unit = page.getViewport({ scale: 1, rotation: turned });
  const viewport = page.getViewport({ scale: width / unit.width, rotation: turned });
  const ratio = canvasPixelRatio(viewport, devicePixelRatio);
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.floor(viewport.width * ratio));
  canvas.height = Math.max(1, Math.floor(viewport.height * ratio));
  canvas.style.width = `${viewport.width}px`;
  canvas.style.height = `${viewport.height}px`;
  const task = page.render({
    canvas,
    viewport,
    intent: "print",
    transform: ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : undefined,
  });
  const stop = () => task.cancel();
  signal.addEventListener("abort", stop, { once: true });
  try {
    await task.promise;
  } finally {
    signal.removeEventListener("abort", stop);
  }
  return canvas;
}

/** The text items of a page, in the order the text layer shows them. */
export async function pageTextItems(page: PDFPageProxy): Promise<string[]> {
  const content = await page.getTextContent();
  return content.items.filter((i): i is TextItem => "str" in i).map((i) => i.str);
}
