// The editor lays a changed document out from the blocks of the nodes the change left alone, and at
// first lays out only the first pages (see patches/docx-editor.patch). Whatever it keeps or leaves for
// later, the pages must come out as a layout from scratch gives them: these tests lay out a document
// after each of a run of edits both ways and compare, and the first pages beside the whole.
// Measuring is the browser's; here a stand-in measures text by its length, so what is compared is
// the conversion to blocks and the pagination.

import { describe, expect, test } from "vitest";
import type { Node as PMNode } from "prosemirror-model";
import { EditorState, type Transaction } from "prosemirror-state";
import { computeLayout } from "@eigenpal/docx-editor-core/editor";
import { schema } from "@eigenpal/docx-editor-core/prosemirror";

type Block = {
  kind: string;
  runs?: { kind: string; text?: string }[];
  attrs?: { spacing?: { before?: number; after?: number } };
  rows?: { cells: { blocks: Block[] }[] }[];
  content?: Block[];
};
type Measure = Record<string, unknown>;

const LINE = 20;
const CHAR = 8;

/** A measure by text length: a line for every width's worth of characters. */
function measure(block: Block, width: number): Measure {
  switch (block.kind) {
    case "paragraph": {
      const cap = Math.max(4, Math.floor(width / CHAR));
      const lines: Measure[] = [];
      (block.runs ?? []).forEach((run, r) => {
        const length = run.kind === "text" ? (run.text ?? "").length : 1;
        for (let from = 0; from < length || (from === 0 && length === 0); from += cap) {
          const to = Math.min(length, from + cap);
          lines.push({
            fromRun: r,
            fromChar: from,
            toRun: r,
            toChar: to,
            width: (to - from) * CHAR,
            lineHeight: LINE,
            ascent: 16,
            descent: 4,
          });
          if (length === 0) break;
        }
      });
      if (!lines.length)
        lines.push({
          fromRun: 0,
          fromChar: 0,
          toRun: 0,
          toChar: 0,
          width: 0,
          lineHeight: LINE,
          ascent: 16,
          descent: 4,
        });
      const spacing = block.attrs?.spacing;
      return {
        kind: "paragraph",
        lines,
        totalHeight: lines.length * LINE + (spacing?.before ?? 0) + (spacing?.after ?? 0),
      };
    }
    case "table": {
      const rows = (block.rows ?? []).map((row) => {
        const cells = row.cells.map((cell) => {
          const blocks = cell.blocks.map((b) => measure(b, 200));
          const height = blocks.reduce((h, m) => h + (m.totalHeight as number), 0);
          return { width: 200, height, blocks };
        });
        return { height: Math.max(LINE, ...cells.map((c) => c.height)), cells };
      });
      const totalWidth = 200 * Math.max(1, ...rows.map((r) => r.cells.length));
      return {
        kind: "table",
        rows,
        columnWidths: [],
        totalWidth,
        totalHeight: rows.reduce((h, r) => h + r.height, 0),
      };
    }
    case "textBox": {
      const inner = (block.content ?? []).map((b) => measure(b, 200));
      return {
        kind: "textBox",
        width: 200,
        height: 10 + inner.reduce((h, m) => h + (m.totalHeight as number), 0),
        innerMeasures: inner,
      };
    }
    case "image":
      return { kind: "image", width: 100, height: 100 };
    default:
      return { kind: block.kind };
  }
}

/** Measures the blocks, or the first `count` of them (as the editor's measuring can). */
const measureBlocks = (blocks: Block[], widths: number | number[], _floats?: unknown, count?: number) =>
  blocks
    .slice(0, count ?? blocks.length)
    .map((b, i) => measure(b, Array.isArray(widths) ? (widths[i] ?? widths[0]) : widths));

const P = (text: string, attrs: Record<string, unknown> = {}) =>
  schema.nodes.paragraph.create(attrs, text ? schema.text(text) : null);
const words = (n: number) =>
  `paragraph ${n} with words enough for more than one line of the page in most cases`;
const listItem = { numPr: { numId: 1, ilvl: 0 }, listMarker: "%1." };
const compact = { styleId: "Compact", contextualSpacing: true, spaceBefore: 240, spaceAfter: 240 };
const section = {
  _sectionProperties: { pageWidth: 12240, pageHeight: 15840, marginTop: 2000, marginBottom: 1440 },
};
const cell = (t: string) => schema.nodes.tableCell.create(null, [P(t, compact), P(t, compact)]);
const table = () =>
  schema.nodes.table.create(null, [
    schema.nodes.tableRow.create(null, [cell("a"), cell("b")]),
    schema.nodes.tableRow.create(null, [cell("c"), cell(words(0))]),
  ]);
