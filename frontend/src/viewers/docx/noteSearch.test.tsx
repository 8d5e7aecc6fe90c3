import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { Schema } from "prosemirror-model";
import { EditorState } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { createDocxSearch } from "./docxSearch";
import {
  NO_NOTES,
  documentEnd,
  endnoteAt,
  endnoteMarkEnd,
  findInNotes,
  paintedEndRanges,
  paintedNoteRanges,
  parseComments,
  parseNotes,
  readNotes,
  type FileNotes,
} from "./noteSearch";
import { paintedRanges } from "./pageMarks";
import { kitchenSink } from "./testPackages";
import { DocxDocumentEnd } from "./DocxDocumentEnd";

// Paragraphs whose text may carry a note mark, as the Word schema writes one.
const schema = new Schema({
  nodes: {
    doc: { content: "paragraph+" },
    paragraph: { content: "text*", toDOM: () => ["p", 0] },
    text: {},
  },
  marks: {
    footnoteRef: { attrs: { id: {}, noteType: { default: "footnote" } }, toDOM: () => ["sup", 0] },
    comment: { attrs: { commentId: {} }, toDOM: () => ["span", 0] },
  },
});
const ref = (id: string) => schema.text(id, [schema.marks.footnoteRef.create({ id })]);
const doc = schema.nodes.doc.create(null, [
  schema.nodes.paragraph.create(null, [schema.text("A cat sat"), ref("7")]),
  schema.nodes.paragraph.create(null, [schema.text("then a cat ran"), ref("3"), schema.text(" off.")]),
]);

const FOOTNOTES = `<w:footnotes xmlns:w="w"><w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote><w:footnote w:id="3"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t xml:space="preserve"> No cat &amp; no dog.</w:t></w:r></w:p></w:footnote><w:footnote w:id="7"><w:p><w:r><w:t>A cat,</w:t></w:r><w:r><w:tab/><w:t>a cat.</w:t></w:r></w:p><w:p><w:r><w:t>Cat.</w:t></w:r></w:p></w:footnote></w:footnotes>`;
const footnotes = parseNotes(FOOTNOTES, "footnote");
const notes: FileNotes = { ...NO_NOTES, footnotes };
const any = { matchCase: false, wholeWord: false };

