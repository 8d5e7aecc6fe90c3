import { describe, expect, it } from "vitest";
import { LAST_CHECK, blankGuardStep } from "./blankGuard";

describe("the blank-render guard", () => {
  it.each([
    ["a blank document never falls back", { text: "  \n", pages: 0, pageText: "", check: 1 }, false, false],
    ["pages with text need nothing", { text: "Hello", pages: 1, pageText: "Hello", check: 1 }, false, false],
    ["no pages yet: wait", { text: "Hello", pages: 0, pageText: "", check: 1 }, false, true],
    [
      "no pages yet, just before the last check",
      { text: "Hello", pages: 0, pageText: "", check: LAST_CHECK - 1 },
      false,
      true,
    ],
    [
      "no pages at the last check: the text, and keep looking",
      { text: "Hello", pages: 0, pageText: "", check: LAST_CHECK },
      true,
      true,
    ],
    [
      "blank pages: the text, and keep looking",
      { text: "Hello", pages: 2, pageText: " \n ", check: 1 },
      true,
      true,
    ],
    [
      "Han text falls back even when its pages render",
      { text: "你好世界", pages: 1, pageText: "你好世界", check: 1 },
      true,
      false,
    ],
    ["a compatibility ideograph counts", { text: "x\uf900", pages: 1, pageText: "x", check: 1 }, true, false],
    ["kana alone does not", { text: "かな", pages: 1, pageText: "かな", check: 1 }, false, false],
  ])("%s", (_name, input, fallback, again) => {
    expect(blankGuardStep(input)).toEqual({ fallback, again });
  });
});
