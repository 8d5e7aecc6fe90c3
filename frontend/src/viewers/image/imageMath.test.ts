import { describe, expect, test } from "vitest";
import { cropToPercent, defaultCrop, normalizeCrop, percentToCrop } from "./cropMath";
import { checkTargetSize, exportPlan, parseSizeEntry, resizeFactor } from "./exportSize";
import {
  canPan,
  clampZoom,
  fitView,
  offsetLimits,
  rotatedSize,
  screenToImagePoint,
  settleView,
  zoomAtPoint,
  type ImageViewState,
} from "./viewMath";

const frame = { width: 800, height: 600 };

describe("view", () => {
  test.each([
    ["a large image fits inside the frame", { width: 1600, height: 600 }, 0, 0.5],
    ["a small image is never enlarged", { width: 200, height: 100 }, 0, 1],
    ["a quarter turn fits the turned size", { width: 600, height: 1600 }, 90, 0.5],
    ["a tiny frame stops at the lowest zoom", { width: 100000, height: 100000 }, 0, 0.1],
  ])("%s", (_, stage, rotation, zoom) => {
    expect(fitView(stage, frame, rotation)).toEqual({ zoom, offsetX: 0, offsetY: 0, mode: "fit" });
  });

  test.each([
    [0, { width: 40, height: 30 }],
    [90, { width: 30, height: 40 }],
    [180, { width: 40, height: 30 }],
    [270, { width: 30, height: 40 }],
  ])("at %i degrees the size is %o", (rotation, size) => {
    expect(rotatedSize({ width: 40, height: 30 }, rotation)).toEqual(size);
  });

  test.each([
    [Number.NaN, 1],
    [Number.POSITIVE_INFINITY, 1],
    [0.01, 0.1],
    [9, 8],
    [2.5, 2.5],
  ])("zoom %d is kept at %d", (zoom, kept) => expect(clampZoom(zoom)).toBe(kept));

  test("offsets stop where the image's edge meets the frame's, and are zero while it fits", () => {
    expect(offsetLimits({ width: 1000, height: 500 }, frame, 0, 1)).toEqual({ width: 100, height: 0 });
    expect(offsetLimits({ width: 1000, height: 500 }, frame, 90, 2)).toEqual({ width: 100, height: 700 });
    const far: ImageViewState = { zoom: 1, offsetX: 5000, offsetY: -5000, mode: "free" };
    expect(settleView(far, { width: 1000, height: 500 }, frame, 0)).toMatchObject({
      offsetX: 100,
      offsetY: 0,
    });
  });

  test("zooming at a point keeps the image point under it until the limits stop it", () => {
    const stage = { width: 4000, height: 3000 };
    const start: ImageViewState = { zoom: 0.5, offsetX: 0, offsetY: 0, mode: "fit" };
    const p = { x: 600, y: 200 };
    // The image point under p, in image pixels from the stage centre.
    const under = (v: ImageViewState) => ({
      x: (p.x - frame.width / 2 - v.offsetX) / v.zoom,
      y: (p.y - frame.height / 2 - v.offsetY) / v.zoom,
    });
    const next = zoomAtPoint(start, 1, p, stage, frame, 0);
    expect(next.mode).toBe("free");
    expect(under(next).x).toBeCloseTo(under(start).x);
    expect(under(next).y).toBeCloseTo(under(start).y);
    // An image that fits allows no offset at all.
    const small = zoomAtPoint(start, 1, p, { width: 100, height: 100 }, frame, 0);
    expect(small).toMatchObject({ offsetX: 0, offsetY: 0, zoom: 1 });
  });

  test("a fitted view refits after a turn; a free one keeps its zoom", () => {
    const stage = { width: 1600, height: 600 };
    expect(settleView(fitView(stage, frame, 0), stage, frame, 90).zoom).toBe(0.375);
    const free: ImageViewState = { zoom: 2, offsetX: 0, offsetY: 0, mode: "free" };
    expect(settleView(free, stage, frame, 90).zoom).toBe(2);
  });

  test.each([
    [{ width: 801, height: 600 }, 1, false],
    [{ width: 802, height: 600 }, 1, true],
    [{ width: 500, height: 700 }, 1, true],
    [{ width: 500, height: 700 }, 0.5, false],
  ])("can pan %o at %d: %s", (stage, zoom, expected) => {
    expect(canPan(stage, frame, 0, zoom)).toBe(expected);
  });

  test.each([
    ["unturned", { rotation: 0, zoom: 2, flipX: false, flipY: false }, { x: 120, y: 60 }, { x: 60, y: 55 }],
    [
      "a quarter turn",
      { rotation: 90, zoom: 1, flipX: false, flipY: false },
      { x: 100 - 20, y: 50 + 30 },
      { x: 80, y: 70 },
    ],
    [
      "mirrored",
      { rotation: 0, zoom: 1, flipX: true, flipY: false },
      { x: 100 + 30, y: 50 },
      { x: 20, y: 50 },
    ],
  ])("a screen point maps back onto the image %s", (_, t, client, expected) => {
    // A 100 by 100 image whose centre is on the screen at (100, 50).
    const p = screenToImagePoint(client, { x: 100, y: 50 }, { width: 100, height: 100 }, t);
    expect(p.x).toBeCloseTo(expected.x);
    expect(p.y).toBeCloseTo(expected.y);
  });
});