describe("find in footnotes", () => {
  it("reads each note's paragraphs from the notes part, separators left out", () => {
    expect([...footnotes]).toEqual([
      ["3", [" No cat & no dog."]],
      ["7", ["A cat,\ta cat.", "Cat."]],
    ]);
  });

  it("reads the notes a package's document refers to, and none from a package without", async () => {
    expect([...(await readNotes(await kitchenSink())).footnotes]).toEqual([["1", [" A note."]]]);
    expect((await readNotes(new ArrayBuffer(4))).footnotes.size).toBe(0);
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
      () => ({ notes }),
    );
    expect(search.find("cat", any)).toEqual({ count: 6, activeIndex: 0 });
    // The document's first cat, then note 1's three, then the document's second cat, then note 2's.
    expect(search.next()).toEqual({ count: 6, activeIndex: 1 });
    expect(search.noteMarks()).toEqual({
      query: "cat",
      options: any,
      active: { kind: "footnote", number: 1, para: 0, index: 0, at: 10, place: 10.5 },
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
    const out = paintedNoteRanges(paintedPage(), "cat", any, {
      kind: "footnote",
      number: 1,
      para: 0,
      index: 1,
    });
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

// A document with two endnote marks drawn "i" and "ii" (the file's ids 5 and 2), a footnote, and
// comments 4 (on "cats") and 1 (on "dogs"), the file listing comment 1 first.
const endRef = (id: string, label: string) =>
  schema.text(label, [schema.marks.footnoteRef.create({ id, noteType: "endnote" })]);
const onComment = (id: number, text: string) =>
  schema.text(text, [schema.marks.comment.create({ commentId: id })]);
const withEnd = schema.nodes.doc.create(null, [
  schema.nodes.paragraph.create(null, [schema.text("Of "), onComment(4, "cats"), endRef("5", "i")]),
  schema.nodes.paragraph.create(null, [
    schema.text("a cat"),
    ref("7"),
    schema.text(" and "),
    onComment(1, "dogs"),
  ]),
  schema.nodes.paragraph.create(null, [schema.text("The cat"), endRef("2", "ii")]),
]);
const ENDNOTES = `<w:endnotes xmlns:w="w"><w:endnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:endnote><w:endnote w:id="2"><w:p><w:r><w:t>Second cat.</w:t></w:r></w:p></w:endnote><w:endnote w:id="5"><w:p><w:r><w:t>First cat.</w:t></w:r></w:p></w:endnote><w:endnote w:id="9"><w:p><w:r><w:t>A cat no mark names.</w:t></w:r></w:p></w:endnote></w:endnotes>`;
const COMMENTS = `<w:comments xmlns:w="w"><w:comment w:id="1" w:author="Ann" w:initials="A" w:date="2024-01-02T03:04:00Z"><w:p><w:r><w:t>Dogs, not cats.</w:t></w:r></w:p></w:comment><w:comment w:id="4" w:author="Bo &amp; Co"><w:p><w:r><w:t>Cats?</w:t></w:r></w:p><w:p><w:r><w:t>Yes, cats.</w:t></w:r></w:p></w:comment><w:comment w:id="6" w:initials="Z"><w:p><w:r><w:t>A cat on no text.</w:t></w:r></w:p></w:comment></w:comments>`;
const allNotes: FileNotes = {
  footnotes,
  endnotes: parseNotes(ENDNOTES, "endnote"),
  comments: parseComments(COMMENTS),
};
const MAMMOTH = join(__dirname, "../../../node_modules/mammoth/test/test-data");
const fileBytes = (name: string) => {
  const b = readFileSync(join(MAMMOTH, name));
  return b.buffer.slice(b.byteOffset, b.byteOffset + b.length) as ArrayBuffer;
};

describe("endnotes and comments at the end of the document", () => {
  it("are read from the parts a package's document refers to", async () => {
    const end = await readNotes(fileBytes("endnotes.docx"));
    expect([...end.endnotes]).toEqual([
      ["2", [" A tachyon walks into a bar."]],
      ["3", [" Fin."]],
    ]);
    const comments = await readNotes(fileBytes("comments.docx"));
    expect(comments.comments.map((c) => [c.id, c.author, c.paragraphs])).toEqual([
      ["0", "Michael Williamson", ["A tachyon walks into a bar."]],
      ["2", "Michael Williamson", ["Fin."]],
    ]);
    // Our own package holds a comment on no text.
    expect((await readNotes(await kitchenSink())).comments.map((c) => c.paragraphs)).toEqual([
      ["A remark on nothing in particular."],
    ]);
    expect(await readNotes(new ArrayBuffer(4))).toEqual(NO_NOTES);
  });

  it("show the endnotes as their marks are drawn, in their order, and the comments in the order of their text", () => {
    const end = documentEnd(withEnd, allNotes);
    expect(end.endnotes.map((e) => [e.id, e.label, e.paragraphs[0], e.at >= 0])).toEqual([
      ["5", "i", "First cat.", true],
      ["2", "ii", "Second cat.", true],
      // Numbered on after the others: no mark draws it.
      ["9", "3", "A cat no mark names.", false],
    ]);
    expect(end.comments.map((c) => [c.id, c.author, c.quote, c.at >= 0])).toEqual([
      ["4", "Bo & Co", "cats", true],
      ["1", "Ann", "dogs", true],
      ["6", "", "", false],
    ]);
  });

  it("are found after the document's text, in the order shown, and brought into view by the pane", () => {
    const place = document.createElement("div");
    document.body.append(place);
    const view = new EditorView(place, { state: EditorState.create({ doc: withEnd }) });
    const end = documentEnd(withEnd, allNotes);
    const revealed: string[] = [];
    const scrolled: number[] = [];
    const search = createDocxSearch(
      () => view,
      (pos) => scrolled.push(pos),
      () => {},
      () => ({ notes: allNotes, end }),
      (hit) => {
        if (hit.kind === "footnote") return false;
        revealed.push(`${hit.kind} ${hit.number}.${hit.para}`);
        return true;
      },
    );
    // Three in the text, three in the footnote, one in each endnote, four in the comments.
    expect(search.find("cat", any)).toEqual({ count: 13, activeIndex: 0 });
    const kinds: string[] = [];
    for (let i = 0; i < 13; i++) {
      const active = search.noteMarks()?.active;
      kinds.push(active ? `${active.kind} ${active.number}` : "text");
      search.next();
    }
    expect(kinds).toEqual([
      "text",
      "text",
      "footnote 1",
      "footnote 1",
      "footnote 1",
      "text",
      "endnote 1",
      "endnote 2",
      "endnote 3",
      "comment 1",
      "comment 1",
      "comment 2",
      "comment 3",
    ]);
    expect(revealed).toEqual([
      "endnote 1.0",
      "endnote 2.0",
      "endnote 3.0",
      "comment 1.0",
      "comment 1.1",
      "comment 2.0",
      "comment 3.0",
    ]);
    // The pages were scrolled to the text's matches and the footnotes' marks only (the first match
    // twice: once found, once come round to again); a replace leaves the notes as they are.
    expect(scrolled.length).toBe(4 + 3);
    search.seek!(6);
    expect(search.replace!("dog")).toEqual({ count: 13, activeIndex: 7 });
    view.destroy();
  });

  it("marks every match on the notes and comments drawn, the active one apart", () => {
    render(
      <DocxDocumentEnd
        end={documentEnd(withEnd, allNotes)}
        scope="s"
        onEndnoteMark={() => {}}
        onCommentText={() => {}}
      />,
    );
    const out = paintedEndRanges(document.body, "cat", any, {
      kind: "comment",
      number: 1,
      para: 1,
      index: 0,
    });
    expect(texts(out.active)).toEqual(["cat"]);
    expect(out.active[0].startContainer.textContent).toBe("Yes, cats.");
    expect(texts(out.others)).toEqual(["cat", "cat", "cat", "Cat", "cat", "cat"]);
    cleanup();
  });

  it("lead from an endnote back to its mark and from a comment to its text", () => {
    const onEndnoteMark = vi.fn();
    const onCommentText = vi.fn();
    render(
      <DocxDocumentEnd
        end={documentEnd(withEnd, allNotes)}
        scope="s"
        onEndnoteMark={onEndnoteMark}
        onCommentText={onCommentText}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Endnote ii: back to its mark" }));
    expect(onEndnoteMark.mock.calls[0][0].id).toBe("2");
    fireEvent.click(screen.getByRole("button", { name: "On “dogs”" }));
    expect(onCommentText.mock.calls[0][0].id).toBe("1");
    // Neither the unmarked endnote nor the comment on no text leads anywhere.
    expect(screen.queryByRole("button", { name: /Endnote 3/ })).toBeNull();
    expect(screen.getByText("On no particular text").tagName).toBe("P");
    cleanup();
  });

  it("find an endnote's mark at a position and where it ends now", () => {
    // "Of cats" then the mark "i" at 8.
    expect(endnoteAt(withEnd, 8)).toBe("5");
    expect(endnoteAt(withEnd, 3)).toBeNull();
    expect(endnoteMarkEnd(withEnd, "5")).toBe(9);
    expect(endnoteMarkEnd(withEnd, "9")).toBe(-1);
  });
});
