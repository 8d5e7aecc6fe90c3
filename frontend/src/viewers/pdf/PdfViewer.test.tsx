import { render } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import type { PdfPrintHandler } from "../contract";

// A document that is still loading: the engine never answers.
vi.mock("./pdfEngine", () => ({
  openPdf: () => new Promise(() => {}),
  warmPdfWorker: vi.fn(),
  drawPage: vi.fn(),
  drawThumbnail: vi.fn(),
  pageTextItems: vi.fn(),
  DrawCancelled: class extends Error {},
}));
const print = vi.hoisted(() => ({
  printPdfFileOrPages: vi.fn(async (_path: string, _pages: () => Promise<boolean>) => true),
  printPdfDocument: vi.fn(async () => true),
}));
vi.mock("../shared/printPdf", () => print);

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

const { default: PdfViewer } = await import("./PdfViewer");

describe("PdfViewer printing", () => {
  test("a file still loading prints as it is; its pages, which need the document, are not drawn yet", async () => {
    let handler: PdfPrintHandler | null = null;
    render(
      <PdfViewer
        url="quillet://stream/a.pdf"
        doc={{ path: "/docs/a.pdf" }}
        active
        registerPrint={(h) => {
          handler = h;
        }}
      />,
    );
    expect(handler).not.toBeNull();
    await expect(handler!()).resolves.toBe(true);
    expect(print.printPdfFileOrPages).toHaveBeenCalledWith("/docs/a.pdf", expect.any(Function));
    const pages = print.printPdfFileOrPages.mock.calls[0][1];
    await expect(pages()).resolves.toBe(false);
    expect(print.printPdfDocument).not.toHaveBeenCalled();
  });
});
