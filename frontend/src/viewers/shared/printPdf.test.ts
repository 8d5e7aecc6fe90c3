import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, rejection, type FakeHost } from "../../test/fakeHost";
import {
  PDF_TIMEOUTS,
  printPdfBytes,
  printPdfDocument,
  printPdfFileOrPages,
  type PageCanvas,
  type PdfPage,
  type RasteriseDeps,
} from "./printPdf";

// The pdf.js the printer loads by itself: workers are counted, and each document has no page.
const pdfjsStandIn = vi.hoisted(() => {
  class PDFWorker {
    static made: PDFWorker[] = [];
    destroyed = false;
    constructor() {
      PDFWorker.made.push(this);
    }
  }
  const workersGiven: unknown[] = [];
  const getDocument = (params: { worker?: unknown }) => {
    workersGiven.push(params.worker);
    return { promise: Promise.resolve({ numPages: 0, getPage: () => new Promise(() => {}) }), destroy() {} };
  };
  return { PDFWorker, workersGiven, module: { PDFWorker, getDocument } };
});
vi.mock("./pdfjs", () => ({ loadPdfjs: async () => pdfjsStandIn.module }));

const never = () => new Promise<never>(() => {});

type FakePdf = {
  deps: RasteriseDeps;
  loaded: Uint8Array[];
  cleanedPages: number[];
  releasedCanvases: number;
  destroyed: number;
  cancelledRenders: number[];
};

/** A stand-in for pdf.js: pages of 612 × 792 points; `hang` names the step that never answers. */
function fakePdf(
  pages: number,
  hang: { load?: true; page?: number; render?: number } = {},
  context = true,
): FakePdf {
  const fake: FakePdf = {
    loaded: [],
    cleanedPages: [],
    releasedCanvases: 0,
    destroyed: 0,
    cancelledRenders: [],
    deps: {
      load: ({ data }) => {
        fake.loaded.push(data);
        return {
          promise: hang.load
            ? never()
            : Promise.resolve({
                numPages: pages,
                getPage: (n: number): Promise<PdfPage> =>
                  hang.page === n
                    ? never()
                    : Promise.resolve({
                        getViewport: ({ scale }) => ({ width: 612 * scale, height: 792 * scale }),
                        render: () => ({
                          promise: hang.render === n ? never() : Promise.resolve(),
                          cancel: () => void fake.cancelledRenders.push(n),
                        }),
                        cleanup: () => void fake.cleanedPages.push(n),
                      }),
              }),
          destroy: () => {
            fake.destroyed++;
          },
        };
      },
      makeCanvas: (): PageCanvas => ({
        canvas: null,
        context: context ? ({} as CanvasRenderingContext2D) : null,
        toImage: async () => `blob:quillet://app/PAGE${fake.cleanedPages.length + 1}`,
        release: () => void fake.releasedCanvases++,
      }),
    },
  };
  return fake;
}

let host: FakeHost;

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"],
  });
  host = installFakeHost({ answers: { open_print_preview_window: true, corvex_logs_write: null } });
  // The test page never decodes images; the engine's decode is stood in for.
  Object.defineProperty(HTMLImageElement.prototype, "decode", { configurable: true, value: async () => {} });
});

afterEach(() => {
  delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
  host.uninstall();
  vi.useRealTimers();
});

async function run<T>(p: Promise<T>, ms = 100): Promise<T> {
  const settled = p.then(
    (v) => ({ v }),
    (e: unknown) => ({ e }),
  );
  await vi.advanceTimersByTimeAsync(ms);
  const r = (await settled) as { v?: T; e?: unknown };
  if ("e" in r) throw r.e;
  return r.v as T;
}

