// A PDF file goes to paper as it is: the host hands the file itself to the printer the user chose, so
// nothing of it is drawn or held here however long it is. Only when that printer takes no PDF (or the
// file can no longer be printed as it is) do its pages go as images.
//
// As images, each page is drawn into a canvas by pdf.js and kept as a PNG.
// Live canvases are never printed: with hardware acceleration they print as solid black boxes.
// Pages are drawn one at a time and each goes into the print host as soon as it is drawn, as a
// blob: address whose pixels the engine keeps out of the page's script heap. The hand-over to the
// preview window then carries short addresses, never every page's pixels as one text.

import { PDF_PAGE_IMAGE_STYLE, pdfPageStyle } from "./printStyles";
import { appendImage, runPrintJob } from "./print";
import { loadPdfjs } from "./pdfjs";
import { readStreamBytes } from "../../pageBytes";
import { normalizeError, printPdfFile } from "../../hostBridge";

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
  /** The drawn page as a PNG, at a blob: address that stays valid until `releasePageImages`. */
  toImage(): Promise<string>;
  release(): void;
};

export type RasteriseDeps = {
  load: PdfLoader;
  makeCanvas(width: number, height: number): PageCanvas;
};

/** One page image; width and height in points. */
export type PageImage = { src: string; width: number; height: number };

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
    toImage: () =>
      new Promise<string>((resolve, reject) =>
        canvas.toBlob((blob) => {
          if (blob === null) reject(new Error("the page could not be encoded as an image"));
          else resolve(keepPageImage(URL.createObjectURL(blob)));
        }, "image/png"),
      ),
    // Dropping the backing store at once keeps a long document from holding every page's pixels.
    release: () => {
      canvas.width = 0;
      canvas.height = 0;
    },
  };
}

// The addresses of the last print's page images. The preview window loads them after this window
// has handed its markup over, so they live until the next print rather than until the hand-over.
let keptPageImages: string[] = [];

function keepPageImage(url: string): string {
  keptPageImages.push(url);
  return url;
}

/** Lets the last print's page images go. */
export function releasePageImages(): void {
  for (const url of keptPageImages) URL.revokeObjectURL(url);
  keptPageImages = [];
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

/** The pages of the PDF as images, drawn one after another as they are asked for. */
export async function* rasterisePdf(bytes: Uint8Array, deps: RasteriseDeps): AsyncGenerator<PageImage> {
  // pdf.js hands its input to the worker, so it gets a copy the caller's bytes do not depend on.
  const task = deps.load({ data: bytes.slice() });
  try {
    const doc = await withTimeout(task.promise, PDF_TIMEOUTS.load, "pdf.js getDocument timed out");
    for (let n = 1; n <= doc.numPages; n++) {
      const page = await withTimeout(doc.getPage(n), PDF_TIMEOUTS.page, `pdf.js getPage(${n}) timed out`);
      const viewport = page.getViewport({ scale: RENDER_SCALE });
      const width = Math.ceil(viewport.width);
      const height = Math.ceil(viewport.height);
      const target = deps.makeCanvas(width, height);
      let image: PageImage | null = null;
      try {
        if (!target.context) continue;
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
        image = {
          src: await target.toImage(),
          width: viewport.width / RENDER_SCALE,
          height: viewport.height / RENDER_SCALE,
        };
      } finally {
        target.release();
        page.cleanup();
      }
      // The canvas and the page are let go before the next one is drawn.
      if (image !== null) yield image;
    }
  } finally {
    try {
      void Promise.resolve(task.destroy()).catch(() => {});
    } catch {
      // Already torn down.
    }
  }
}

// Thrown inside a print job's fill when the document had no page to print: the job ends unsent.
class NoPrintablePage extends Error {}

/** Prints page images as they come, sized to the first; false when there is no page. */
export async function printPageImages(
  images: AsyncIterable<PageImage> | Iterable<PageImage>,
): Promise<boolean> {
  releasePageImages();
  try {
    return await runPrintJob(async (host) => {
      let first = true;
      for await (const img of images) {
        if (first) {
          const style = document.createElement("style");
          style.textContent = pdfPageStyle(img.width, img.height);
          host.append(style);
          first = false;
        }
        await appendImage(host, img.src, PDF_PAGE_IMAGE_STYLE);
      }
      if (first) throw new NoPrintablePage();
    });
  } catch (err) {
    if (err instanceof NoPrintablePage) return false;
    throw err;
  }
}

/** Prints a PDF from its bytes; false when it has no page that could be drawn. */
export async function printPdfBytes(bytes: Uint8Array, deps?: RasteriseDeps): Promise<boolean> {
  return printPageImages(await rasterisePdf(bytes, deps ?? (await defaultDeps())));
}

/** Prints a PDF that pdf.js has open. */
export async function printPdfDocument(
  doc: { getData(): Promise<Uint8Array> },
  deps?: RasteriseDeps,
): Promise<boolean> {
  const bytes = await withTimeout(doc.getData(), PDF_TIMEOUTS.bytes, "pdf.js getData timed out");
  return printPdfBytes(bytes, deps);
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
