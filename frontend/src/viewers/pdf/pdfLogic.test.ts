import { describe, expect, test } from "vitest";
import {
  canvasPixelRatio,
  CANVAS_PIXEL_CAP,
  fitScale,
  initialZoom,
  isExternalLinkAllowed,
  nearestVisiblePdfPage,
  normalizeRotation,
  pagesToCancelOnLeave,
  parsePageInput,
  parseZoomInput,
  readInitialView,
  rotateBy,
  stepZoom,
  thumbnailWindow,
} from "./pdfLogic";

describe("canvasPixelRatio", () => {
  test.each([
    ["a missing ratio counts as 1", { width: 600, height: 800 }, undefined, 1],
    ["a ratio of 0 counts as 1", { width: 600, height: 800 }, 0, 1],
    ["a negative ratio counts as 1", { width: 600, height: 800 }, -2, 1],
    ["a high-density screen keeps its ratio", { width: 600, height: 800 }, 2, 2],
    ["a tiny ratio is raised to 0.1", { width: 600, height: 800 }, 0.01, 0.1],
    ["a page over the cap is drawn at a lower ratio", { width: 10000, height: 10000 }, 2, 0.4],
  ])("%s", (_name, viewport, ratio, expected) => {
    expect(canvasPixelRatio(viewport, ratio)).toBeCloseTo(expected, 6);
  });

  test("the canvas of a huge page stays within the cap", () => {
    const viewport = { width: 4000 * 5, height: 3000 * 5 };
    const r = canvasPixelRatio(viewport, 2);
    expect(viewport.width * r * viewport.height * r).toBeLessThanOrEqual(CANVAS_PIXEL_CAP * 1.000001);
  });
});

describe("fitScale", () => {
  // A 600 × 800 page in a box that leaves 600 × 400 after the margin.
  const base = { width: 600, height: 800 };
  const box = { width: 648, height: 448 };
  test.each([
    ["width", 0, 1],
    ["page", 0, 0.5],
    ["width", 90, 0.75],
    ["page", 90, 400 / 600],
    ["width", 270, 0.75],
    ["page", 180, 0.5],
  ] as const)("fit %s at %d degrees", (mode, rotation, expected) => {
    expect(fitScale(mode, base, box, rotation)).toBeCloseTo(expected, 6);
  });

  test.each([
    ["a box smaller than the margin", { width: 30, height: 30 }, 0.25],
    ["a very wide box", { width: 100000, height: 100000 }, 5],
  ])("is clamped for %s", (_name, b, expected) => {
    expect(fitScale("width", base, b, 0)).toBe(expected);
  });
});

test.each([
  [1, 0.15, 1.15],
  [4.95, 0.15, 5],
  [0.3, -0.15, 0.25],
  [1.1, 0.1, 1.2],
])("stepZoom(%d, %d) = %d", (scale, step, expected) => {
  expect(stepZoom(scale, step)).toBe(expected);
});

describe("the zoom field", () => {
  test.each([
    ["1000", 5],
    ["10", 0.25],
    ["150", 1.5],
    [" 80 ", 0.8],
    ["150%", 1.5],
    ["abc", null],
    ["", null],
  ])("%j gives %j", (text, expected) => {
    expect(parseZoomInput(text)).toBe(expected);
  });
});

describe("the page field", () => {
  test.each([
    ["0", 10, null],
    ["11", 10, null],
    ["-3", 10, null],
    ["abc", 10, null],
    ["", 10, null],
    ["3", 10, 3],
    ["10", 10, 10],
    ["2.7", 10, 2],
    ["5", 0, 5],
    ["0", 0, 1],
  ])("%j of %d pages gives %j", (text, count, expected) => {
    expect(parsePageInput(text, count)).toBe(expected);
  });
});

describe("rotation", () => {
  test.each([
    [0, -90, 270],
    [270, 90, 0],
    [90, 90, 180],
    [180, -360, 180],
  ])("%d turned by %d is %d", (from, step, expected) => {
    expect(rotateBy(from, step)).toBe(expected);
  });

  test.each([
    [-90, 270],
    [450, 90],
    [360, 0],
    [44, 0],
    [46, 90],
    [Number.NaN, 0],
  ])("a stored %d becomes %d", (raw, expected) => {
    expect(normalizeRotation(raw)).toBe(expected);
  });
});