const checkbox = () =>
  schema.nodes.paragraph.create(null, [
    schema.text("before "),
    schema.nodes.sdt.create({ sdtType: "checkbox", checked: true }, schema.text("box")),
    schema.text(" after"),
  ]);

function startDoc(): PMNode {
  const kids: PMNode[] = [];
  for (let i = 0; i < 90; i++) {
    const k = i % 9;
    kids.push(
      k === 1
        ? P(`item ${i}`, listItem)
        : k === 2
          ? table()
          : k === 3
            ? schema.nodes.blockSdt.create({ sdtType: "richText", tag: "t" }, [
                P(words(i)),
                P("second in sdt"),
              ])
            : k === 4
              ? checkbox()
              : k === 5 || k === 6
                ? P(words(i), compact)
                : k === 7 && i === 52
                  ? P("end of the first section", section)
                  : k === 8
                    ? schema.nodes.textBox.create(null, [P("boxed")])
                    : P(words(i)),
    );
  }
  return schema.nodes.doc.create(null, kids);
}

// A header taller than the band above the body, so the layout moves the body's margins down.
const header = schema.nodes.doc.create(null, [P("header one"), P("header two"), P("header three")]);
const HEADER = {};

function layoutOf(state: EditorState, partial = false) {
  const pageSize = { w: 816, h: 1056 };
  const margins = { top: 96, right: 96, bottom: 96, left: 96, header: 48, footer: 48 };
  return computeLayout({
    state,
    document: null,
    pageSize,
    margins,
    columns: undefined,
    finalPageSize: pageSize,
    finalMargins: margins,
    finalColumns: undefined,
    pageGap: 24,
    contentWidth: 624,
    theme: null,
    styles: null,
    sectionProperties: null,
    finalSectionProperties: null,
    headerContent: HEADER,
    footerContent: null,
    firstPageHeaderContent: null,
    firstPageFooterContent: null,
    measureBlocks,
    getHfPmDoc: (content: unknown) => (content === HEADER ? header : null),
    partial,
  } as unknown as Parameters<typeof computeLayout>[0]);
}

/** The layout's blocks and pages as plain data, without the ids a conversion gives out. */
const plain = (layout: { blocks: unknown; layout: { pages: unknown } }) =>
  JSON.parse(
    JSON.stringify({ blocks: layout.blocks, pages: layout.layout.pages }, (key, value) =>
      (key === "id" || key === "blockId") && typeof value === "string" && value.startsWith("block-")
        ? undefined
        : value,
    ),
  );

/** The same document under new attributes, which the editor has not seen: laid out from scratch. */
const unseen = (state: EditorState) =>
  EditorState.create({ schema, doc: schema.nodes.doc.create({ ...state.doc.attrs }, state.doc.content) });

type Edit = (state: EditorState, at: number) => Transaction | null;

function textPos(doc: PMNode, at: number): number | null {
  let found: number | null = null;
  let seen = 0;
  doc.descendants((node, pos) => {
    if (found !== null) return false;
    if (node.isTextblock && node.content.size > 2) {
      if (seen++ === at) found = pos + 1 + Math.floor(node.content.size / 2);
      return false;
    }
    return true;
  });
  return found;
}

// Each with whether the blocks of the nodes around it are kept (a numbered paragraph brings the
// whole body to be converted).
const EDITS: [string, Edit, boolean][] = [
  [
    "types into a paragraph",
    (s, at) => {
      const p = textPos(s.doc, at);
      return p === null ? null : s.tr.insertText("typed words ", p);
    },
    true,
  ],
  [
    "deletes a character",
    (s, at) => {
      const p = textPos(s.doc, at);
      return p === null ? null : s.tr.delete(p, p + 1);
    },
    true,
  ],
  [
    "splits a paragraph",
    (s, at) => {
      const p = textPos(s.doc, at);
      return p === null ? null : s.tr.split(p);
    },
    true,
  ],
  [
    "types a long line that adds a page",
    (s, at) => {
      const p = textPos(s.doc, at);
      return p === null ? null : s.tr.insertText("x".repeat(4000), p);
    },
    true,
  ],
  [
    "inserts a numbered paragraph",
    (s, at) => s.tr.insert(childStart(s.doc, at), P("new item", listItem)),
    false,
  ],
  [
    "inserts a paragraph of the compact style",
    (s, at) => s.tr.insert(childStart(s.doc, at), P("new compact", compact)),
    true,
  ],
  [
    "gives a paragraph another style",
    (s, at) => {
      const i = at % s.doc.childCount;
      const node = s.doc.child(i);
      return node.type.name === "paragraph"
        ? s.tr.setNodeMarkup(childStart(s.doc, i), null, {
            ...node.attrs,
            styleId: "Other",
            contextualSpacing: false,
          })
        : null;
    },
    true,
  ],
  [
    "deletes a whole top-level node",
    (s, at) => {
      const i = at % s.doc.childCount;
      const from = childStart(s.doc, i);
      return s.tr.delete(from, from + s.doc.child(i).nodeSize);
    },
    true,
  ],
  [
    "joins two paragraphs",
    (s, at) => {
      const i = 1 + (at % (s.doc.childCount - 1));
      const a = s.doc.child(i - 1);
      const b = s.doc.child(i);
      return a.isTextblock && b.isTextblock ? s.tr.join(childStart(s.doc, i)) : null;
    },
    true,
  ],
];

