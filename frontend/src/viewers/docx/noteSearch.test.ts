import { describe, expect, it } from "vitest";
import { Schema } from "prosemirror-model";
import { EditorState } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { createDocxSearch } from "./docxSearch";
import { findInNotes, paintedNoteRanges, parseFootnotes, readFootnotes } from "./noteSearch";
import { paintedRanges } from "./pageMarks";
import { kitchenSink } from "./testPackages";

// Paragraphs whose text may carry a note mark, as the Word schema writes one.
const schema = new Schema({
  nodes: {
    doc: { content: "paragraph+" },
    paragraph: { content: "text*", toDOM: () => ["p", 0] },
    text: {},
  },
  marks: { footnoteRef: { attrs: { id: {}, noteType: { default: "footnote" } }, toDOM: () => ["sup", 0] } },
});
const ref = (id: string) => schema.text(id, [schema.marks.footnoteRef.create({ id })]);
const doc = schema.nodes.doc.create(null, [
  schema.nodes.paragraph.create(null, [schema.text("A cat sat"), ref("7")]),
  schema.nodes.paragraph.create(null, [schema.text("then a cat ran"), ref("3"), schema.text(" off.")]),
]);

const FOOTNOTES = `<w:footnotes xmlns:w="w"><w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote><w:footnote w:id="3"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t xml:space="preserve"> No cat &amp; no dog.</w:t></w:r></w:p></w:footnote><w:footnote w:id="7"><w:p><w:r><w:t>A cat,</w:t></w:r><w:r><w:tab/><w:t>a cat.</w:t></w:r></w:p><w:p><w:r><w:t>Cat.</w:t></w:r></w:p></w:footnote></w:footnotes>`;
const notes = parseFootnotes(FOOTNOTES);
const any = { matchCase: false, wholeWord: false };

describe("find in footnotes", () => {
  it("reads each note's paragraphs from the notes part, separators left out", () => {
    expect([...notes]).toEqual([
      ["3", [" No cat & no dog."]],
      ["7", ["A cat,\ta cat.", "Cat."]],
    ]);
  });

  it("reads the notes a package's document refers to, and none from a package without", async () => {
    expect([...(await readFootnotes(await kitchenSink()))]).toEqual([["1", [" A note."]]]);
    expect((await readFootnotes(new ArrayBuffer(4))).size).toBe(0);
  });

  it("numbers the notes by the order of their marks and places each match at its mark", () => {
    const hits = findInNotes(doc, notes, "cat", any);
    // Note 7's mark comes first, so it is note 1 on the pages.
    expect(hits.map((h) => [h.number, h.para, h.index])).toEqual([
      [1, 0, 0],
      [1, 0, 1],
      [1, 1, 0],
      [2, 0, 0],
    ]);
    expect(hits[0].at).toBe(10);
    expect(findInNotes(doc, notes, "", any)).toEqual([]);
  });

  it("counts note matches among the document's in page order, steps onto them, and replaces only the document's", () => {
    const place = document.createElement("div");
    document.body.append(place);
    const view = new EditorView(place, { state: EditorState.create({ doc }) });
    const scrolled: number[] = [];
    const search = createDocxSearch(
      () => view,
      (pos) => scrolled.push(pos),
      () => {},
      () => notes,
    );
    expect(search.find("cat", any)).toEqual({ count: 6, activeIndex: 0 });
    // The document's first cat, then note 1's three, then the document's second cat, then note 2's.
    expect(search.next()).toEqual({ count: 6, activeIndex: 1 });
    expect(search.noteMarks()).toEqual({
      query: "cat",
      options: any,
      active: { number: 1, para: 0, index: 0, at: 10 },
    });
    expect(scrolled.at(-1)).toBe(10);
    // A note match is not replaced: the replace goes on to the next match.
    expect(search.replace!("dog")).toEqual({ count: 6, activeIndex: 2 });
    search.seek!(4);
    expect(search.noteMarks()?.active).toBeNull();
    expect(search.replace!("dog")).toEqual({ count: 5, activeIndex: 4 });
    expect(view.state.doc.textContent).toBe("A cat sat7then a dog ran3 off.");
    expect(search.replaceAll!("dog")).toEqual({ count: 4, activeIndex: 0 });
    expect(view.state.doc.textContent).toBe("A dog sat7then a dog ran3 off.");
    search.close();
    expect(search.noteMarks()).toBeNull();
    view.destroy();
  });
});

/** A page as the renderer paints it: body runs, and a note area numbering each note. */
function paintedPage(): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = `<div class="layout-page"><div class="layout-page-content">
    <span class="layout-run-text" data-pm-start="1" data-pm-end="10">A cat sat</span>
    <div class="layout-footnote-area"><div class="layout-footnote-content"><div class="layout-paragraph" data-pm-start="0" data-pm-end="14">
      <div class="layout-line"><span class="layout-run-text">1  </span><span class="layout-run-text" data-pm-start="1" data-pm-end="9">A cat,\ta</span></div>
      <div class="layout-line"><span class="layout-run-text" data-pm-start="8" data-pm-end="13"> cat.</span></div>
    </div><div class="layout-paragraph"><div class="layout-line"><span class="layout-run-text" data-pm-start="1" data-pm-end="5">Cat.</span></div></div></div></div>
  </div></div>`;
  return root;
}

const texts = (ranges: Range[]) => ranges.map((r) => r.toString());

describe("matches drawn on the painted notes", () => {
  it("marks every match in the notes, across lines, the active one apart", () => {
    const out = paintedNoteRanges(paintedPage(), "cat", any, { number: 1, para: 0, index: 1 });
    expect(texts(out.active)).toEqual(["cat"]);
    expect(texts(out.others)).toEqual(["cat", "Cat"]);
    expect(paintedNoteRanges(paintedPage(), "", any, null).others).toEqual([]);
  });

  it("never draws the document's marks on note text that shares its positions", () => {
    // The note's runs number their positions from the note's start, as the body's do.
    const out = paintedRanges(paintedPage(), [{ from: 3, to: 6, active: true }]);
    expect(texts(out.active)).toEqual(["cat"]);
    expect(out.active[0].startContainer.parentElement?.closest(".layout-footnote-area")).toBeNull();
  });
});
