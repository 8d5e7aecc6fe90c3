import { describe, expect, test } from "vitest";
import { isCompleteImage } from "../../bytes";
import {
  adjustmentFilter,
  applyEdit,
  endGesture,
  freshEdit,
  freshHistory,
  isEdited,
  normalizeRotation,
  redoEdit,
  resetEdits,
  undoEdit,
  type ImageEdit,
  type TextOverlay,
} from "./imageEdit";
import { canvasFontFor, fontStackFor, isAppFont, systemFontOptions } from "./imageFonts";

const layer = (over: Partial<TextOverlay> = {}): TextOverlay => ({
  id: "t1",
  text: "Hello",
  fontFamily: "inter",
  x: 0.5,
  y: 0.5,
  width: 240,
  size: 56,
  color: "#ffffff",
  bold: true,
  angle: 0,
  ...over,
});

describe("edited", () => {
  test.each<[string, (e: ImageEdit) => ImageEdit, boolean]>([
    ["a fresh edit", (e) => e, false],
    ["a crop", (e) => ({ ...e, crop: { x: 0, y: 0, width: 5, height: 5 } }), true],
    ["a full turn", (e) => ({ ...e, rotation: 360 }), false],
    ["a quarter turn", (e) => ({ ...e, rotation: 90 }), true],
    ["a flip", (e) => ({ ...e, flipY: true }), true],
    ["an adjustment", (e) => ({ ...e, adjustments: { ...e.adjustments, blur: 0.25 } }), true],
    ["only an export size", (e) => ({ ...e, resize: { mode: "percent", value: 50 } }), false],
    ["a text layer", (e) => ({ ...e, text: [layer()] }), true],
    ["a text layer whose text was deleted", (e) => ({ ...e, text: [layer({ text: "  " })] }), false],
  ])("%s", (_, change, edited) => {
    expect(isEdited(change(freshEdit()))).toBe(edited);
  });

  test.each([
    [-90, 270],
    [450, 90],
    [359.6, 0],
    [Number.NaN, 0],
  ])("a rotation of %d is kept as %d", (given, kept) => expect(normalizeRotation(given)).toBe(kept));
});

describe("history", () => {
  const rotate = (e: ImageEdit) => ({ ...e, rotation: normalizeRotation(e.rotation + 90) });

  test("an edit that changes nothing adds no undo step", () => {
    const h = applyEdit(freshHistory(), (e) => ({ ...e, crop: { x: 1, y: 2, width: 3, height: 4 } }));
    // The same crop picked again, and a layer list rebuilt with equal layers.
    expect(applyEdit(h, (e) => ({ ...e, crop: { x: 1, y: 2, width: 3, height: 4 } }))).toBe(h);
    const withText = applyEdit(h, (e) => ({ ...e, text: [layer()] }));
    expect(applyEdit(withText, (e) => ({ ...e, text: [layer()] }))).toBe(withText);
    expect(applyEdit(withText, (e) => ({ ...e, text: [layer({ angle: 3 })] }))).not.toBe(withText);
  });

  test("undo after a turn restores rotation 0; redo turns it again; a new edit drops the redo", () => {
    const turned = applyEdit(freshHistory(), rotate);
    const undone = undoEdit(turned);
    expect(undone.edit.rotation).toBe(0);
    expect(undone.redo).toHaveLength(1);
    expect(redoEdit(undone).edit.rotation).toBe(90);
    expect(applyEdit(undone, (e) => ({ ...e, flipX: true })).redo).toEqual([]);
    expect(undoEdit(freshHistory())).toEqual(freshHistory());
  });

  test("a slider's drag is one undo step; letting go starts another", () => {
    const slide = (h: ReturnType<typeof freshHistory>, v: number) =>
      applyEdit(h, (e) => ({ ...e, adjustments: { ...e.adjustments, brightness: v } }), "adjust:brightness");
    let h = slide(slide(slide(freshHistory(), 110), 120), 130);
    expect(h.undo).toHaveLength(1);
    h = slide(endGesture(h), 140);
    expect(h.undo).toHaveLength(2);
    expect(undoEdit(h).edit.adjustments.brightness).toBe(130);
  });

  test("reset keeps the edit for undo, and is nothing on a fresh edit", () => {
    const h = applyEdit(freshHistory(), rotate);
    const reset = resetEdits(h);
    expect(reset.edit).toEqual(freshEdit());
    expect(undoEdit(reset).edit.rotation).toBe(90);
    const fresh = freshHistory();
    expect(resetEdits(fresh)).toBe(fresh);
  });
});

