import { describe, expect, it } from "vitest";
import { paintedRanges } from "./pageMarks";

// Painted runs as the page renderer tags them: the document positions each run's text stands for.
function page(runs: [text: string, start: number, end: number][]): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = `<div class="layout-page">${runs
    .map(([t, s, e]) => `<span class="layout-run-text" data-pm-start="${s}" data-pm-end="${e}">${t}</span>`)
    .join("")}</div>`;
  return root;
}

const texts = (ranges: Range[]) => ranges.map((r) => r.toString());

describe("drawing matches on the painted pages", () => {
  it("covers a match in each run it runs through, the active one apart", () => {
    const root = page([
      ["Hello wo", 1, 9],
      ["rld and world", 9, 22],
    ]);
    const out = paintedRanges(root, [
      { from: 7, to: 12, active: true },
      { from: 17, to: 22, active: false },
    ]);
    expect(texts(out.active)).toEqual(["wo", "rld"]);
    expect(texts(out.others)).toEqual(["world"]);
  });

  it("leaves alone a run whose text does not line up with its positions", () => {
    // A field or a tab drawn as more characters than it stands for.
    const root = page([
      ["Page 12", 1, 3],
      ["cat", 3, 6],
    ]);
    expect(texts(paintedRanges(root, [{ from: 1, to: 6, active: false }]).others)).toEqual(["cat"]);
  });

  it("draws nothing outside the pages or without marks", () => {
    const root = page([["cat", 1, 4]]);
    root.append(Object.assign(document.createElement("span"), { textContent: "cat" }));
    expect(paintedRanges(root, []).others).toEqual([]);
    expect(texts(paintedRanges(root, [{ from: 1, to: 4, active: false }]).others)).toEqual(["cat"]);
  });
});
