// The notes and comments of a Word document, read from the file, and find over them. The editor's
// document holds only the note marks and comment ranges; a footnote's text is drawn at the foot of the
// page that holds its mark, and the pane draws the endnotes and comments itself after the last page
// (see `DocxDocumentEnd`). None of them is edited here, so they are read from the file's own parts,
// numbered as the pages number them, and their matches are counted with the document's and drawn on
// the painted text.

import JSZip from "jszip";
import type { Node as PMNode } from "prosemirror-model";
import { computeMatches, type FindOptions } from "../shared/search";
import { mainDocumentPart, parseRelationships, relKind, relsPathOf, resolveTarget } from "./spliceSave";
import { attribute, childrenOf, decodeEntities, findElement, textOf } from "./xmlSpans";

/** The file's footnotes or endnotes by id: the text of each of their paragraphs. Separators are left out. */
export type NoteTexts = Map<string, string[]>;

/** A comment of the file: who wrote it and when, and the text of its paragraphs. */
export type FileComment = {
  id: string;
  author: string;
  initials: string;
  date: string;
  paragraphs: string[];
};

export type FileNotes = { footnotes: NoteTexts; endnotes: NoteTexts; comments: FileComment[] };

export const NO_NOTES: FileNotes = { footnotes: new Map(), endnotes: new Map(), comments: [] };

const SEPARATORS = new Set(["separator", "continuationSeparator", "continuationNotice"]);

/** The text a paragraph of a note shows: its text, a tab as a tab. */
function paragraphText(xml: string): string {
  let out = "";
  for (const m of xml.matchAll(/<w:t(?:\s[^>]*)?>([^<]*)<\/w:t>|<w:tab\s*\/>/g))
    out += m[1] !== undefined ? decodeEntities(m[1]) : "\t";
  return out;
}

const paragraphsOf = (xml: string, span: ReturnType<typeof childrenOf>[number]) =>
  childrenOf(xml, span)
    .filter((p) => p.name === "w:p")
    .map((p) => paragraphText(textOf(xml, p)));

/** The notes of a footnotes or endnotes part's text. */
export function parseNotes(xml: string, kind: "footnote" | "endnote" = "footnote"): NoteTexts {
  const out: NoteTexts = new Map();
  const root = findElement(xml, `w:${kind}s`);
  if (!root) return out;
  for (const note of childrenOf(xml, root)) {
    if (note.name !== `w:${kind}`) continue;
    const id = attribute(xml, note, "w:id");
    if (id === null || SEPARATORS.has(attribute(xml, note, "w:type") ?? "")) continue;
    out.set(id, paragraphsOf(xml, note));
  }
  return out;
}

/** The comments of a comments part's text, in the file's order. */
export function parseComments(xml: string): FileComment[] {
  const root = findElement(xml, "w:comments");
  if (!root) return [];
  return childrenOf(xml, root)
    .filter((c) => c.name === "w:comment")
    .map((c) => ({
      id: attribute(xml, c, "w:id") ?? "",
      author: attribute(xml, c, "w:author") ?? "",
      initials: attribute(xml, c, "w:initials") ?? "",
      date: attribute(xml, c, "w:date") ?? "",
      paragraphs: paragraphsOf(xml, c),
    }));
}

/** The notes and comments of a package; none of a kind its document has no part for or that cannot be read. */
export async function readNotes(bytes: ArrayBuffer): Promise<FileNotes> {
  try {
    const zip = await JSZip.loadAsync(bytes);
    const main = await mainDocumentPart(zip);
    if (!main) return NO_NOTES;
    const rels = parseRelationships((await zip.file(relsPathOf(main))?.async("string")) ?? "");
    const part = async (kind: string) => {
      const rel = rels.find((r) => !r.external && relKind(r.type) === kind);
      return rel ? ((await zip.file(resolveTarget(main, rel.target))?.async("string")) ?? null) : null;
    };
    const [foot, end, comments] = await Promise.all([part("footnotes"), part("endnotes"), part("comments")]);
    return {
      footnotes: foot ? parseNotes(foot, "footnote") : new Map(),
      endnotes: end ? parseNotes(end, "endnote") : new Map(),
      comments: comments ? parseComments(comments) : [],
    };
  } catch {
    return NO_NOTES;
  }
}

/** An endnote as the end of the document shows it: numbered as its mark is drawn. */
export type EndNote = { id: string; label: string; at: number; paragraphs: string[] };
/** A comment as the end of the document shows it, with the text it is on, where it has some. */
export type EndComment = FileComment & { at: number; quote: string };
export type DocumentEnd = { endnotes: EndNote[]; comments: EndComment[] };

