import { beforeEach, expect, test } from "vitest";
import { computeMatches } from "../shared/matches";
import { ACTIVE_MATCH_COLOR, MATCH_COLOR } from "./pdfLogic";
import { joinPageText, mapMatchesToItems } from "./pdfSearch";
import { markTextLayer, marksOf, setActiveMarks } from "./textLayerMarks";

const ITEMS = ["the quick", "brown fox", "quick again"];
let layer: HTMLDivElement;
let spans: HTMLElement[];

beforeEach(() => {
  layer = document.createElement("div");
  spans = ITEMS.map((t) => {
    const s = document.createElement("span");
    s.textContent = t;
    layer.append(s);
    return s;
  });
});

const mark = (query: string, active: number) =>
  markTextLayer(spans, ITEMS, mapMatchesToItems(ITEMS, computeMatches(joinPageText(ITEMS), query)), active);

// A colour as the DOM spells it back.
function norm(c: string): string {
  const el = document.createElement("i");
  el.style.backgroundColor = c;
  return el.style.backgroundColor;
}

const colours = (match: number) => marksOf(layer, match).map((m) => m.style.backgroundColor);

test("a match across two spans lights up in both when it is active", () => {
  mark("quick brown", 0);
  expect(marksOf(layer, 0).map((m) => m.textContent)).toEqual(["quick", "brown"]);
  expect(colours(0)).toEqual([norm(ACTIVE_MATCH_COLOR), norm(ACTIVE_MATCH_COLOR)]);
});

test("the active match is the one with that index, not the n-th mark", () => {
  // Match 0 spans two spans (two marks), so match 1 is the third mark.
  mark("quick", 1);
  expect(marksOf(layer, 1).map((m) => m.textContent)).toEqual(["quick"]);
  expect(colours(1)).toEqual([norm(ACTIVE_MATCH_COLOR)]);
  expect(colours(0)).toEqual([norm(MATCH_COLOR)]);
  expect(spans[2].textContent).toBe("quick again");
});

test("moving the active match recolours the old and the new one", () => {
  mark("quick", 0);
  setActiveMarks(layer, 0, 1);
  expect(colours(0)).toEqual([norm(MATCH_COLOR)]);
  expect(colours(1)).toEqual([norm(ACTIVE_MATCH_COLOR)]);
});

test("marking again with no matches gives every span its plain text back", () => {
  mark("quick brown", 0);
  markTextLayer(spans, ITEMS, null, -1);
  expect(spans.map((s) => s.innerHTML)).toEqual(ITEMS);
  expect(layer.textContent).toBe(ITEMS.join(""));
});
