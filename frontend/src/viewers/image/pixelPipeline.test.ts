import { describe, expect, test } from "vitest";
import { DEFAULT_ADJUSTMENTS, type ImageAdjustments } from "./imageEdit";
import { adjustPixels, colorPlan, gaussianBlur, gaussianKernel } from "./pixelPipeline";

const adjust = (rgb: [number, number, number], a: Partial<ImageAdjustments>): number[] => {
  const px = new Uint8ClampedArray([...rgb, 255]);
  adjustPixels(px, 1, 1, colorPlan({ ...DEFAULT_ADJUSTMENTS, ...a }), 0);
  return Array.from(px.slice(0, 3));
};

describe("colour adjustments", () => {
  test.each<[string, [number, number, number], Partial<ImageAdjustments>, number[]]>([
    ["half brightness", [200, 100, 0], { brightness: 50 }, [100, 50, 0]],
    ["no contrast is mid grey", [10, 200, 90], { contrast: 0 }, [128, 128, 128]],
    ["no saturation is the luminance", [255, 0, 0], { saturation: 0 }, [54, 54, 54]],
    ["full grayscale", [255, 0, 0], { grayscale: 100 }, [54, 54, 54]],
    ["full sepia of white", [255, 255, 255], { sepia: 100 }, [255, 255, 239]],
    ["a half turn of hue", [255, 0, 0], { hue: 180 }, [0, 109, 109]],
    ["a full turn of hue", [12, 34, 56], { hue: 360 }, [12, 34, 56]],
    // Each function's result is clamped before the next one sees it.
    [
      "brightness clamped before contrast",
      [200, 200, 200],
      { brightness: 200, contrast: 50 },
      [191, 191, 191],
    ],
    ["hue clamped before sepia", [255, 0, 0], { hue: 180, sepia: 100 }, [104, 93, 72]],
  ])("%s", (_, rgb, a, expected) => {
    expect(adjust(rgb, a)).toEqual(expected);
  });

  test("default adjustments leave pixels alone and need no work", () => {
    expect(colorPlan(DEFAULT_ADJUSTMENTS)).toBeNull();
    expect(adjust([1, 2, 3], {})).toEqual([1, 2, 3]);
  });

  test("alpha is kept", () => {
    const px = new Uint8ClampedArray([255, 0, 0, 77]);
    adjustPixels(px, 1, 1, colorPlan({ ...DEFAULT_ADJUSTMENTS, grayscale: 100 }), 0);
    expect(px[3]).toBe(77);
  });
});

describe("blur", () => {
  test("the kernel sums to one and is symmetric", () => {
    const k = gaussianKernel(2.5);
    expect(k.length).toBe(2 * 8 + 1);
    expect(k.reduce((a, b) => a + b, 0)).toBeCloseTo(1, 5);
    expect(k[0]).toBeCloseTo(k[k.length - 1]);
  });

  test("a dot on transparency spreads without turning dark, and fades at the edges", () => {
    const w = 9;
    const px = new Uint8ClampedArray(w * w * 4);
    px.set([255, 40, 0, 255], (4 * w + 4) * 4);
    gaussianBlur(px, w, w, 1);
    const at = (x: number, y: number) => Array.from(px.slice((y * w + x) * 4, (y * w + x) * 4 + 4));
    const centre = at(4, 4);
    const near = at(5, 4);
    expect(centre[3]).toBeLessThan(255);
    expect(near[3]).toBeGreaterThan(0);
    expect(near[3]).toBeLessThan(centre[3]);
    // Colours are averaged premultiplied: what remains of the dot keeps its colour.
    expect(near.slice(0, 3)).toEqual([255, 40, 0]);
    expect(at(4, 5)).toEqual(at(4, 3));
  });

  test("an even colour stays even away from the edges", () => {
    const w = 20;
    const px = new Uint8ClampedArray(w * w * 4);
    for (let i = 0; i < px.length; i += 4) px.set([90, 180, 30, 255], i);
    gaussianBlur(px, w, w, 1.5);
    const mid = (10 * w + 10) * 4;
    expect(Array.from(px.slice(mid, mid + 4))).toEqual([90, 180, 30, 255]);
    // Beyond the block is transparent, so its corner loses some opacity, as the stage's blur does.
    expect(px[3]).toBeLessThan(255);
  });
});
