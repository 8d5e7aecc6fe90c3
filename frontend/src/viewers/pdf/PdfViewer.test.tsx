import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import type { PdfPrintHandler } from "../contract";

// The engine: a document that is still loading (it never answers), unless a test opens one.
const engine = vi.hoisted(() => ({
  open: null as
    null | ((options: { onPassword(reason: string): Promise<string | null> }) => Promise<unknown>),
}));
vi.mock("./pdfEngine", () => ({
  openPdf: (_url: string, options: { onPassword(reason: string): Promise<string | null> }) =>
    engine.open ? engine.open(options) : new Promise(() => {}),
  warmPdfWorker: vi.fn(),
  drawPage: vi.fn(),
  drawThumbnail: vi.fn(),
  pageTextItems: vi.fn(),
  DrawCancelled: class extends Error {},
  dropDrawing: vi.fn(),
}));
const print = vi.hoisted(() => ({
  printPdfFileOrPages: vi.fn(async (_path: string, _pages: () => Promise<boolean>) => true),
  printPdfDocument: vi.fn(async () => true),
  printOpenPdfPages: vi.fn(async () => true),
}));
vi.mock("../shared/printPdf", () => print);

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;
globalThis.IntersectionObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof IntersectionObserver;

const { default: PdfViewer } = await import("./PdfViewer");

afterEach(() => {
  engine.open = null;
  vi.clearAllMocks();
});

function mount() {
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
  return { print: () => handler!() };
}

describe("PdfViewer printing", () => {
  test("a file still loading prints as it is; its pages, which need the document, are not drawn yet", async () => {
    const viewer = mount();
    await expect(viewer.print()).resolves.toBe(true);
    expect(print.printPdfFileOrPages).toHaveBeenCalledWith("/docs/a.pdf", expect.any(Function));
    const pages = print.printPdfFileOrPages.mock.calls[0][1];
    await expect(pages()).resolves.toBe(false);
    expect(print.printPdfDocument).not.toHaveBeenCalled();
  });

  test("a file opened with its password prints the pages it shows, never the encrypted file", async () => {
    const page = { getViewport: () => ({ width: 600, height: 800 }) };
    const doc = { numPages: 3, getPage: async () => page, getOutline: async () => null };
    engine.open = async (options) => {
      expect(await options.onPassword("need")).toBe("secret");
      return { doc, destroy() {} };
    };
    const viewer = mount();
    fireEvent.change(await screen.findByLabelText("PDF password"), { target: { value: "secret" } });
    // Asked while the password is still asked for, there is nothing to print yet.
    await expect(viewer.print()).resolves.toBe(false);
    fireEvent.click(screen.getByText("Unlock"));
    await waitFor(() => expect(screen.getByText("/ 3")).toBeTruthy());
    // The viewer hands over its print for the open document in an effect after it draws it.
    await act(async () => {});
    await expect(viewer.print()).resolves.toBe(true);
    expect(print.printOpenPdfPages).toHaveBeenCalledWith(doc);
    expect(print.printPdfFileOrPages).not.toHaveBeenCalled();
    expect(print.printPdfDocument).not.toHaveBeenCalled();
  });
});
