import { describe, expect, test } from "vitest";
import type { TextOverlay } from "./imageEdit";
import {
  endsWord,
  foldScale,
  layerPatch,
  newTextLayer,
  onlyTextDiffers,
  syncBoxes,
  textboxProps,
} from "./textLayers";

const layer = (id: string, over: Partial<TextOverlay> = {}): TextOverlay => ({
  id,
  text: id,
  fontFamily: "inter",
  x: 0.5,
  y: 0.5,
  width: 200,
  size: 40,
  color: "#ffffff",
  bold: false,
  angle: 0,
  ...over,
});

type FakeBox = { quilletId?: string; text: string };

describe("boxes follow the layers by id", () => {
  test("existing boxes are updated, new ones made, stale and duplicate ones removed", () => {
    const kept: FakeBox = { quilletId: "a", text: "old" };
    const gone: FakeBox = { quilletId: "b", text: "b" };
    const twin: FakeBox = { quilletId: "a", text: "twin" };
    const stray: FakeBox = { text: "no id" };
    const removed: FakeBox[] = [];
    const made: string[] = [];
    const boxes = syncBoxes([kept, gone, twin, stray], [layer("c"), layer("a", { text: "new" })], {
      idOf: (b) => b.quilletId,
      create: (l) => {
        made.push(l.id);
        return { quilletId: l.id, text: l.text };
      },
      update: (b, l) => {
        b.text = l.text;
      },
      remove: (b) => removed.push(b),
    });
    expect(boxes.map((b) => b.quilletId)).toEqual(["c", "a"]);
    expect(boxes[1]).toBe(kept);
    expect(kept.text).toBe("new");
    expect(made).toEqual(["c"]);
    expect(removed).toEqual(expect.arrayContaining([gone, twin, stray]));
    expect(removed).toHaveLength(3);
  });
});

describe("a box's edits become layer fields", () => {
  test.each([
    [
      "a corner drag folds the scale into width and size",
      { width: 200, fontSize: 40, scaleX: 1.5, scaleY: 2 },
      { width: 300, fontSize: 80 },
    ],
    [
      "shrinking stops at the smallest box and text",
      { width: 200, fontSize: 40, scaleX: 0.01, scaleY: 0.01 },
      { width: 32, fontSize: 8 },
    ],
    ["no scale leaves them", { width: 120, fontSize: 30 }, { width: 120, fontSize: 30 }],
  ])("%s", (_, box, expected) => {
    expect(foldScale(box)).toEqual({ ...expected, scaleX: 1, scaleY: 1 });
  });

  test("the patch places the centre as fractions inside the image", () => {
    const image = { width: 400, height: 200 };
    expect(
      layerPatch(
        { text: "Hi", left: 100, top: 250, width: 10, fontSize: 2, fill: "", fontWeight: "700", angle: 15 },
        image,
      ),
    ).toEqual({ text: "Hi", x: 0.25, y: 1, width: 32, size: 8, color: "#ffffff", bold: true, angle: 15 });
    expect(layerPatch({ fontWeight: 400 }, image)).toMatchObject({ bold: false, angle: 0, x: 0, y: 0 });
  });

  test("the box of a layer is drawn where the layer says, in natural pixels", () => {
    const props = textboxProps(layer("a", { x: 0.25, y: 0.75, width: 10, size: 4, bold: true }), {
      width: 400,
      height: 200,
    });
    expect(props).toMatchObject({
      left: 100,
      top: 150,
      width: 32,
      fontSize: 8,
      fontWeight: "700",
      strokeWidth: 2,
    });
  });
});

describe("a new layer", () => {
  test.each([
    ["centred on the image", null, 0, 500, { x: 0.5, y: 0.5, width: 210 }],
    ["stepped for each layer there is", null, 2, 100, { x: 0.57, y: 0.57, width: 160 }],
    [
      "never beyond 0.85",
      { x: 800, y: 800, width: 200, height: 200 },
      6,
      2000,
      { x: 0.85, y: 0.85, width: 360 },
    ],
    [
      "on the crop's centre",
      { x: 0, y: 0, width: 200, height: 100 },
      0,
      null,
      { x: 0.1, y: 0.05, width: 240 },
    ],
  ])("%s", (_, crop, existing, stageWidth, expected) => {
    const l = newTextLayer({ width: 1000, height: 1000 }, crop, existing, stageWidth, 36 ** 3);
    expect(l.x).toBeCloseTo(expected.x);
    expect(l.y).toBeCloseTo(expected.y);
    expect(l.width).toBe(expected.width);
    expect(l).toMatchObject({
      text: "Text",
      fontFamily: "inter",
      size: 56,
      color: "#ffffff",
      bold: true,
      angle: 0,
    });
    expect(l.id).toMatch(/^text-1000-\d+$/);
  });

  test("ids differ within one millisecond", () => {
    const a = newTextLayer(null, null, 0, null, 5);
    const b = newTextLayer(null, null, 0, null, 5);
    expect(a.id).not.toBe(b.id);
  });
});

describe("typing into a layer", () => {
  test.each([
    ["Hello", "Hello ", true],
    ["Hello ", "Hello  ", false],
    ["", " ", false],
    ["Hello", "Hello", false],
    ["Hello ", "Hello", false],
    ["one", "one\n", true],
  ])("from %j to %j ends a word: %s", (before, after, ends) => {
    expect(endsWord(before, after)).toBe(ends);
  });

  test("a patch from the box on the stage is typing only when nothing but its text is new", () => {
    const layer = newTextLayer(null, null, 0, null, 5);
    expect(onlyTextDiffers(layer, { ...layer, text: "Hi" })).toBe(true);
    expect(onlyTextDiffers(layer, { ...layer, text: "Hi", x: layer.x + 0.1 })).toBe(false);
  });
});
