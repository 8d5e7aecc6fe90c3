import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, installFakeHost, rejection, type FakeHost } from "../../test/fakeHost";
import type { PdfPrintPageAsk } from "../../hostBridge";
import {
  PDF_TIMEOUTS,
  printPdfBytes,
  printPdfDocument,
  printPdfFileOrPages,
  printOpenPdfPages,
  type PageCanvas,
  type PagePrintHost,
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
  /** What happened, in order: "render N", "release", "cleanup N", and what the host saw. */
  log: string[];
  destroyed: number;
  cancelledRenders: number[];
};

/** A stand-in for pdf.js: pages of 612 × 792 points; `hang` names the step that never answers. */
function fakePdf(
  pages: number,
  hang: { load?: true; page?: number; render?: number } = {},
  context = true,
): FakePdf {
  let lastRendered = 0;
  const fake: FakePdf = {
    loaded: [],
    log: [],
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
                        getViewport: ({ scale }) => ({ width: 612.4 * scale, height: 791.6 * scale }),
                        render: () => {
                          fake.log.push(`render ${n}`);
                          lastRendered = n;
                          return {
                            promise: hang.render === n ? never() : Promise.resolve(),
                            cancel: () => void fake.cancelledRenders.push(n),
                          };
                        },
                        cleanup: () => void fake.log.push(`cleanup ${n}`),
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
        toPng: async () => Uint8Array.of(lastRendered),
        release: () => void fake.log.push("release"),
      }),
    },
  };
  return fake;
}

/** The host's side of a print of pages, driven by the test: it asks, and the print ends when told. */
function fakePrintHost(pdf: FakePdf) {
  const end = deferred<unknown>();
  let handler: ((ask: PdfPrintPageAsk) => void) | null = null;
  const fake = {
    printed: [] as unknown[],
    failed: [] as string[],
    supplyError: null as unknown,
    end,
    listening: () => handler !== null,
    ask(page: number, request = page) {
      handler?.({ job: "job1", request, page });
    },
    host: {
      print: (args: unknown) => {
        fake.printed.push(args);
        return end.promise;
      },
      onAsk: (fn: (ask: PdfPrintPageAsk) => void) => {
        handler = fn;
        return () => void (handler = null);
      },
      supply: async (ask: PdfPrintPageAsk, png: Uint8Array) => {
        pdf.log.push(`supply ${ask.request}: page ${png[0]}`);
        if (fake.supplyError) throw fake.supplyError;
      },
      fail: async (ask: PdfPrintPageAsk, reason: string) => {
        fake.failed.push(`${ask.request}: ${reason}`);
      },
    } satisfies PagePrintHost,
  };
  return fake;
}

let host: FakeHost;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  host = installFakeHost({ answers: { corvex_logs_write: null } });
});

