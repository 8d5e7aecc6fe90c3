// A PDF file goes to paper as it is: the host hands the file itself to the printer the user chose, so
// nothing of it is drawn or held here however long it is. Only when that printer takes no PDF (or the
// file can no longer be printed as it is) do its pages go as images.
//
// As images, the host runs the print and asks this page for one page at a time, when the printer is
// ready for it: pdf.js draws that page into a canvas, the canvas becomes a PNG, the canvas is let go
// and the PNG's bytes are uploaded to the host, which draws them onto the paper and frees them before
// it asks for the next. So one page's pixels are held at a time whatever the page count. Live
// canvases never reach the printer: with hardware acceleration they print as solid black boxes.

import { loadPdfjs } from "./pdfjs";
import { readStreamBytes } from "../../pageBytes";
import {
  failPdfPrintPage,
  normalizeError,
  onPdfPrintPage,
  printPdfFile,
  printPdfPages,
  supplyPdfPrintPage,
  type PdfPrintPageAsk,
} from "../../hostBridge";

export const PDF_TIMEOUTS = { load: 20_000, page: 20_000, render: 30_000, bytes: 15_000 } as const;

/** The part of pdf.js the rasteriser uses. */
export type PdfViewport = { width: number; height: number };
export type PdfRenderTask = { promise: Promise<unknown>; cancel?(): void };
export type PdfPage = {
  getViewport(options: { scale: number }): PdfViewport;
  render(params: {
    canvas: HTMLCanvasElement | null;
    canvasContext: CanvasRenderingContext2D;
    viewport: PdfViewport;
    intent?: string;
  }): PdfRenderTask;
  cleanup(): unknown;
};
export type PdfDocument = { numPages: number; getPage(n: number): Promise<PdfPage> };
export type PdfLoadingTask = { promise: Promise<PdfDocument>; destroy(): unknown };
export type PdfLoader = (params: { data: Uint8Array }) => PdfLoadingTask;

/** A canvas to draw one page in; `context` is null when the page cannot have a 2D context. */
export type PageCanvas = {
  canvas: HTMLCanvasElement | null;
  context: CanvasRenderingContext2D | null;
  /** The drawn page as PNG bytes. */
  toPng(): Promise<Uint8Array>;
  release(): void;
};

export type RasteriseDeps = {
  load: PdfLoader;
  makeCanvas(width: number, height: number): PageCanvas;
};

/** A page's size in points. */
export type PageSize = { width: number; height: number };

const RENDER_SCALE = 2;

/** Rejects with `message` when `promise` has not settled within `ms`. */
export function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(message)), ms);
    promise.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e: unknown) => {
        clearTimeout(timer);
        reject(e instanceof Error ? e : new Error(String(e)));
      },
    );
  });
}

export function domCanvas(width: number, height: number): PageCanvas {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return {
    canvas,
    context: canvas.getContext("2d"),
    toPng: () =>
      new Promise<Blob>((resolve, reject) =>
        canvas.toBlob((blob) => {
          if (blob === null) reject(new Error("the page could not be encoded as an image"));
          else resolve(blob);
        }, "image/png"),
      ).then(async (blob) => new Uint8Array(await blob.arrayBuffer())),
    // Dropping the backing store at once keeps the page's pixels from waiting for a collection.
    release: () => {
      canvas.width = 0;
      canvas.height = 0;
    },
  };
}

type Pdfjs = Awaited<ReturnType<typeof loadPdfjs>>;

// One pdf.js worker serves every print: starting one costs half a second or more, which each print
// would otherwise pay before its first page is drawn. A print's document is destroyed with its
// loading task; the worker it was given stays.
let printWorker: InstanceType<Pdfjs["PDFWorker"]> | null = null;