const QUOTE_LENGTH = 80;

/**
 * What the end of the document shows: the endnotes in the order of their marks, each labelled as its
 * mark is drawn (then those no mark refers to, numbered on), and the comments in the order of the
 * text they are on (then those on no text). `at` is the position of a note's mark or a comment's
 * text, -1 for none.
 */
export function documentEnd(doc: PMNode, notes: FileNotes): DocumentEnd {
  const marks = new Map<string, { at: number; label: string }>();
  const ranges = new Map<string, { at: number; quote: string }>();
  if (notes.endnotes.size || notes.comments.length)
    doc.descendants((node, pos) => {
      if (!node.isText) return true;
      for (const m of node.marks) {
        if (m.type.name === "footnoteRef" && m.attrs.noteType === "endnote") {
          const id = String(m.attrs.id);
          if (!marks.has(id)) marks.set(id, { at: pos, label: (node.text ?? "").trim() });
        } else if (m.type.name === "comment") {
          const id = String(m.attrs.commentId);
          const seen = ranges.get(id);
          if (!seen) ranges.set(id, { at: pos, quote: node.text ?? "" });
          else if (seen.quote.length < QUOTE_LENGTH) seen.quote += node.text ?? "";
        }
      }
      return false;
    });
  const endnotes: EndNote[] = [];
  for (const [id, { at, label }] of marks) {
    const paragraphs = notes.endnotes.get(id);
    if (paragraphs) endnotes.push({ id, label: label || String(endnotes.length + 1), at, paragraphs });
  }
  for (const [id, paragraphs] of notes.endnotes)
    if (!marks.has(id)) endnotes.push({ id, label: String(endnotes.length + 1), at: -1, paragraphs });
  const comments = notes.comments.map((c) => {
    const range = ranges.get(c.id);
    const quote = range ? range.quote.slice(0, QUOTE_LENGTH) : "";
    return { ...c, at: range ? range.at : -1, quote };
  });
  const placed = comments.filter((c) => c.at >= 0).sort((a, b) => a.at - b.at);
  return { endnotes, comments: [...placed, ...comments.filter((c) => c.at < 0)] };
}

export type NoteKind = "footnote" | "endnote" | "comment";

/**
 * A match in a note or a comment: which of them (numbered among their kind as they are shown, from
 * 1), its paragraph and the k-th match there; `at` is the position of its mark in the document (a
 * footnote's is where the page that draws it is brought into view), `place` its order among all the
 * matches of the document.
 */
export type NoteHit = {
  kind: NoteKind;
  number: number;
  para: number;
  index: number;
  at: number;
  place: number;
};

/**
 * The matches of the query in the footnotes whose marks the document holds, each placed at its note's
 * mark, then in the endnotes and the comments that the end of the document shows, in the order the
 * pages show them.
 */
export function findInNotes(
  doc: PMNode,
  notes: FileNotes,
  query: string,
  options: FindOptions,
  end?: DocumentEnd,
): NoteHit[] {
  const { footnotes } = notes;
  if (!query || !(footnotes.size || notes.endnotes.size || notes.comments.length)) return [];
  const marks: { id: string; at: number }[] = [];
  const seen = new Set<string>();
  if (footnotes.size)
    doc.descendants((node, pos) => {
      if (!node.isText) return true;
      for (const m of node.marks)
        if (m.type.name === "footnoteRef" && (m.attrs.noteType ?? "footnote") === "footnote") {
          const id = String(m.attrs.id);
          if (!seen.has(id) && footnotes.has(id)) {
            seen.add(id);
            marks.push({ id, at: pos });
          }
        }
      return false;
    });
  const out: NoteHit[] = [];
  const each = (kind: NoteKind, number: number, paragraphs: string[], at: number, place: number) =>
    paragraphs.forEach((text, para) =>
      computeMatches(text, query, options).forEach((_, index) =>
        out.push({ kind, number, para, index, at, place }),
      ),
    );
  marks.forEach(({ id, at }, n) => each("footnote", n + 1, footnotes.get(id)!, at, at + 0.5));
  const { endnotes, comments } = end ?? documentEnd(doc, notes);
  // After the last page: every position in the document comes before them.
  const after = doc.content.size + 1;
  endnotes.forEach((e, n) => each("endnote", n + 1, e.paragraphs, e.at, after + n));
  comments.forEach((c, n) => each("comment", n + 1, c.paragraphs, c.at, after + endnotes.length + n));
  return out;
}

