import { describe, expect, test } from "vitest";
import { ChangeSet, Text, type ChangeSpec } from "@codemirror/state";
import { MAX_PARTS, advanceBase, baseAt, baseIsAt, docTextPieces, textBase, type TextBase } from "./textBase";

const BOM = "\uFEFF";
const PAIR = "\u{1F600}";

// What the editor reports without a base: the mark, then every line joined by the line break.
const plainText = (doc: Text, lineBreak: string, bom: string) =>
  bom + doc.sliceString(0, doc.length, lineBreak);

type Case = { name: string; lines: string[]; lineBreak: string; bom: string; rounds: ChangeSpec[][] };

// Each round is a burst of edits, one transaction each, before the text is made again: the next round
// builds on the text the last one made.
const cases: Case[] = [
  {
    name: "a key typed at the start",
    lines: ["first", "second", ""],
    lineBreak: "\n",
    bom: "",
    rounds: [[{ from: 0, insert: "m" }], [{ from: 1, insert: "m" }]],
  },
  {
    name: "CRLF: edits on either side of line breaks and across them",
    lines: ["one", "two", "three", "four"],
    lineBreak: "\r\n",
    bom: "",
    rounds: [
      [
        { from: 3, insert: "!" },
        { from: 5, to: 9 },
      ],
      [
        { from: 0, to: 2 },
        { from: 4, insert: "x\ny" },
      ],
      [{ from: 2, insert: "\n\n" }],
    ],
  },
  {
    name: "CR with a mark, an edit at the very end",
    lines: ["a", "b"],
    lineBreak: "\r",
    bom: BOM,
    rounds: [
      [{ from: 3, insert: "c" }],
      [
        { from: 0, insert: "z" },
        { from: 4, to: 5 },
      ],
    ],
  },
  {
    name: "pairs kept whole around edits",
    lines: [PAIR + "a" + PAIR, PAIR],
    lineBreak: "\r\n",
    bom: BOM,
    rounds: [
      [{ from: 2, insert: PAIR }],
      [
        { from: 0, to: 2 },
        { from: 3, insert: "q" },
      ],
    ],
  },
  {
    name: "everything replaced, then emptied, then typed into",
    lines: ["old", "text"],
    lineBreak: "\n",
    bom: "",
    rounds: [[{ from: 0, to: 8, insert: "new\nwords" }], [{ from: 0, to: 9 }], [{ from: 0, insert: "x\ny" }]],
  },
  {
    name: "several edits in one transaction",
    lines: ["alpha", "beta", "gamma"],
    lineBreak: "\r\n",
    bom: "",
    rounds: [
      [
        [
          { from: 0, insert: "<" },
          { from: 10, to: 11, insert: "B" },
          { from: 16, insert: ">" },
        ],
      ],
    ],
  },
];

// Applies the rounds as the editor sees them, and answers each round's base with the document it is of.
function play({ lines, lineBreak, bom, rounds }: Case): { base: TextBase; doc: Text }[] {
  let doc = Text.of(lines);
  let base: TextBase | null = textBase(doc, lineBreak, bom, plainText(doc, lineBreak, bom));
  const out: { base: TextBase; doc: Text }[] = [];
  for (const round of rounds) {
    for (const spec of round) {
      const changes = ChangeSet.of(spec, doc.length);
      const next = changes.apply(doc);
      base = advanceBase(base, doc, changes, next);
      doc = next;
    }
    base = baseAt(base, doc, lineBreak, bom);
    out.push({ base, doc });
  }
  return out;
}

describe("a text made of the last one and the edits since", () => {
  test.each(cases)("$name: each round's text is the document's", (c) => {
    for (const { base, doc } of play(c)) {
      expect(baseIsAt(base, doc, c.lineBreak, c.bom)).toBe(true);
      expect(base.text()).toBe(plainText(doc, c.lineBreak, c.bom));
      expect(base.text()).toBe(base.text());
    }
  });

  test.each(cases)("$name: the pieces spell it, whether edits wait or not", (c) => {
    let doc = Text.of(c.lines);
    let base: TextBase | null = textBase(doc, c.lineBreak, c.bom, plainText(doc, c.lineBreak, c.bom));
    for (const round of c.rounds) {
      for (const spec of round) {
        const changes = ChangeSet.of(spec, doc.length);
        const next = changes.apply(doc);
        base = advanceBase(base, doc, changes, next);
        doc = next;
        const whole = plainText(doc, c.lineBreak, c.bom);
        const pieces = docTextPieces(base, doc, c.lineBreak, c.bom, () => whole);
        expect(pieces.length).toBe(whole.length);
        expect([...pieces.pieces(3)].join("")).toBe(whole);
      }
      base = baseAt(base, doc, c.lineBreak, c.bom);
    }
  });

  test("edits from a document the base has not got to, or another line break or mark, make the text afresh", () => {
    const doc = Text.of(["a", "b"]);
    const base = textBase(doc, "\r\n", "", "a\r\nb");
    const elsewhere = Text.of(["a", "b"]);
    const changes = ChangeSet.of({ from: 0, insert: "x" }, 3);
    expect(advanceBase(base, elsewhere, changes, changes.apply(elsewhere))).toBeNull();
    expect(advanceBase(base, doc, ChangeSet.of({ from: 0, insert: "x" }, 5), Text.of(["x"]))).toBeNull();
    expect(baseAt(base, doc, "\n", "").text()).toBe("a\nb");
    expect(baseAt(base, doc, "\r\n", BOM).text()).toBe(BOM + "a\r\nb");
    expect(baseAt(null, doc, "\r", "").text()).toBe("a\rb");
    expect(docTextPieces(null, doc, "\r\n", BOM, () => "").pieces(2)).toBeDefined();
    expect([...docTextPieces(null, doc, "\r\n", BOM, () => "").pieces(2)].join("")).toBe(BOM + "a\r\nb");
  });

  test("a session of edits in many places is kept in a bounded number of parts", () => {
    let doc = Text.of(Array.from({ length: 2000 }, (_, i) => `line ${i}`));
    let base: TextBase | null = textBase(doc, "\n", "", doc.toString());
    for (let round = 0; round < 40; round++) {
      for (let k = 0; k < 10; k++) {
        const at = doc.line(1 + (((round * 10 + k) * 37) % doc.lines)).from;
        const changes = ChangeSet.of({ from: at, insert: "#" }, doc.length);
        const next = changes.apply(doc);
        base = advanceBase(base, doc, changes, next);
        doc = next;
      }
      base = baseAt(base, doc, "\n", "");
      expect(base.parts.length).toBeLessThanOrEqual(MAX_PARTS);
    }
    expect(base!.text()).toBe(doc.toString());
  });
});
