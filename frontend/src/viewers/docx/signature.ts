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

/**
 * The signature of `xml` between `from` and `to`. A drawing counts as a picture only where it holds
 * one; other drawings (text boxes, shapes, charts) count as nothing. A field whose shown result is
 * blank counts as nothing too: the editor writes a blank into a result the file left empty (a table
 * of contents not yet brought up to date).
 */
export function signature(xml: string, from: number, to: number): string {
  let out = "";
  let hidden = 0;
  let textDepth = 0;
  let textStart = 0;
  let drawingStart = -1;
  // For each field open here: where its shown result starts in `out`, or -1 before its separator.
  const fields: number[] = [];
  const tag =
    /<(\/?)([A-Za-z_][\w.:-]*)((?:[^>"']|"[^"]*"|'[^']*')*?)(\/?)>|<!--[\s\S]*?-->|<!\[CDATA\[([\s\S]*?)\]\]>|<\?[\s\S]*?\?>/g;
  tag.lastIndex = from;
  for (let m = tag.exec(xml); m && m.index < to; m = tag.exec(xml)) {
    const name = m[2];
    if (!name) {
      if (m[5] !== undefined && textDepth && !hidden) out += m[5];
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
        out += decodeEntities(xml.slice(textStart, m.index));
      } else if (!empty) {
        textDepth = 1;
        textStart = m.index + m[0].length;
      }
      continue;
    }
    if (name === "w:fldChar" && !closing) {
      const kind = /\sw:fldCharType\s*=\s*["']([^"']*)["']/.exec(m[3])?.[1];
      if (kind === "begin") fields.push(-1);
      else if (kind === "separate" && fields.length) fields[fields.length - 1] = out.length;
      else if (kind === "end" && fields.length) {
        const result = fields.pop()!;
        if (result >= 0 && /^\s*$/.test(out.slice(result))) out = out.slice(0, result);
      }
      continue;
    }
    if (name === "w:drawing") {
      if (!closing) drawingStart = m.index;
      else if (drawingStart >= 0) {
        if (/<pic:pic[\s>]/.test(xml.slice(drawingStart, m.index))) out += "\u25ca";
        drawingStart = -1;
      }
      continue;
    }
    if (!closing && TOKENS[name]) {
      // A break of a page or column is still a break; a tab inside a tab-stop list is no character,
      // but those lists live in paragraph properties, which are hidden.
      out += TOKENS[name];
    }
  }
  return out;
}

export const spanSignature = (xml: string, span: Span) => signature(xml, span.start, span.end);