/** What a match in the notes is marked by: which note or comment, its paragraph, the k-th match. */
export type NoteMark = Pick<NoteHit, "kind" | "number" | "para" | "index">;

/**
 * DOM ranges over the painted note text of every match of the query, the one `active` names apart.
 * A note is drawn as its number followed by its paragraphs' runs.
 */
export function paintedNoteRanges(
  root: ParentNode,
  query: string,
  options: FindOptions,
  active: NoteMark | null,
  doc: Document = document,
): { others: Range[]; active: Range[] } {
  const out = { others: [] as Range[], active: [] as Range[] };
  if (!query) return out;
  if (active?.kind !== "footnote") active = null;
  for (const note of root.querySelectorAll<HTMLElement>(".layout-page .layout-footnote-content")) {
    const label = note.querySelector(".layout-run-text:not([data-pm-start])")?.textContent?.trim();
    const number = Number(label);
    note.querySelectorAll<HTMLElement>(".layout-paragraph").forEach((para, p) => {
      const runs: { text: Text; from: number }[] = [];
      let text = "";
      for (const run of para.querySelectorAll<HTMLElement>(".layout-run-text[data-pm-start]")) {
        const node = run.firstChild;
        if (!node || node.nodeType !== Node.TEXT_NODE || run.childNodes.length !== 1) continue;
        runs.push({ text: node as Text, from: text.length });
        text += (node as Text).data;
      }
      computeMatches(text, query, options).forEach((m, index) => {
        const isActive = !!active && active.number === number && active.para === p && active.index === index;
        for (const r of runs) {
          const start = Math.max(m.start, r.from);
          const end = Math.min(m.end, r.from + r.text.length);
          if (end <= start) continue;
          const range = doc.createRange();
          range.setStart(r.text, start - r.from);
          range.setEnd(r.text, end - r.from);
          (isActive ? out.active : out.others).push(range);
        }
      });
    });
  }
  return out;
}

/** Where the end of the document draws a paragraph of a note or comment: its one text. */
export const END_PARAGRAPH = "[data-ql-end-kind][data-ql-end-number][data-ql-end-para]";

/**
 * DOM ranges over the endnotes and comments drawn at the end of the document of every match of the
 * query, the one `active` names apart. Each paragraph is drawn as one text, the note's own.
 */
export function paintedEndRanges(
  root: ParentNode,
  query: string,
  options: FindOptions,
  active: NoteMark | null,
  doc: Document = document,
): { others: Range[]; active: Range[] } {
  const out = { others: [] as Range[], active: [] as Range[] };
  if (!query) return out;
  for (const para of root.querySelectorAll<HTMLElement>(END_PARAGRAPH)) {
    const text = para.firstChild;
    if (!text || text.nodeType !== Node.TEXT_NODE || para.childNodes.length !== 1) continue;
    const { qlEndKind: kind, qlEndNumber, qlEndPara } = para.dataset;
    const number = Number(qlEndNumber);
    const p = Number(qlEndPara);
    computeMatches((text as Text).data, query, options).forEach((m, index) => {
      const range = doc.createRange();
      range.setStart(text, m.start);
      range.setEnd(text, m.end);
      const isActive =
        !!active &&
        active.kind === kind &&
        active.number === number &&
        active.para === p &&
        active.index === index;
      (isActive ? out.active : out.others).push(range);
    });
  }
  return out;
}

const isEndnoteMark = (m: { type: { name: string }; attrs: Record<string, unknown> }) =>
  m.type.name === "footnoteRef" && m.attrs.noteType === "endnote";

/** Just past the mark of endnote `id` in the document as it is now; -1 when it has none. */
export function endnoteMarkEnd(doc: PMNode, id: string): number {
  let at = -1;
  doc.descendants((node, pos) => {
    if (at >= 0) return false;
    if (node.isText && node.marks.some((m) => isEndnoteMark(m) && String(m.attrs.id) === id))
      at = pos + node.nodeSize;
    return at < 0 && !node.isText;
  });
  return at;
}

/** The endnote whose mark is drawn at a document position, or null. */
export function endnoteAt(doc: PMNode, pos: number): string | null {
  if (pos < 0 || pos >= doc.content.size) return null;
  const mark = doc.nodeAt(pos)?.marks.find(isEndnoteMark);
  return mark ? String(mark.attrs.id) : null;
}
