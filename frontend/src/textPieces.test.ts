import { describe, expect, test } from "vitest";
import { piecesOfSpans, piecesOfString, spanOfString, type Span } from "./textPieces";

const PAIR = "\u{1F600}"; // one character, two units
const encoder = new TextEncoder();

// Each piece is encoded on its own, as a save does: a pair split between two pieces would come out as
// two replacement characters.
const encodedPieces = (pieces: Iterable<string>): number[] =>
  [...pieces].flatMap((p) => [...encoder.encode(p)]);

// Counts its own units apart from the string's, as an editor's document does (a line break is one
// unit, written as two).
function crlfSpan(lines: string[]): Span {
  const text = lines.join("\n");
  return {
    length: text.length,
    slice: (from, to) => text.slice(from, to).replace(/\n/g, "\r\n"),
  };
}

describe("piecesOfSpans", () => {
  const cases: { name: string; spans: Span[]; size: number; whole: string }[] = [
    { name: "one string cut evenly", spans: [spanOfString("abcdefgh")], size: 3, whole: "abcdefgh" },
    {
      name: "a pair at a cut",
      spans: [spanOfString("ab" + PAIR + "cd" + PAIR)],
      size: 3,
      whole: "ab" + PAIR + "cd" + PAIR,
    },
    {
      name: "a pair split between two spans",
      spans: [spanOfString("abc\uD83D"), spanOfString("\uDE00xyz")],
      size: 4,
      whole: "abc" + PAIR + "xyz",
    },
    {
      name: "pairs only, an odd size",
      spans: [spanOfString(PAIR.repeat(7))],
      size: 3,
      whole: PAIR.repeat(7),
    },
    {
      name: "short spans joined",
      spans: ["a", "b", "", "c", "d", "e"].map(spanOfString),
      size: 4,
      whole: "abcde",
    },
    {
      name: "spans counting a line break as one unit",
      spans: [spanOfString("\uFEFF"), crlfSpan(["one", "two", "three"]), spanOfString("!")],
      size: 4,
      whole: "\uFEFFone\r\ntwo\r\nthree!",
    },
    {
      name: "a lone first half at the very end",
      spans: [spanOfString("ab\uD83D")],
      size: 2,
      whole: "ab\uD83D",
    },
    { name: "nothing", spans: [spanOfString(""), spanOfString("")], size: 4, whole: "" },
  ];

  test.each(cases)("$name: the pieces spell the text and encode as it does", ({ spans, size, whole }) => {
    const pieces = [...piecesOfSpans(spans, size)];
    expect(pieces.join("")).toBe(whole);
    expect(encodedPieces(pieces)).toEqual([...encoder.encode(whole)]);
    expect(pieces.every((p) => p.length > 0)).toBe(true);
    // Every piece but the last is about the size asked: none is left short by a span that ended.
    for (const p of pieces.slice(0, -1)) expect(p.length).toBeGreaterThanOrEqual(size - 1);
  });

  test("a string's pieces are of the string itself, and its text is the string", () => {
    const text = "x".repeat(10) + PAIR + "y".repeat(10);
    const t = piecesOfString(text);
    expect(t.length).toBe(text.length);
    expect(t.text()).toBe(text);
    expect([...t.pieces(11)]).toEqual(["x".repeat(10), PAIR + "y".repeat(9), "y"]);
  });
});
