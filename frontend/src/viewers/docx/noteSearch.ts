// Find over the footnotes of a Word document. The editor's document holds only the note marks; each
// note's text is drawn at the foot of the page that holds its mark, from the file's notes part, which
// the pane does not edit. So the notes are read from the file, numbered as the pages number them (by
// the order of their marks), and their matches are drawn onto the painted note text.

import JSZip from "jszip";
import type { Node as PMNode } from "prosemirror-model";
import { computeMatches, type FindOptions } from "../shared/search";
import { mainDocumentPart, parseRelationships, relKind, relsPathOf, resolveTarget } from "./spliceSave";
import { attribute, childrenOf, decodeEntities, findElement, textOf } from "./xmlSpans";

/** The file's footnotes by id: the text of each of their paragraphs. Separators are left out. */
export type NoteTexts = Map<string, string[]>;

const SEPARATORS = new Set(["separator", "continuationSeparator", "continuationNotice"]);

/** The text a paragraph of a note shows: its text, a tab as a tab. */
function paragraphText(xml: string): string {
  let out = "";
  for (const m of xml.matchAll(/<w:t(?:\s[^>]*)?>([^<]*)<\/w:t>|<w:tab\s*\/>/g))
    out += m[1] !== undefined ? decodeEntities(m[1]) : "\t";
  return out;
}

/** The footnotes of the notes part's text. */
export function parseFootnotes(xml: string): NoteTexts {
  const out: NoteTexts = new Map();
  const root = findElement(xml, "w:footnotes");
  if (!root) return out;
  for (const note of childrenOf(xml, root)) {
    if (note.name !== "w:footnote") continue;
    const id = attribute(xml, note, "w:id");
    if (id === null || SEPARATORS.has(attribute(xml, note, "w:type") ?? "")) continue;
    out.set(
      id,
      childrenOf(xml, note)
        .filter((p) => p.name === "w:p")
        .map((p) => paragraphText(textOf(xml, p))),
    );
  }
  return out;
}

/** The footnotes of a package, or none when it has no notes part or it cannot be read. */
export async function readFootnotes(bytes: ArrayBuffer): Promise<NoteTexts> {
  try {
    const zip = await JSZip.loadAsync(bytes);
    const main = await mainDocumentPart(zip);
    if (!main) return new Map();
    const rels = parseRelationships((await zip.file(relsPathOf(main))?.async("string")) ?? "");
    const rel = rels.find((r) => !r.external && relKind(r.type) === "footnotes");
    const xml = rel ? await zip.file(resolveTarget(main, rel.target))?.async("string") : undefined;
    return xml ? parseFootnotes(xml) : new Map();
  } catch {
    return new Map();
  }
}

/** A match in a note: the note's number as drawn, its paragraph, the k-th match there. */
export type NoteHit = { number: number; para: number; index: number; at: number };

/**
 * The matches of the query in the notes whose marks the document holds, each placed at its note's
 * mark (`at`), in the order the pages show them.
 */
export function findInNotes(doc: PMNode, notes: NoteTexts, query: string, options: FindOptions): NoteHit[] {
  if (!query || !notes.size) return [];
  const marks: { id: string; at: number }[] = [];
  const seen = new Set<string>();
  doc.descendants((node, pos) => {
    if (!node.isText) return true;
    for (const m of node.marks)
      if (m.type.name === "footnoteRef" && (m.attrs.noteType ?? "footnote") === "footnote") {
        const id = String(m.attrs.id);
        if (!seen.has(id) && notes.has(id)) {
          seen.add(id);
          marks.push({ id, at: pos });
        }
      }
    return false;
  });
  const out: NoteHit[] = [];
  marks.forEach(({ id, at }, n) => {
    notes.get(id)!.forEach((text, para) => {
      computeMatches(text, query, options).forEach((_, index) =>
        out.push({ number: n + 1, para, index, at }),
      );
    });
  });
  return out;
}

/**
 * DOM ranges over the painted note text of every match of the query, the one `active` names apart.
 * A note is drawn as its number followed by its paragraphs' runs.
 */
export function paintedNoteRanges(
  root: ParentNode,
  query: string,
  options: FindOptions,
  active: Omit<NoteHit, "at"> | null,
  doc: Document = document,
): { others: Range[]; active: Range[] } {
  const out = { others: [] as Range[], active: [] as Range[] };
  if (!query) return out;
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