afterEach(() => {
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

describe("printPdfBytes through the host's print of pages", () => {
  it("answers each ask with that page's PNG, one page at a time, each let go before the next", async () => {
    const pdf = fakePdf(3);
    const printer = fakePrintHost(pdf);
    const bytes = new Uint8Array([1, 2, 3]);
    const job = printPdfBytes(bytes, pdf.deps, printer.host);
    await vi.advanceTimersByTimeAsync(0);
    expect(pdf.loaded[0]).toEqual(bytes);
    expect(pdf.loaded[0].buffer).not.toBe(bytes.buffer);
    // Sized from the first page, in whole points.
    expect(printer.printed).toEqual([{ pages: 3, width: 612, height: 792, title: undefined }]);
    pdf.log.length = 0;
    // The host asks in its own order (a page range, say); two asks at once are still drawn in turn.
    printer.ask(3, 1);
    printer.ask(1, 2);
    await vi.advanceTimersByTimeAsync(0);
    expect(pdf.log).toEqual([
      "render 3",
      "release",
      "cleanup 3",
      "supply 1: page 3",
      "render 1",
      "release",
      "cleanup 1",
      "supply 2: page 1",
    ]);
    expect(printer.failed).toEqual([]);
    printer.end.resolve("printed");
    await expect(run(job)).resolves.toBe(true);
    expect(printer.listening()).toBe(false);
    expect(pdf.destroyed).toBe(1);
  });

  it.each([
    ["a page before the first", fakePdf(3), 0, "1: there is no page 0"],
    ["a page past the last", fakePdf(3), 4, "1: there is no page 4"],
    ["a page with no canvas", fakePdf(3, {}, false), 2, "1: the page has no canvas to draw in"],
    ["a page pdf.js cannot fetch", fakePdf(3, { page: 2 }), 2, "1: pdf.js getPage(2) timed out"],
    ["a page pdf.js cannot draw", fakePdf(3, { render: 2 }), 2, "1: pdf.js render(page 2) timed out"],
  ])("answers an ask for %s with the reason, and nothing drawn", async (_name, pdf, page, failure) => {
    const printer = fakePrintHost(pdf);
    const job = printPdfBytes(new Uint8Array([1]), pdf.deps, printer.host);
    await vi.advanceTimersByTimeAsync(0);
    printer.ask(page, 1);
    await vi.advanceTimersByTimeAsync(Math.max(PDF_TIMEOUTS.page, PDF_TIMEOUTS.render));
    expect(printer.failed).toEqual([failure]);
    expect(pdf.log.filter((l) => l.startsWith("supply"))).toEqual([]);
    if (failure.includes("render")) {
      expect(pdf.cancelledRenders).toEqual([2]);
      expect(pdf.log.slice(-2)).toEqual(["release", "cleanup 2"]);
    }
    // The host ends the print with the reason it was given.
    printer.end.reject({ code: "other", message: "page 2 could not be drawn" });
    await expect(run(job)).rejects.toEqual({ code: "other", message: "page 2 could not be drawn" });
    expect(printer.listening()).toBe(false);
    expect(pdf.destroyed).toBe(1);
  });

  it("tells the host when its page image could not be handed over", async () => {
    const pdf = fakePdf(2);
    const printer = fakePrintHost(pdf);
    printer.supplyError = { code: "io", message: "the upload failed" };
    const job = printPdfBytes(new Uint8Array([1]), pdf.deps, printer.host);
    await vi.advanceTimersByTimeAsync(0);
    printer.ask(1, 7);
    await vi.advanceTimersByTimeAsync(0);
    expect(printer.failed).toEqual(["7: the upload failed"]);
    printer.end.resolve("cancelled");
    await expect(run(job)).resolves.toBe(true);
  });

  it("runs one print of pages at a time: a second one hears none of the first one's asks", async () => {
    const pdf = fakePdf(2);
    const printer = fakePrintHost(pdf);
    const first = printPdfBytes(new Uint8Array([1]), pdf.deps, printer.host);
    await vi.advanceTimersByTimeAsync(0);
    const other = fakePdf(2);
    const second = printPdfBytes(new Uint8Array([2]), other.deps, fakePrintHost(other).host);
    await expect(run(second)).rejects.toThrow("another print of pages is running");
    expect(other.destroyed).toBe(1);
    printer.end.resolve("printed");
    await expect(run(first)).resolves.toBe(true);
    const third = fakePrintHost(pdf);
    const again = printPdfBytes(new Uint8Array([1]), pdf.deps, third.host);
    await vi.advanceTimersByTimeAsync(0);
    expect(third.printed).toHaveLength(1);
    third.end.resolve("printed");
    await run(again);
  });

  it("hears no ask once the print has ended", async () => {
    const pdf = fakePdf(2);
    const printer = fakePrintHost(pdf);
    const job = printPdfBytes(new Uint8Array([1]), pdf.deps, printer.host);
    await vi.advanceTimersByTimeAsync(0);
    printer.end.resolve("cancelled");
    await run(job);
    pdf.log.length = 0;
    printer.ask(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(pdf.log).toEqual([]);
  });

  it("answers false for a document with no pages and starts no print", async () => {
    const pdf = fakePdf(0);
    const printer = fakePrintHost(pdf);
    await expect(run(printPdfBytes(new Uint8Array([1]), pdf.deps, printer.host))).resolves.toBe(false);
    expect(printer.printed).toEqual([]);
    expect(pdf.destroyed).toBe(1);
  });

  it.each([
    ["loading", fakePdf(5, { load: true }), PDF_TIMEOUTS.load, "pdf.js getDocument timed out"],
    ["measuring the first page", fakePdf(5, { page: 1 }), PDF_TIMEOUTS.page, "pdf.js getPage(1) timed out"],
  ])("fails when %s takes too long, before any print starts", async (_step, pdf, limit, message) => {
    const printer = fakePrintHost(pdf);
    const outcome = printPdfBytes(new Uint8Array([1]), pdf.deps, printer.host).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(limit - 1);
    let settled = false;
    void outcome.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(outcome).resolves.toBe(message);
    expect(printer.printed).toEqual([]);
    expect(pdf.destroyed).toBe(1);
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
    const pdf = fakePdf(0);
    await expect(run(printPdfDocument({ getData: async () => new Uint8Array([7]) }, pdf.deps))).resolves.toBe(
      false,
    );
    expect(pdf.loaded[0]).toEqual(new Uint8Array([7]));
  });
});

describe("printOpenPdfPages", () => {
  it("draws the pages of the document the viewer has open, which stays open", async () => {
    // A document opened with its password: only the open document can show its pages.
    const pdf = fakePdf(2);
    const doc = await pdf.deps.load({ data: new Uint8Array() }).promise;
    pdf.loaded.length = 0;
    const printer = fakePrintHost(pdf);
    const getData = vi.fn();
    const job = printOpenPdfPages(Object.assign(doc, { getData }), pdf.deps.makeCanvas, printer.host);
    await vi.advanceTimersByTimeAsync(0);
    expect(printer.printed).toEqual([{ pages: 2, width: 612, height: 792, title: undefined }]);
    printer.ask(2, 1);
    await vi.advanceTimersByTimeAsync(0);
    expect(pdf.log.filter((l) => l.startsWith("supply"))).toEqual(["supply 1: page 2"]);
    printer.end.resolve("printed");
    await expect(run(job)).resolves.toBe(true);
    // Neither its bytes nor a second document of them.
    expect(getData).not.toHaveBeenCalled();
    expect(pdf.loaded).toEqual([]);
    expect(pdf.destroyed).toBe(0);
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