async function defaultDeps(): Promise<RasteriseDeps> {
  const pdfjs = await loadPdfjs();
  if (printWorker === null || printWorker.destroyed) printWorker = new pdfjs.PDFWorker();
  const worker = printWorker;
  return {
    load: (params) => pdfjs.getDocument({ ...params, worker }) as unknown as PdfLoadingTask,
    makeCanvas: domCanvas,
  };
}

/** A PDF open for printing: its pages drawn one at a time, on demand. */
export type PrintablePdf = {
  numPages: number;
  pageSize(n: number): Promise<PageSize>;
  /** Page `n` as PNG bytes; null when the page cannot have a canvas to draw in. */
  drawPng(n: number): Promise<Uint8Array | null>;
  close(): void;
};

async function getPage(doc: PdfDocument, n: number): Promise<PdfPage> {
  return withTimeout(doc.getPage(n), PDF_TIMEOUTS.page, `pdf.js getPage(${n}) timed out`);
}

/** A document already open for printing, its pages drawn into `makeCanvas`'s canvases; `close` ends it. */
function printableOf(
  doc: PdfDocument,
  makeCanvas: RasteriseDeps["makeCanvas"],
  close: () => void,
): PrintablePdf {
  return {
    numPages: doc.numPages,
    async pageSize(n) {
      const page = await getPage(doc, n);
      try {
        const { width, height } = page.getViewport({ scale: 1 });
        return { width, height };
      } finally {
        page.cleanup();
      }
    },
    async drawPng(n) {
      const page = await getPage(doc, n);
      const viewport = page.getViewport({ scale: RENDER_SCALE });
      const target = makeCanvas(Math.ceil(viewport.width), Math.ceil(viewport.height));
      try {
        if (!target.context) return null;
        const render = page.render({
          canvas: target.canvas,
          canvasContext: target.context,
          viewport,
          intent: "print",
        });
        try {
          await withTimeout(render.promise, PDF_TIMEOUTS.render, `pdf.js render(page ${n}) timed out`);
        } catch (err) {
          render.cancel?.();
          throw err;
        }
        return await target.toPng();
      } finally {
        // The canvas and the page are let go before the next page is asked for.
        target.release();
        page.cleanup();
      }
    },
    close,
  };
}

/** Opens the PDF's bytes for printing with its own pdf.js document. */
export async function openPrintablePdf(bytes: Uint8Array, deps: RasteriseDeps): Promise<PrintablePdf> {
  // pdf.js hands its input to the worker, so it gets a copy the caller's bytes do not depend on.
  const task = deps.load({ data: bytes.slice() });
  const close = () => {
    try {
      void Promise.resolve(task.destroy()).catch(() => {});
    } catch {
      // Already torn down.
    }
  };
  let doc: PdfDocument;
  try {
    doc = await withTimeout(task.promise, PDF_TIMEOUTS.load, "pdf.js getDocument timed out");
  } catch (err) {
    close();
    throw err;
  }
  return printableOf(doc, deps.makeCanvas, close);
}

/** What answering the host's print of pages needs; tests put a fake host in its place. */
export type PagePrintHost = {
  print(args: { pages: number; width: number; height: number; title?: string }): Promise<unknown>;
  onAsk(handler: (ask: PdfPrintPageAsk) => void): () => void;
  supply(ask: PdfPrintPageAsk, png: Uint8Array): Promise<void>;
  fail(ask: PdfPrintPageAsk, reason: string): Promise<void>;
};

const bridgeHost: PagePrintHost = {
  print: printPdfPages,
  onAsk: onPdfPrintPage,
  supply: supplyPdfPrintPage,
  fail: failPdfPrintPage,
};

/**
 * Prints the PDF's pages through the host's print, answering its asks one page at a time. False when
 * the document has no page; rejects with the reason the print ended otherwise. Closes `pdf`.
 */
// Whether this page is answering a print of pages now. The host runs one at a time and its asks carry
// no document, so a second print here would hear the first one's asks.
let answeringPrint = false;

