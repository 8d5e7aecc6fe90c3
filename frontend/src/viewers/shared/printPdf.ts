// PDF pages go to paper as images: each page is drawn into a canvas by pdf.js and kept as a PNG.
// Live canvases are never printed: with hardware acceleration they print as solid black boxes.

import { PDF_PAGE_IMAGE_STYLE, pdfPageStyle } from "./printStyles";
import { appendImage, runPrintJob } from "./print";
import { loadPdfjs } from "./pdfjs";
import { readStreamBytes } from "../../pageBytes";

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
  toPng(): string;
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
    toPng: () => canvas.toDataURL("image/png"),
    // Dropping the backing store at once keeps a long document from holding every page's pixels.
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

/** Every page of the PDF as a PNG data URL, one page after another. */
export async function rasterisePdf(bytes: Uint8Array, deps: RasteriseDeps): Promise<PageImage[]> {
  // pdf.js hands its input to the worker, so it gets a copy the caller's bytes do not depend on.
  const task = deps.load({ data: bytes.slice() });
  try {
    const doc = await withTimeout(task.promise, PDF_TIMEOUTS.load, "pdf.js getDocument timed out");
    const images: PageImage[] = [];
    for (let n = 1; n <= doc.numPages; n++) {
      const page = await withTimeout(doc.getPage(n), PDF_TIMEOUTS.page, `pdf.js getPage(${n}) timed out`);
      const viewport = page.getViewport({ scale: RENDER_SCALE });
      const width = Math.ceil(viewport.width);
      const height = Math.ceil(viewport.height);
      const target = deps.makeCanvas(width, height);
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
        images.push({
          src: target.toPng(),
          width: viewport.width / RENDER_SCALE,
          height: viewport.height / RENDER_SCALE,
        });
      } finally {
        target.release();
        page.cleanup();
      }
    }
    return images;
  } finally {
    try {
      void Promise.resolve(task.destroy()).catch(() => {});
    } catch {
      // Already torn down.
    }
  }
}

/** Prints page images, sized to the first page; false when there is no page. */
export async function printPageImages(images: PageImage[]): Promise<boolean> {
  if (images.length === 0) return false;
  return runPrintJob(async (host) => {
    const style = document.createElement("style");
    style.textContent = pdfPageStyle(images[0].width, images[0].height);
    host.append(style);
    for (const img of images) await appendImage(host, img.src, PDF_PAGE_IMAGE_STYLE);
  });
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
