import { afterEach, describe, expect, test } from "vitest";
import { frameFinder, type FrameFindResult } from "./frameFind";

// A clock that moves only when work is done, and a queue of the turns the finder gives way to.
function harness(body: string, opts: { sliceMs?: number; markCap?: number; tick?: number } = {}) {
  document.body.innerHTML = body;
  let t = 0;
  const queue: (() => void)[] = [];
  const finder = frameFinder(document, () => document.body, false, {
    sliceMs: opts.sliceMs ?? 1000,
    markCap: opts.markCap,
    aliveMs: 0,
    // Every look at the clock costs the work a millisecond.
    now: () => (t += opts.tick ?? 0),
    later: (fn) => void queue.push(fn),
  });
  const drain = () => {
    let turns = 0;
    while (queue.length) {
      queue.shift()!();
      turns++;
    }
    return turns;
  };
  const marks = () => [...document.querySelectorAll("span.__ql_find")];
  return { finder, drain, marks };
}

afterEach(() => {
  document.body.innerHTML = "";
});

const paragraphs = (n: number) =>
  Array.from({ length: n }, (_, i) => `<p>line ${i} <b>here</b> and there</p>`).join("");

describe("frame finder", () => {
  test("a large page is searched in slices that give way, and the count is every match", () => {
    const h = harness(paragraphs(1000), { sliceMs: 5, tick: 1 });
    const results: FrameFindResult[] = [];
    let alive = 0;
    h.finder.search(
      "e",
      false,
      false,
      (r) => results.push(r),
      () => alive++,
    );
    expect(results).toEqual([]);
    const turns = h.drain();
    expect(turns).toBeGreaterThan(1);
    expect(alive).toBeGreaterThan(0);
    // "line", "here" twice, "there" twice: five a paragraph.
    expect(results).toEqual([{ count: 5000, activeIndex: 0 }]);
  });

  test("at most the cap is marked, around the active match, and stepping past it marks further on", () => {
    const h = harness(paragraphs(100), { markCap: 20 });
    let r: FrameFindResult | null = null;
    h.finder.search("here", false, false, (x) => (r = x));
    expect(r).toEqual({ count: 200, activeIndex: 0 });
    expect(h.marks()).toHaveLength(20);
    for (let i = 0; i < 25; i++) h.finder.step(1, (x) => (r = x));
    expect(r).toEqual({ count: 200, activeIndex: 25 });
    expect(h.marks()).toHaveLength(20);
    const activeSpan = document.querySelector(".__ql_find_active")!;
    // The 26th "here" is in the 13th paragraph ("here" and "there" each once a paragraph).
    expect(activeSpan.closest("p")!.textContent).toBe("line 12 here and there");
    expect(activeSpan.textContent).toBe("here");
    // Back over the start wraps to the last match.
    h.finder.search("here", false, false, () => {});
    h.finder.step(-1, (x) => (r = x));
    expect(r).toEqual({ count: 200, activeIndex: 199 });
    expect(document.querySelector(".__ql_find_active")!.closest("p")!.textContent).toBe(
      "line 99 here and there",
    );
  });

  test("steps asked while a search runs wait for it; a newer search ends the older one as no match", () => {
    const h = harness(paragraphs(1000), { sliceMs: 5, tick: 1 });
    const seen: string[] = [];
    h.finder.search("line", false, false, (r) => seen.push(`first ${r.count}/${r.activeIndex}`));
    h.finder.search("there", false, false, (r) => seen.push(`second ${r.count}/${r.activeIndex}`));
    h.finder.step(1, (r) => seen.push(`step ${r.count}/${r.activeIndex}`));
    h.drain();
    expect(seen).toEqual(["first 0/-1", "second 1000/0", "step 1000/1"]);
  });

  test("a search ended while its marks go in leaves the page as it was", () => {
    const h = harness(paragraphs(200), { sliceMs: 3, tick: 1, markCap: 200 });
    const before = document.body.innerHTML;
    let r: FrameFindResult | null = null;
    h.finder.search("here", false, false, (x) => (r = x));
    // Give way until some marks are in, then end it.
    for (let i = 0; i < 50 && h.marks().length === 0; i++) h.drain();
    h.finder.clear();
    h.drain();
    expect(r).toEqual({ count: 0, activeIndex: -1 });
    expect(document.body.innerHTML).toBe(before);
  });

  test("clearing, and marking again after steps, leave the page's text nodes as they were", () => {
    const h = harness(`<p>cat <i>ca</i>t cats</p><p>concat catalogue</p>`, { markCap: 2 });
    const before = document.body.innerHTML;
    const texts = [...document.querySelectorAll("p, i")].map((e) => e.firstChild);
    h.finder.search("cat", false, false, () => {});
    for (let i = 0; i < 5; i++) h.finder.step(1, () => {});
    h.finder.clear();
    expect(document.body.innerHTML).toBe(before);
    // The same nodes, whole again: a later search's index still holds.
    expect([...document.querySelectorAll("p, i")].map((e) => e.firstChild)).toEqual(texts);
    let r: FrameFindResult | null = null;
    h.finder.search("cat", false, true, (x) => (r = x));
    expect(r).toEqual({ count: 2, activeIndex: 0 });
    expect(h.marks().map((s) => s.textContent)).toEqual(["cat", "ca", "t"]);
  });
});
