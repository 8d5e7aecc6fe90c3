// What an element of a Word part says, as the editor sees it: its text, its tabs and breaks, its
// pictures and note marks, and the paragraphs, tables, rows and cells it is made of. Two elements
// with the same signature hold the same content whatever formatting, markers and attributes each
// carries; a save uses it to pair the elements of the file with those the editor writes for them.
//
// Text boxes and shapes are left out: the editor shows them but does not write them back, and the
// file's own copy is kept.

import type { Span } from "./xmlSpans";
import { decodeEntities } from "./xmlSpans";

/** Elements whose insides never show as text: properties, field codes, text-box and shape bodies. */
const HIDDEN = new Set([
  "w:pPr",
  "w:rPr",
  "w:sectPr",
  "w:tblPr",
  "w:tblPrEx",
  "w:trPr",
  "w:tcPr",
  "w:tblGrid",
  "w:sdtPr",
  "w:sdtEndPr",
  "w:instrText",
  "w:delInstrText",
  "w:txbxContent",
  "mc:Fallback",
  "w:pict",
  "w:object",
  "v:textbox",
  "wps:txbx",
  "w:fldData",
]);

const TOKENS: Record<string, string> = {
  "w:p": "\u00b6",
  "w:tbl": "\u229e",
  "w:tr": "\u229f",
  "w:tc": "\u22a1",
  "w:tab": "\t",
  "w:ptab": "\t",
  "w:br": "\n",
  "w:cr": "\n",
  "w:footnoteReference": "\u2020",
  "w:endnoteReference": "\u2021",
  "w:noBreakHyphen": "-",
};

const TEXT = new Set(["w:t", "w:delText"]);

const TAG =
  /<(\/?)([A-Za-z_][\w.:-]*)((?:[^>"']|"[^"]*"|'[^']*')*?)(\/?)>|<!--[\s\S]*?-->|<!\[CDATA\[([\s\S]*?)\]\]>|<\?[\s\S]*?\?>/g;

const FLD_CHAR = /<w:fldChar\b(?:[^>"']|"[^"]*"|'[^']*')*?\sw:fldCharType\s*=\s*["']([^"']*)["']/g;

/**
 * The stretches of `xml` in [from, to) that are the shown results of fields that begin and end
 * there: from just past the separator to the end mark, outermost fields only.
 */
function fieldResults(xml: string, from: number, to: number): [number, number][] {
  const out: [number, number][] = [];
  const open: number[] = [];
  FLD_CHAR.lastIndex = from;
  for (let m = FLD_CHAR.exec(xml); m && m.index < to; m = FLD_CHAR.exec(xml)) {
    if (m[1] === "begin") open.push(-1);
    else if (m[1] === "separate" && open.length) open[open.length - 1] = m.index;
    else if (m[1] === "end" && open.length) {
      const result = open.pop()!;
      if (!open.length && result >= 0) out.push([result, m.index]);
    }
  }
  return out;
}

/**
 * The signature of `xml` between `from` and `to`. A drawing counts as a picture only where it holds
 * one; other drawings (text boxes, shapes, charts) count as nothing. The shown result of a field
 * that begins and ends there counts as nothing too: the editor holds such a field as one piece that
 * cannot be typed into, and writes its own result for it (a page number, a blank where the file
 * left a table of contents not yet brought up to date).
 */
export function signature(xml: string, from: number, to: number): string {
  return signatureSkipping(xml, from, to, fieldResults(xml, from, to));
}

/**
 * The signatures of sibling elements, with the results of fields that begin in one of them and end
 * in another left out as `signature` leaves out those inside one element. For the runs of one
 * paragraph, whose fields the editor holds whole; never for paragraphs, whose fields (a table of
 * contents) hold text that is edited.
 */
export function inlineSignatures(xml: string, spans: readonly Span[]): string[] {
  if (!spans.length) return [];
  const results = fieldResults(xml, spans[0].start, spans[spans.length - 1].end);
  return spans.map((s) => signatureSkipping(xml, s.start, s.end, results));
}

function signatureSkipping(xml: string, from: number, to: number, results: [number, number][]): string {
  let out = "";
  let hidden = 0;
  let textDepth = 0;
  let textStart = 0;
  let drawingStart = -1;
  let r = 0;
  const inResult = (at: number) => {
    while (r < results.length && results[r][1] <= at) r++;
    return r < results.length && results[r][0] < at;
  };
  const tag = new RegExp(TAG.source, "g");
  tag.lastIndex = from;
  for (let m = tag.exec(xml); m && m.index < to; m = tag.exec(xml)) {
    const name = m[2];
    if (!name) {
      if (m[5] !== undefined && textDepth && !hidden && !inResult(m.index)) out += m[5];
      continue;
    }
    const closing = m[1] === "/";
    const empty = m[4] === "/";
    if (HIDDEN.has(name)) {
      if (closing) hidden--;
      else if (!empty) hidden++;
      continue;
    }
    if (hidden) continue;
    if (TEXT.has(name)) {
      if (closing) {
        textDepth = 0;
        if (!inResult(m.index)) out += decodeEntities(xml.slice(textStart, m.index));
      } else if (!empty) {
        textDepth = 1;
        textStart = m.index + m[0].length;
      }
      continue;
    }
    if (name === "w:drawing") {
      if (!closing) drawingStart = m.index;
      else if (drawingStart >= 0) {
        if (!inResult(m.index) && holdsPicture(xml.slice(drawingStart, m.index))) out += "\u25ca";
        drawingStart = -1;
      }
      continue;
    }
    // The editor drops a column break (it lays out one column); a page break it keeps.
    if (name === "w:br" && /\sw:type\s*=\s*["']column["']/.test(m[3])) continue;
    if (!closing && TOKENS[name] && !inResult(m.index)) {
      // A break of a page is still a break; a tab inside a tab-stop list is no character, but those
      // lists live in paragraph properties, which are hidden.
      out += TOKENS[name];
    }
  }
  return out;
}

/**
 * Whether a drawing is a picture of its own: a picture inside a text box or shape drawn by it is part
 * of the box, which the editor does not write back.
 */
function holdsPicture(drawing: string): boolean {
  return /<pic:pic[\s>]/.test(drawing.replace(/<w:txbxContent[\s>][\s\S]*<\/w:txbxContent>/, ""));
}

export const spanSignature = (xml: string, span: Span) => signature(xml, span.start, span.end);