describe("printPdfBytes", () => {
  it("prints every page as an image sized from the first page, releasing each page as it goes", async () => {
    const pdf = fakePdf(3);
    const bytes = new Uint8Array([1, 2, 3]);
    await expect(run(printPdfBytes(bytes, pdf.deps))).resolves.toBe(true);
    expect(pdf.loaded[0]).toEqual(bytes);
    expect(pdf.loaded[0].buffer).not.toBe(bytes.buffer);
    expect(pdf.cleanedPages).toEqual([1, 2, 3]);
    expect(pdf.releasedCanvases).toBe(3);
    expect(pdf.destroyed).toBe(1);
    const html = (host.callsOf("open_print_preview_window")[0].payload as { html: string }).html;
    expect(html).toContain("@page { size: 612pt 792pt; margin: 0; }");
    expect(html.match(/<img [^>]*>/g)).toEqual(
      [1, 2, 3].map(
        (n) =>
          `<img style="box-sizing:border-box;display:block;width:99.5%;height:auto;margin:0 auto;break-inside:avoid;page-break-inside:avoid;" src="blob:quillet://app/PAGE${n}">`,
      ),
    );
    // Never a live canvas on paper, nor a page's pixels inside the markup.
    expect(html).not.toContain("<canvas");
    expect(html).not.toContain("data:");
  });

  it("draws the next page only once the one before is in the print host and let go", async () => {
    const pdf = fakePdf(3);
    const seen: string[] = [];
    const fetchPage = pdf.deps.load;
    pdf.deps.load = (params) => {
      const task = fetchPage(params);
      return {
        ...task,
        promise: task.promise.then((doc) => ({
          ...doc,
          getPage: (n: number) => {
            const imgs = document.querySelectorAll("[data-ql-print-host] img").length;
            seen.push(`page ${n}: ${imgs} in host, ${pdf.releasedCanvases} released`);
            return doc.getPage(n);
          },
        })),
      };
    };
    await expect(run(printPdfBytes(new Uint8Array([1]), pdf.deps))).resolves.toBe(true);
    expect(seen).toEqual([
      "page 1: 0 in host, 0 released",
      "page 2: 1 in host, 1 released",
      "page 3: 2 in host, 2 released",
    ]);
  });

  it.each([
    ["no pages", fakePdf(0)],
    ["no page that can be drawn", fakePdf(2, {}, false)],
  ])("answers false for a document with %s and prints nothing", async (_name, pdf) => {
    await expect(run(printPdfBytes(new Uint8Array([1]), pdf.deps))).resolves.toBe(false);
    expect(host.callNames()).toEqual([]);
    expect(pdf.destroyed).toBe(1);
  });

  it.each([
    ["loading", fakePdf(5, { load: true }), PDF_TIMEOUTS.load, "pdf.js getDocument timed out"],
    ["getting page 2", fakePdf(5, { page: 2 }), PDF_TIMEOUTS.page, "pdf.js getPage(2) timed out"],
    ["drawing page 4", fakePdf(5, { render: 4 }), PDF_TIMEOUTS.render, "pdf.js render(page 4) timed out"],
  ])("fails when %s takes too long", async (_step, pdf, limit, message) => {
    const job = printPdfBytes(new Uint8Array([1]), pdf.deps);
    const outcome = job.catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(limit - 1);
    let settled = false;
    void outcome.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(outcome).resolves.toBe(message);
    expect(host.callNames()).toEqual([]);
    expect(pdf.destroyed).toBe(1);
    // Every page that was fetched is released, the one that failed too.
    expect(pdf.cleanedPages).toEqual(
      message.includes("render") ? [1, 2, 3, 4] : message.includes("2") ? [1] : [],
    );
    if (message.includes("render")) expect(pdf.cancelledRenders).toEqual([4]);
  });
});

describe("the printer's own pdf.js", () => {
  it("gives every print the one worker, and makes another only once that one is gone", async () => {
    const { PDFWorker, workersGiven } = pdfjsStandIn;
    for (let i = 0; i < 2; i++) await run(printPdfBytes(new Uint8Array([1])));
    expect(PDFWorker.made).toHaveLength(1);
    expect(workersGiven).toEqual([PDFWorker.made[0], PDFWorker.made[0]]);
    PDFWorker.made[0].destroyed = true;
    await run(printPdfBytes(new Uint8Array([1])));
    expect(PDFWorker.made).toHaveLength(2);
    expect(workersGiven[2]).toBe(PDFWorker.made[1]);
  });
});

describe("printPdfDocument", () => {
  it("reads the open document's bytes under a time limit", async () => {
    const outcome = printPdfDocument({ getData: never }, fakePdf(1).deps).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(PDF_TIMEOUTS.bytes);
    await expect(outcome).resolves.toBe("pdf.js getData timed out");
  });

  it("prints the bytes the document gives", async () => {
    const pdf = fakePdf(2);
    await expect(run(printPdfDocument({ getData: async () => new Uint8Array([7]) }, pdf.deps))).resolves.toBe(
      true,
    );
    expect(pdf.loaded[0]).toEqual(new Uint8Array([7]));
  });
});

describe("printPdfFileOrPages", () => {
  it.each([
    ["printed as it is", "printed", true, 0],
    ["cancelled in the dialog", "cancelled", true, 0],
    ["the printer takes no PDF", "pages", false, 1],
    ["the grant is gone", rejection({ code: "broker_denied", message: "path is not authorized" }), false, 1],
    ["the file is gone", rejection({ code: "file_not_found", message: "No such file" }), false, 1],
    [
      "it is no PDF now",
      rejection({ code: "unsupported_format", message: "the file is not a PDF" }),
      false,
      1,
    ],
  ])(
    "when %s, draws the pages only when the file cannot go as it is",
    async (_name, answer, result, drawn) => {
      host.answer("print_pdf_file", answer);
      const pages = vi.fn(async () => false);
      await expect(printPdfFileOrPages("/docs/a.pdf", pages)).resolves.toBe(result);
      expect(host.callsOf("print_pdf_file")).toEqual([{ path: "/docs/a.pdf" }]);
      expect(pages).toHaveBeenCalledTimes(drawn);
    },
  );

  it.each([
    ["a failed print", rejection({ code: "other", message: "Error opening file /x/out.pdf" })],
    ["an answer it does not know", "sent"],
  ])("passes on %s without drawing the pages", async (_name, answer) => {
    host.answer("print_pdf_file", answer);
    const pages = vi.fn(async () => true);
    await expect(printPdfFileOrPages("/docs/a.pdf", pages)).rejects.toBeTruthy();
    expect(pages).not.toHaveBeenCalled();
  });
});
