import { describe, expect, test } from "vitest";
import { STANDIN_PIECE, sourcePieces, updateSourcePieces } from "./RawBlockView";

const lines = (n: number) =>
  Array.from({ length: n }, (_, i) => `Line ${i} of a long source, déjà vu 🎉.`).join("\n") + "\n";
const source = lines(12000);
const oneLine = "x🎉".repeat(5 * STANDIN_PIECE);

const pieceTexts = (el: HTMLElement) => [...el.children].map((c) => c.textContent ?? "");

describe("a long source's pieces", () => {
  test.each([
    ["typed in the middle", source, source.replace("Line 6000 ", "Line 6000 typed ")],
    ["typed at the start", source, "typed " + source],
    ["typed at the end", source, source + "more"],
    ["a line break added", source, source.replace("Line 6000 ", "Line\n6000 ")],
    ["a line break removed", source, source.replace("Line 6000 of a long source, déjà vu 🎉.\n", "")],
    [
      "one line with no break, typed in",
      oneLine,
      oneLine.slice(0, 3 * STANDIN_PIECE) + "y" + oneLine.slice(3 * STANDIN_PIECE),
    ],
  ])("%s: the pieces hold the new source, each naming its first line", (_n, before, after) => {
    const el = document.createElement("div");
    el.append(...sourcePieces(before));
    const kept = new Set(el.children);
    updateSourcePieces(el, after);
    const pieces = [...el.children] as HTMLElement[];
    expect(pieceTexts(el).join("")).toBe(after);
    let at = 0;
    for (const piece of pieces) {
      expect(Number(piece.dataset.qlLine)).toBe(after.slice(0, at).split("\n").length - 1);
      // No piece is much longer than a piece is meant to be, or one piece would be laid out at length.
      expect(piece.textContent!.length).toBeLessThan(2 * STANDIN_PIECE + 100);
      at += piece.textContent!.length;
    }
    // Only the pieces around a change in the lines are made again.
    if (before !== oneLine) expect(pieces.filter((p) => !kept.has(p)).length).toBeLessThanOrEqual(2);
  });

  test("a surrogate pair is never cut in two", () => {
    for (const piece of sourcePieces(oneLine)) {
      const last = piece.textContent!.charCodeAt(piece.textContent!.length - 1);
      expect(last >= 0xd800 && last <= 0xdbff).toBe(false);
    }
  });
});