describe("crop", () => {
  test.each([
    [
      "16:9 in a wide image",
      { width: 1000, height: 500 },
      16 / 9,
      { x: 136, y: 45, width: 729, height: 410 },
    ],
    ["free", { width: 1000, height: 500 }, null, { x: 90, y: 45, width: 820, height: 410 }],
    ["1:1 in a tall image", { width: 500, height: 1000 }, 1, { x: 45, y: 295, width: 410, height: 410 }],
  ])("the default crop, %s", (_, image, ratio, crop) => {
    expect(defaultCrop(image, ratio)).toEqual(crop);
  });

  test.each([
    [
      "dragged past the right edge",
      { x: 900, y: 10, width: 300, height: 100 },
      { x: 700, y: 10, width: 300, height: 100 },
    ],
    [
      "larger than the image",
      { x: -50, y: -5, width: 5000, height: 900 },
      { x: 0, y: 0, width: 1000, height: 500 },
    ],
    [
      "fractional and empty",
      { x: 10.6, y: 3.4, width: 0, height: 0.2 },
      { x: 11, y: 3, width: 1, height: 1 },
    ],
    [
      "not a number",
      { x: Number.NaN, y: 0, width: Number.NaN, height: 100 },
      { x: 0, y: 0, width: 1000, height: 100 },
    ],
  ])("a crop %s is brought inside", (_, rect, expected) => {
    expect(normalizeCrop(rect, { width: 1000, height: 500 })).toEqual(expected);
  });

  test("percent and back give the same pixels", () => {
    const image = { width: 1234, height: 567 };
    const crop = { x: 100, y: 33, width: 777, height: 401 };
    expect(percentToCrop(cropToPercent(crop, image), image)).toEqual(crop);
  });
});

describe("export size", () => {
  test.each([
    [
      "a turned image resized by width",
      { width: 4000, height: 3000 },
      90,
      { mode: "width", value: 1200 },
      { width: 1200, height: 1600 },
    ],
    [
      "by height",
      { width: 4000, height: 3000 },
      0,
      { mode: "height", value: 300 },
      { width: 400, height: 300 },
    ],
    ["by percent", { width: 10, height: 10 }, 0, { mode: "percent", value: 50 }, { width: 5, height: 5 }],
    [
      "never below a pixel",
      { width: 1, height: 1 },
      0,
      { mode: "percent", value: 1 },
      { width: 1, height: 1 },
    ],
  ] as const)("%s", (_, image, rotation, resize, target) => {
    expect(exportPlan(image, null, rotation, resize).target).toEqual(target);
  });

  test("the crop is the region exported", () => {
    const plan = exportPlan({ width: 4000, height: 3000 }, { x: 10, y: 20, width: 300, height: 200 }, 270, {
      mode: "original",
    });
    expect(plan.target).toEqual({ width: 200, height: 300 });
  });

  test.each([
    [{ mode: "percent", value: Number.NaN }, 1],
    [{ mode: "width", value: Number.POSITIVE_INFINITY }, 1],
    [{ mode: "percent", value: 100000 }, 8],
    [{ mode: "percent", value: 0.0001 }, 0.01],
  ] as const)("a factor from %o is %d", (resize, factor) => {
    expect(resizeFactor({ width: 100, height: 100 }, resize)).toBe(factor);
  });

  test("an export above the cap is refused, naming its pixels with digit grouping", () => {
    const plan = exportPlan({ width: 4000, height: 4000 }, null, 0, { mode: "percent", value: 800 });
    expect(plan.target).toEqual({ width: 32000, height: 32000 });
    expect(checkTargetSize(plan.target)).toBe(
      `image export is too large (${(1_024_000_000).toLocaleString()} pixels)`,
    );
    expect(checkTargetSize({ width: 5000, height: 10000 })).toBeNull();
  });

  test.each([
    ["", "width", null],
    ["   ", "percent", null],
    ["0", "width", null],
    ["abc", "width", null],
    ["-20", "height", null],
    ["801", "percent", 800],
    ["32001", "width", 32000],
    ["32,001", "height", 32000],
    ["3", "width", 16],
    ["12.5", "percent", 12.5],
    ["1200.4", "width", 1200],
  ] as const)("the entry %j for %s records %s", (text, mode, value) => {
    expect(parseSizeEntry(text, mode)).toBe(value);
  });
});
