import { describe, expect, it } from "vitest";
import { LAST_CHECK, blankGuardStep, drawnText } from "./blankGuard";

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
      "Han text whose pages draw it needs nothing",
      { text: "你好世界", pages: 1, pageText: "你好世界", check: 1 },
      false,
      false,
    ],
    [
      "an English document with a few Han characters drawn needs nothing",
      { text: "Run 漢字 here", pages: 1, pageText: "Run 漢字 here", check: 1 },
      false,
      false,
    ],
    [
      "text laid out but drawn at no size: the text",
      { text: "你好", pages: 1, pageText: "", check: 1 },
      true,
      true,
    ],
  ])("%s", (_name, input, fallback, again) => {
    expect(blankGuardStep(input)).toEqual({ fallback, again });
  });
});

describe("drawnText", () => {
  it("takes the text of elements that take up room, and leaves out those that take none", () => {
    const page = document.createElement("div");
    page.innerHTML = "<span>drawn</span><span>hidden</span><span> </span>";
    const [shown, hidden] = page.querySelectorAll("span");
    const rects = (w: number) => () => [{ width: w, height: w ? 12 : 0 }] as unknown as DOMRectList;
    shown.getClientRects = rects(40);
    hidden.getClientRects = rects(0);
    expect(drawnText(page)).toBe("drawn");
  });
});
