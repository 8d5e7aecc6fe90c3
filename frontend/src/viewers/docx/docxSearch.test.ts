import { describe, expect, it } from "vitest";
import { Schema, type Node as PMNode } from "prosemirror-model";
import { EditorState } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { history, undo } from "prosemirror-history";
import { ACTIVE_CLASS, MATCH_CLASS, createDocxSearch, currentMarks, docxFindKey } from "./docxSearch";

// A small stand-in for the Word schema: paragraphs, table cells holding paragraphs, a tab, bold.
const schema = new Schema({
  nodes: {
    doc: { content: "block+" },
    paragraph: { group: "block", content: "inline*", toDOM: () => ["p", 0] },
    cell: { group: "block", content: "paragraph+", toDOM: () => ["div", 0] },
    tab: { group: "inline", inline: true, toDOM: () => ["span", "\t"] },
    text: { group: "inline" },
  },
  marks: { bold: { toDOM: () => ["b", 0] } },
});

const bold = schema.marks.bold.create();
type Piece = string | { bold: string } | "TAB";
const p = (...pieces: Piece[]) =>
  schema.nodes.paragraph.create(
    null,
    pieces.map((x) =>
      x === "TAB"
        ? schema.nodes.tab.create()
        : typeof x === "string"
          ? schema.text(x)
          : schema.text(x.bold, [bold]),
    ),
  );
const cell = (...paras: PMNode[]) => schema.nodes.cell.create(null, paras);

function setup(...blocks: PMNode[]) {
  const place = document.createElement("div");
  document.body.append(place);
  const view = new EditorView(place, {
    state: EditorState.create({ doc: schema.nodes.doc.create(null, blocks), plugins: [history()] }),
  });
  const scrolled: number[] = [];
  const search = createDocxSearch(
    () => view,
    (pos) => scrolled.push(pos),
  );
  const texts = () => {
    const out: string[] = [];
    view.state.doc.descendants((n) => {
      if (n.isTextblock) out.push(n.textContent);
      return !n.isTextblock;
    });
    return out;
  };
  return { view, search, scrolled, texts };
}

const any = { matchCase: false, wholeWord: false };

describe("the Word pane's search", () => {
  it.each([
    ["a plain word, any case", [p("Cat cat CAT")], "cat", any, 3],
    ["match case", [p("Cat cat CAT")], "cat", { matchCase: true, wholeWord: false }, 1],
    [
      "whole word skips the longer word",
      [p("cat concat cats cat")],
      "cat",
      { matchCase: false, wholeWord: true },
      2,
    ],
    ["never across two paragraphs", [p("ab"), p("cd")], "bc", any, 0],
    ["never across table cells", [cell(p("ab")), cell(p("cd"))], "bc", any, 0],
    ["never across a tab", [p("ab", "TAB", "cd")], "bc", any, 0],
    ["across runs of other formatting", [p("ab", { bold: "cd" })], "bc", any, 1],
    ["an empty query", [p("abc")], "", any, 0],
  ])("%s", (_name, blocks, query, options, count) => {
    const { search } = setup(...blocks);
    expect(search.find(query, options)).toEqual({ count, activeIndex: count ? 0 : -1 });
  });

  it("marks every match, the active one apart, and selects and scrolls to the active one", () => {
    const { view, search, scrolled } = setup(p("one two"), p("two three"));
    search.find("two", any);
    const r = search.next() as { activeIndex: number };
    expect(r.activeIndex).toBe(1);
    const marks = docxFindKey.getState(view.state)!.find();
    expect(
      marks.map((d) => [
        d.from,
        d.to,
        (d as unknown as { type: { attrs: { class: string } } }).type.attrs.class,
      ]),
    ).toEqual([
      [5, 8, MATCH_CLASS],
      [10, 13, `${MATCH_CLASS} ${ACTIVE_CLASS}`],
    ]);
    expect([view.state.selection.from, view.state.selection.to]).toEqual([10, 13]);
    expect(scrolled.at(-1)).toBe(10);
    // Cycling wraps both ways.
    expect(search.next()).toEqual({ count: 2, activeIndex: 0 });
    expect(search.prev()).toEqual({ count: 2, activeIndex: 1 });
  });

  it("replace all of a whole word keeps the longer word and its marks, and one undo takes it back", () => {
    const { view, search, texts } = setup(p({ bold: "cat" }, " concat"), p("cat cats"));
    search.find("cat", { matchCase: false, wholeWord: true });
    expect(search.replaceAll!("dog")).toEqual({ count: 0, activeIndex: -1 });
    expect(texts()).toEqual(["dog concat", "dog cats"]);
    expect(view.state.doc.firstChild!.firstChild!.marks.map((m) => m.type.name)).toEqual(["bold"]);
    undo(view.state, view.dispatch);
    expect(texts()).toEqual(["cat concat", "cat cats"]);
  });

  it("replace changes the active match only and keeps the index, clamped to what is left", () => {
    const { search, texts } = setup(p("x a x b x"));
    search.find("x", any);
    search.seek!(2);
    expect(search.replace!("y")).toEqual({ count: 2, activeIndex: 1 });
    expect(texts()).toEqual(["x a x b y"]);
    // An empty replacement deletes the match.
    expect(search.replace!("")).toEqual({ count: 1, activeIndex: 0 });
    expect(texts()).toEqual(["x a  b y"]);
  });

  it("replaces exactly the matched characters after a letter whose lower case is longer", () => {
    const { search, texts } = setup(p("İstanbul cat"));
    search.find("cat", any);
    search.replace!("dog");
    expect(texts()).toEqual(["İstanbul dog"]);
  });

  it("the marks follow the text through an edit until the next search", () => {
    const { view, search } = setup(p("one two two"));
    search.find("two", any);
    view.dispatch(view.state.tr.insertText("zero ", 1));
    expect(currentMarks(view.state)).toEqual([
      { from: 10, to: 13, active: true },
      { from: 14, to: 17, active: false },
    ]);
  });

  it("close takes every mark away", () => {
    const { view, search } = setup(p("a a"));
    search.find("a", any);
    search.close();
    expect(docxFindKey.getState(view.state)!.find()).toEqual([]);
    expect(search.next()).toEqual({ count: 0, activeIndex: -1 });
  });
});