describe("adjustment filter", () => {
  test("the functions in order, with blur only when there is any", () => {
    const a = freshEdit().adjustments;
    expect(adjustmentFilter(a)).toBe(
      "brightness(100%) contrast(100%) saturate(100%) hue-rotate(0deg) grayscale(0%) sepia(0%)",
    );
    expect(adjustmentFilter({ ...a, blur: 2.5, hue: -30 })).toMatch(/hue-rotate\(-30deg\).* blur\(2.5px\)$/);
  });
});

describe("fonts", () => {
  test.each([
    ["inter", "'Inter', system-ui, sans-serif"],
    ["jetbrains", "'JetBrains Mono', ui-monospace, monospace"],
    ["", "'Inter', system-ui, sans-serif"],
    ["DejaVu Sans", '"DejaVu Sans", system-ui, sans-serif'],
    // A name cannot close its quotes and add fonts or declarations of its own.
    ['Evil", serif; x', '"Evil, serif; x", system-ui, sans-serif'],
    ["Two\nLines\\", '"Two Lines", system-ui, sans-serif'],
  ])("the stack of %j", (family, stack) => expect(fontStackFor(family)).toBe(stack));

  test.each([
    ["inter", 56, true, "700 56px 'Inter', system-ui, sans-serif"],
    ["inter", 3, false, "8px 'Inter', system-ui, sans-serif"],
    ["inter", Number.NaN, false, "8px 'Inter', system-ui, sans-serif"],
    ["Noto Serif", 20.6, false, '21px "Noto Serif", system-ui, sans-serif'],
  ])("the canvas font of %s at %d", (family, size, bold, font) => {
    expect(canvasFontFor(family, size, bold)).toBe(font);
  });

  test("installed families list the layer's own first only when it is missing", () => {
    const installed = ["DejaVu Sans", "Noto Serif"];
    expect(isAppFont("geist")).toBe(true);
    expect(systemFontOptions(installed, "dejavu sans")).toEqual(installed);
    expect(systemFontOptions(installed, "Gone Font")).toEqual(["Gone Font", ...installed]);
    expect(systemFontOptions(installed, "inter")).toEqual(installed);
    expect(systemFontOptions(installed, null)).toEqual(installed);
  });
});

describe("encoded bytes", () => {
  const png = new Uint8Array([
    0x89,
    0x50,
    0x4e,
    0x47,
    0x0d,
    0x0a,
    0x1a,
    0x0a,
    ...new Array(4).fill(0),
    0,
    0,
    0,
    0,
    73,
    69,
    78,
    68,
    1,
    2,
    3,
    4,
  ]);
  const riff = (size: number, tag: string) =>
    new Uint8Array([
      82,
      73,
      70,
      70,
      size & 255,
      size >> 8,
      0,
      0,
      ...[...tag].map((c) => c.charCodeAt(0)),
      ...new Array(8).fill(0),
    ]);
  test.each([
    ["a PNG as PNG", png, "png", true],
    ["a PNG asked for as WebP", png, "webp", false],
    ["a PNG cut short", png.slice(0, 18), "png", false],
    ["a WebP", riff(12, "WEBP"), "webp", true],
    ["a WebP whose size is wrong", riff(40, "WEBP"), "webp", false],
    ["another RIFF file", riff(12, "WAVE"), "webp", false],
    ["a JPEG", new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 0, 0xff, 0xd9]), "jpeg", true],
    ["a JPEG without its end", new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 0]), "jpeg", false],
    ["nothing", new Uint8Array(0), "png", false],
  ] as const)("%s: %s", (_, bytes, format, ok) => {
    expect(isCompleteImage(bytes, format)).toBe(ok);
  });
});