describe("nearestVisiblePdfPage", () => {
  // Pages 500 px tall with 10 px between them.
  const slots = [1, 2, 3, 4, 5].map((page) => ({ page, top: (page - 1) * 510, height: 500 }));
  const box = (scrollTop: number, clientHeight = 600) => ({ scrollTop, clientHeight });
  test.each([
    ["the top of the document", box(0), new Set<number>(), 1],
    ["the slot whose centre is nearest the box's centre", box(600), new Set<number>(), 2],
    ["past half of page 2", box(800), new Set<number>(), 3],
    ["among the pages in range only", box(600), new Set([3, 4]), 3],
    ["the fallback when no slot overlaps the box", box(5000), new Set<number>(), 4],
    ["every slot when the ones in range lag behind a jump", box(0), new Set([5]), 1],
  ])("%s", (_name, b, visible, expected) => {
    expect(nearestVisiblePdfPage(b, slots, visible, 4)).toBe(expected);
  });

  test("a slot that ends exactly at the box's top is not in the box", () => {
    expect(nearestVisiblePdfPage(box(500, 10), [{ page: 1, top: 0, height: 500 }], new Set(), 9)).toBe(9);
  });
});

test.each([
  ["HTTP://example.com", true],
  ["https://example.com/a?b", true],
  ["mailto:someone@example.com", true],
  ["  https://padded.example", true],
  ["file:///etc/passwd", false],
  ["javascript:alert(1)", false],
  ["ftp://example.com", false],
  ["quillet://app/index.html", false],
  ["", false],
])("the link %j may leave the program: %j", (url, allowed) => {
  expect(isExternalLinkAllowed(url)).toBe(allowed);
});

describe("pagesToCancelOnLeave", () => {
  test("a quick page is dropped at once", () => {
    expect(pagesToCancelOnLeave(3, new Map(), new Set([3]), new Set(), 100)).toEqual([3]);
  });

  test("a slow page stays, with its time refreshed", () => {
    const slow = new Map([[3, 10]]);
    expect(pagesToCancelOnLeave(3, slow, new Set([3]), new Set(), 100)).toEqual([]);
    expect(slow.get(3)).toBe(100);
  });

  test("with four other slow pages kept out of range, the one that left longest ago goes", () => {
    const slow = new Map([
      [1, 40],
      [2, 10],
      [4, 30],
      [5, 20],
      [9, 5], // slow but in range: not a candidate
      [8, 1], // slow but no longer drawn
    ]);
    const drawn = new Set([1, 2, 3, 4, 5, 9]);
    expect(pagesToCancelOnLeave(3, new Map([...slow, [3, 0]]), drawn, new Set([9]), 100)).toEqual([2]);
  });

  test("with three other slow pages kept, nothing goes", () => {
    const slow = new Map([
      [1, 1],
      [2, 2],
      [3, 3],
      [4, 4],
    ]);
    expect(pagesToCancelOnLeave(4, slow, new Set([1, 2, 3, 4]), new Set(), 100)).toEqual([]);
  });
});

describe("thumbnailWindow", () => {
  test.each([
    ["the top of a long list", 0, 600, 300, { first: 1, last: 7 }],
    ["scrolled into the middle", 199 * 50, 600, 300, { first: 49, last: 57 }],
    ["near the end", 199 * 298, 600, 300, { first: 297, last: 300 }],
    ["a short document", 0, 600, 2, { first: 1, last: 2 }],
    ["no pages", 0, 600, 0, { first: 1, last: 0 }],
  ])("%s", (_name, scrollTop, height, count, expected) => {
    expect(thumbnailWindow(scrollTop, height, count)).toEqual(expected);
  });
});

describe("the stored view", () => {
  test.each([
    ["nothing", null, null],
    ["not a record", "page 7", null],
    ["an empty record", {}, null],
    [
      "a full view",
      { page: 7, scale: 1.5, fit: null, rotation: 90 },
      { page: 7, scale: 1.5, fit: null, rotation: 90 },
    ],
    ["out-of-range fields", { page: 0, scale: 99, rotation: -90 }, { scale: 5, rotation: 270 }],
    ["wrong types", { page: "7", scale: "big", fit: "wide", rotation: "left" }, null],
    ["a fractional page", { page: 3.9 }, { page: 3 }],
  ])("%s", (_name, raw, expected) => {
    expect(readInitialView(raw)).toEqual(expected);
  });

  test.each([
    ["a stored fit wins over the scale", { fit: "page" as const, scale: 2 }, { fit: "page", scale: null }],
    ["a scale without a fit is used as it is", { fit: null, scale: 1.5 }, { fit: null, scale: 1.5 }],
    ["no view fits to width", null, { fit: "width", scale: null }],
    ["only a page fits to width", { page: 4 }, { fit: "width", scale: null }],
  ])("%s", (_name, view, expected) => {
    expect(initialZoom(view)).toEqual(expected);
  });
});
