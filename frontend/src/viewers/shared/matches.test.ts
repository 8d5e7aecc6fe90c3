import { describe, expect, test } from "vitest";
import fc from "fast-check";
import { computeMatches } from "./matches";

const spans = (text: string, query: string, o: { matchCase?: boolean; wholeWord?: boolean } = {}) =>
  computeMatches(text, query, o).map((m) => [m.start, m.end]);

describe("computeMatches", () => {
  test.each([
    {
      name: "every a of aaa",
      text: "aaa",
      query: "a",
      o: {},
      want: [
        [0, 1],
        [1, 2],
        [2, 3],
      ],
    },
    { name: "aa in aaa does not overlap", text: "aaa", query: "aa", o: {}, want: [[0, 2]] },
    { name: "an empty query", text: "aaa", query: "", o: {}, want: [] },
    {
      name: "case folded",
      text: "cat Cat CAT",
      query: "cAt",
      o: {},
      want: [
        [0, 3],
        [4, 7],
        [8, 11],
      ],
    },
    { name: "case kept", text: "cat Cat CAT", query: "Cat", o: { matchCase: true }, want: [[4, 7]] },
    {
      name: "whole word between blanks and a stop",
      text: "a cat.",
      query: "cat",
      o: { wholeWord: true },
      want: [[2, 5]],
    },
    {
      name: "whole word not inside a longer word",
      text: "cats",
      query: "cat",
      o: { wholeWord: true },
      want: [],
    },
    {
      name: "whole word not after an underscore",
      text: "_cat",
      query: "cat",
      o: { wholeWord: true },
      want: [],
    },
    { name: "whole word not after a digit", text: "9cat", query: "cat", o: { wholeWord: true }, want: [] },
    {
      name: "whole word not after an accented letter",
      text: "écat",
      query: "cat",
      o: { wholeWord: true },
      want: [],
    },
    // "İ" lowers to "i" and a combining dot: two code units for one in the original.
    {
      name: "offsets after a lengthened character",
      text: "İstanbul istanbul",
      query: "istanbul",
      o: {},
      want: [[9, 17]],
    },
    {
      name: "a query holding the lengthened character",
      text: "x İSTANBUL",
      query: "İstanbul",
      o: {},
      want: [[2, 10]],
    },
    { name: "no half of a lengthened character", text: "İ", query: "i", o: {}, want: [] },
    {
      name: "word test after a lengthened character",
      text: "İ cat",
      query: "cat",
      o: { wholeWord: true },
      want: [[2, 5]],
    },
    // U+1D400 is a letter outside the Basic Multilingual Plane; U+1F600 is not a letter.
    {
      name: "a letter outside the BMP before",
      text: "\u{1d400}cat",
      query: "cat",
      o: { wholeWord: true },
      want: [],
    },
    {
      name: "a letter outside the BMP after",
      text: "cat\u{1d400}",
      query: "cat",
      o: { wholeWord: true },
      want: [],
    },
    {
      name: "a symbol outside the BMP",
      text: "\u{1f600}cat\u{1f600}",
      query: "cat",
      o: { wholeWord: true },
      want: [[2, 5]],
    },
    {
      name: "a cased letter outside the BMP",
      text: "a\u{10400}b",
      query: "\u{10428}B",
      o: {},
      want: [[1, 4]],
    },
    {
      name: "sigma alike at a word end and inside",
      text: "ΟΔΟΣ ΟΔΟΣΟ",
      query: "ΟΔΟΣ",
      o: {},
      want: [
        [0, 4],
        [5, 9],
      ],
    },
  ])("$name", ({ text, query, o, want }) => {
    expect(spans(text, query, o)).toEqual(want);
  });

  // Characters whose lower case differs in length, context or plane, and word separators.
  const alphabet = [
    "a",
    "A",
    "i",
    "I",
    "İ",
    "ı",
    "Σ",
    "σ",
    "ς",
    "\u{10400}",
    "\u{10428}",
    "e\u0301",
    " ",
    "_",
    ".",
  ];
  const textOf = (min: number) =>
    fc.array(fc.constantFrom(...alphabet), { minLength: min, maxLength: 12 }).map((a) => a.join(""));
  const fold = (s: string) => [...s].map((c) => c.toLocaleLowerCase()).join("");

  test("every match is the query under case folding, in order and without overlaps", () => {
    fc.assert(
      fc.property(textOf(0), textOf(1), fc.boolean(), fc.boolean(), (text, query, matchCase, wholeWord) => {
        const found = computeMatches(text, query, { matchCase, wholeWord });
        let last = 0;
        for (const m of found) {
          const slice = text.slice(m.start, m.end);
          expect(matchCase ? slice : fold(slice)).toBe(matchCase ? query : fold(query));
          expect(m.start).toBeGreaterThanOrEqual(last);
          last = m.end;
        }
      }),
    );
  });
});