export async function printPagesThroughHost(
  pdf: PrintablePdf,
  title?: string,
  host: PagePrintHost = bridgeHost,
): Promise<boolean> {
  if (answeringPrint) {
    pdf.close();
    throw new Error("another print of pages is running");
  }
  answeringPrint = true;
  try {
    if (pdf.numPages < 1) return false;
    const first = await pdf.pageSize(1);
    const answer = async (ask: PdfPrintPageAsk) => {
      let reason: string;
      try {
        if (ask.page < 1 || ask.page > pdf.numPages) throw new Error(`there is no page ${ask.page}`);
        const png = await pdf.drawPng(ask.page);
        if (png === null) throw new Error("the page has no canvas to draw in");
        await host.supply(ask, png);
        return;
      } catch (err) {
        reason = normalizeError(err).message;
      }
      // Refused when the host has ended the print already, or took the answer itself as a failure.
      await host.fail(ask, reason).catch(() => {});
    };
    // Asks are answered in turn; the host sends the next only once it has the one before.
    let turn = Promise.resolve();
    const stop = host.onAsk((ask) => {
      turn = turn.then(() => answer(ask));
    });
    try {
      await host.print({
        pages: pdf.numPages,
        width: Math.max(1, Math.round(first.width)),
        height: Math.max(1, Math.round(first.height)),
        title,
      });
    } finally {
      stop();
    }
    return true;
  } finally {
    answeringPrint = false;
    pdf.close();
  }
}

/** Prints a PDF from its bytes; false when it has no page. */
export async function printPdfBytes(
  bytes: Uint8Array,
  deps?: RasteriseDeps,
  host?: PagePrintHost,
): Promise<boolean> {
  const pdf = await openPrintablePdf(bytes, deps ?? (await defaultDeps()));
  return printPagesThroughHost(pdf, undefined, host);
}

/** Prints a PDF that pdf.js has open. */
export async function printPdfDocument(
  doc: { getData(): Promise<Uint8Array> },
  deps?: RasteriseDeps,
  host?: PagePrintHost,
): Promise<boolean> {
  const bytes = await withTimeout(doc.getData(), PDF_TIMEOUTS.bytes, "pdf.js getData timed out");
  return printPdfBytes(bytes, deps, host);
}

/**
 * Prints the pages of a document the viewer has open, as the viewer shows them: one that needed a
 * password is printed decrypted, which its file and its bytes (still encrypted) could not be. The
 * document stays open.
 */
export function printOpenPdfPages(
  doc: PdfDocument,
  makeCanvas: RasteriseDeps["makeCanvas"] = domCanvas,
  host?: PagePrintHost,
): Promise<boolean> {
  return printPagesThroughHost(
    printableOf(doc, makeCanvas, () => {}),
    undefined,
    host,
  );
}

/** Prints the PDF at a URL (a document's stream address). */
export async function printPdfUrl(url: string, deps?: RasteriseDeps): Promise<boolean> {
  const bytes = await withTimeout(readStreamBytes(url), PDF_TIMEOUTS.bytes, "pdf byte fetch timed out");
  return printPdfBytes(bytes, deps);
}

// Refusals that come before any dialog: the file went, changed into something else, or lost its grant
// since it was opened. What the viewer shows can still be printed from its pages.
const FILE_GONE_CODES = new Set(["broker_denied", "file_not_found", "unsupported_format"]);

/**
 * Prints the PDF file at `path` as it is, or its pages as images through `pages` when the chosen
 * printer takes no PDF or the file cannot be printed as it is. True once printing started or the user
 * cancelled the dialog; false when no page could be drawn.
 */
export async function printPdfFileOrPages(path: string, pages: () => Promise<boolean>): Promise<boolean> {
  let end;
  try {
    end = await printPdfFile(path);
  } catch (err) {
    if (!FILE_GONE_CODES.has(normalizeError(err).code)) throw err;
    end = "pages" as const;
  }
  return end === "pages" ? pages() : true;
}