function childStart(doc: PMNode, index: number): number {
  let pos = 0;
  for (let i = 0; i < index % doc.childCount; i++) pos += doc.child(i).nodeSize;
  return pos;
}

describe("laying out a changed document", () => {
  test.each(EDITS)("one that %s, anywhere, lays out as from scratch", (_name, edit, keeps) => {
    let state = EditorState.create({ schema, doc: startDoc() });
    let kept = 0;
    for (let at = 0; at < state.doc.childCount; at += 7) {
      const before = layoutOf(state);
      const tr = edit(state, at);
      if (!tr || !tr.docChanged) continue;
      state = state.apply(tr);
      const after = layoutOf(state);
      if (after.blocks.some((b) => before.blocks.includes(b))) kept++;
      expect(plain(after)).toEqual(plain(layoutOf(unseen(state))));
    }
    // Blocks kept from the layout before are what this is about.
    expect(kept > 0).toBe(keeps);
  });

  test("a run of mixed edits keeps laying out as from scratch", () => {
    let state = EditorState.create({ schema, doc: startDoc() });
    let seed = 7;
    const next = (n: number) => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff), seed % n);
    layoutOf(state);
    for (let step = 0; step < 120; step++) {
      const [, edit] = EDITS[next(EDITS.length)];
      const tr = edit(state, next(80));
      if (!tr || !tr.docChanged) continue;
      state = state.apply(tr);
      const incremental = plain(layoutOf(state));
      expect(incremental).toEqual(plain(layoutOf(unseen(state))));
      layoutOf(state);
    }
  });
});

type Partial = ReturnType<typeof layoutOf> & {
  rest?: { total: number; measure: (count: number) => unknown };
};

describe("laying out the first pages first", () => {
  // Long enough for many pages, with what looks ahead or back across blocks: paragraphs of a
  // style that drops its spacing next to its own kind, and tables.
  const longDoc = (sectionAt?: number) =>
    schema.nodes.doc.create(
      null,
      Array.from({ length: 400 }, (_, i) =>
        i === sectionAt
          ? P("end of a section", section)
          : i % 11 === 5
            ? table()
            : i % 3 === 0
              ? P(words(i), compact)
              : P(words(i)),
      ),
    );

  test("draws the first pages as the whole layout does, and the rest once measured", () => {
    const state = EditorState.create({ schema, doc: longDoc() });
    const whole = plain(layoutOf(unseen(state)));
    const first = layoutOf(state, true) as Partial;
    expect(first.rest?.total).toBe(whole.blocks.length);
    const pages = plain(first).pages;
    // A handful of pages, all but the last (which the blocks after would go on filling) as in the whole.
    expect(pages.length).toBeGreaterThanOrEqual(3);
    expect(pages.length).toBeLessThan(whole.pages.length / 4);
    expect(pages.slice(0, -1)).toEqual(whole.pages.slice(0, pages.length - 1));
    first.rest!.measure(first.rest!.total);
    expect(plain(layoutOf(state))).toEqual(whole);
  });

  test("a document typed into before it is laid out whole still comes out whole", () => {
    let state = EditorState.create({ schema, doc: longDoc() });
    layoutOf(state, true);
    state = state.apply(state.tr.insertText("typed early ", textPos(state.doc, 2)!));
    const first = layoutOf(state, true) as Partial;
    expect(first.rest).toBeDefined();
    expect(plain(layoutOf(state))).toEqual(plain(layoutOf(unseen(state))));
  });

  test.each([
    ["a section break after the first pages", 300, false],
    ["a section break among the first pages", 4, true],
  ])("with %s", (_name, at, cut) => {
    const state = EditorState.create({ schema, doc: longDoc(at) });
    const first = layoutOf(state, true) as Partial;
    expect(first.rest !== undefined).toBe(cut);
    if (!cut) expect(plain(first)).toEqual(plain(layoutOf(unseen(state))));
  });
});
