import { describe, expect, test } from "vitest";
import { computeMatches } from "../shared/matches";
import { createPdfSearch, joinPageText, mapMatchesToItems, pageMatches, SEARCH_BATCH } from "./pdfSearch";

describe("mapMatchesToItems", () => {
  const pieces = (items: string[], query: string, base = 0) =>
    mapMatchesToItems(items, computeMatches(joinPageText(items), query), base);

  test.each([
    ["a match inside one item", ["alpha beta", "gamma"], "beta", [[{ start: 6, end: 10, match: 0 }], []]],
    [
      "a match across two items is marked in both, the joining blank in neither",
      ["the quick", "brown fox"],
      "quick brown",
      [[{ start: 4, end: 9, match: 0 }], [{ start: 0, end: 5, match: 0 }]],
    ],
    [
      "the occurrence after a spanning match keeps its own index",
      ["ab", "cd", "ab cd"],
      "b c",
      [[{ start: 1, end: 2, match: 0 }], [{ start: 0, end: 1, match: 0 }], [{ start: 1, end: 4, match: 1 }]],
    ],
    [
      "a match over three items",
      ["x", "y", "z"],
      "x y z",
      [[{ start: 0, end: 1, match: 0 }], [{ start: 0, end: 1, match: 0 }], [{ start: 0, end: 1, match: 0 }]],
    ],
    [
      "empty items between matches",
      ["cat", "", "cat"],
      "cat",
      [[{ start: 0, end: 3, match: 0 }], [], [{ start: 0, end: 3, match: 1 }]],
    ],
    ["no match", ["one", "two"], "three", [[], []]],
  ])("%s", (_name, items, query, expected) => {
    expect(pieces(items, query)).toEqual(expected);
  });

  test("indexes are offset by the page's first match in the whole list", () => {
    expect(pieces(["a a"], "a", 7)).toEqual([
      [
        { start: 0, end: 1, match: 7 },
        { start: 2, end: 3, match: 8 },
      ],
    ]);
  });
});

test("pageMatches gives a page's matches and the index of its first", () => {
  const all = [
    { page: 1, start: 0, end: 1 },
    { page: 3, start: 4, end: 6 },
    { page: 3, start: 9, end: 11 },
    { page: 4, start: 0, end: 2 },
  ];
  expect(pageMatches(all, 3)).toEqual({
    base: 1,
    matches: [
      { start: 4, end: 6 },
      { start: 9, end: 11 },
    ],
  });
  expect(pageMatches(all, 2)).toEqual({ base: 0, matches: [] });
});

/** A document whose page n holds the given items; reads are counted and can be held back. */
function fakePages(texts: Record<number, string[]>, opts: { failing?: number[] } = {}) {
  const reads: number[] = [];
  let inFlight = 0;
  let maxInFlight = 0;
  return {
    reads,
    maxInFlight: () => maxInFlight,
    async readPageItems(page: number) {
      reads.push(page);
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      await Promise.resolve();
      inFlight--;
      if (opts.failing?.includes(page)) throw new Error("unreadable");
      return texts[page] ?? [];
    },
  };
}

describe("createPdfSearch", () => {
  const options = { matchCase: false, wholeWord: false };

  test("counts matches in page order and steps through them cyclically", async () => {
    const pages = fakePages({ 1: ["a fox"], 2: ["no"], 3: ["fox", "and fox"] });
    const s = createPdfSearch({ pageCount: 3, readPageItems: pages.readPageItems });
    expect(await s.find("  fox ", options)).toEqual({ count: 3, activeIndex: 0 });
    expect(s.matches().map((m) => m.page)).toEqual([1, 3, 3]);
    expect(s.next()).toEqual({ count: 3, activeIndex: 1 });
    expect(s.next()).toEqual({ count: 3, activeIndex: 2 });
    expect(s.next()).toEqual({ count: 3, activeIndex: 0 });
    expect(s.prev()).toEqual({ count: 3, activeIndex: 2 });
  });

  test("reads pages in batches and publishes the growing list between them", async () => {
    const count = SEARCH_BATCH * 2 + 3;
    const texts: Record<number, string[]> = {};
    for (let p = 1; p <= count; p++) texts[p] = ["word"];
    const pages = fakePages(texts);
    const partial: number[] = [];
    const s = createPdfSearch({
      pageCount: count,
      readPageItems: pages.readPageItems,
      onPartial: (m) => partial.push(m.length),
    });
    expect((await s.find("word", options)).count).toBe(count);
    expect(partial).toEqual([SEARCH_BATCH, SEARCH_BATCH * 2]);
    expect(pages.maxInFlight()).toBe(SEARCH_BATCH);
  });

  test("a match stepped to while later pages are read stays the active one once all are read", async () => {
    const count = SEARCH_BATCH * 2 + 1;
    const texts: Record<number, string[]> = {};
    for (let p = 1; p <= count; p++) texts[p] = ["word"];
    const steps: number[] = [];
    const s = createPdfSearch({
      pageCount: count,
      readPageItems: fakePages(texts).readPageItems,
      // The user steps on at the first counts shown.
      onPartial: () => void (steps.length === 0 && steps.push(s.next().activeIndex)),
    });
    expect(await s.find("word", options)).toEqual({ count, activeIndex: 1 });
    expect(steps).toEqual([1]);
  });

  test("pages already read are not read again", async () => {
    const pages = fakePages({ 1: ["cat"], 2: ["dog"] });
    const s = createPdfSearch({ pageCount: 2, readPageItems: pages.readPageItems });
    await s.find("cat", options);
    expect((await s.find("dog", options)).count).toBe(1);
    expect(pages.reads).toEqual([1, 2]);
  });

  test("a page that cannot be read counts as empty", async () => {
    const pages = fakePages({ 1: ["x"], 2: ["x"], 3: ["x"] }, { failing: [2] });
    const s = createPdfSearch({ pageCount: 3, readPageItems: pages.readPageItems });
    expect(await s.find("x", options)).toEqual({ count: 2, activeIndex: 0 });
  });

  test("an older search that ends after a newer one changes nothing", async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    let calls = 0;
    const partial: number[] = [];
    const s = createPdfSearch({
      pageCount: SEARCH_BATCH + 1,
      // The older search's first read is held back; the newer one reads at once.
      readPageItems: async () => {
        if (calls++ === 0) await gate;
        return ["old new"];
      },
      onPartial: (m) => partial.push(m.length),
    });
    const older = s.find("old", options);
    expect(await s.find("new", options)).toEqual({ count: SEARCH_BATCH + 1, activeIndex: 0 });
    const published = partial.length;
    release();
    await older;
    expect(partial.length).toBe(published);
    expect(s.committed().query).toBe("new");
    expect(s.matches().every((m) => m.start === 4)).toBe(true);
  });

  test.each([
    ["an empty query", "   ", 3],
    ["a document without pages", "x", 0],
  ])("%s finds nothing", async (_name, query, count) => {
    const s = createPdfSearch({ pageCount: count, readPageItems: async () => ["x"] });
    expect(await s.find(query, options)).toEqual({ count: 0, activeIndex: -1 });
    expect(s.next()).toEqual({ count: 0, activeIndex: -1 });
  });

  test("match case and whole word reach the matching rule", async () => {
    const s = createPdfSearch({ pageCount: 1, readPageItems: async () => ["Cat cat cats"] });
    expect((await s.find("cat", { matchCase: true, wholeWord: false })).count).toBe(2);
    expect((await s.find("cat", { matchCase: false, wholeWord: true })).count).toBe(2);
  });
});
