// What a file must be before the Word pane hands it to the editor: a zip package whose relationships
// lead to a WordprocessingML main document, whose parts, as the zip's central directory declares
// them, inflate to no more than the caps. The directory is read straight from the bytes, so a file
// that would inflate to gigabytes is refused before anything is inflated; and each part is then
// inflated once, piece by piece, and stopped as soon as it makes more than the directory says, so a
// directory that understates its sizes is refused as quickly. A document with more
// paragraphs than the editor can lay out while staying responsive is shown as its text, read-only.

import JSZip from "jszip";
import { mainDocumentPart } from "./spliceSave";
import { signature } from "./signature";
import { findElement } from "./xmlSpans";

const MiB = 1024 * 1024;
/** The most the package's parts may inflate to, together. */
export const MAX_PACKAGE_BYTES = 256 * MiB;
/** The most paragraphs the editor is given; a longer document is shown as text. */
export const MAX_EDITABLE_PARAGRAPHS = 25_000;

export type ZipEntry = {
  name: string;
  compressed: number;
  size: number;
  /** 0 stored, 8 deflated. */
  method: number;
  /** Where the entry's local header starts. */
  local: number;
};

export type PackageCheck =
  | { kind: "refused"; message: string }
  | { kind: "text"; paragraphs: number; text: string }
  /** `forEditor`: the package as the editor is to read it, where it differs from the file. */
  | { kind: "editable"; paragraphs: number; forEditor?: ArrayBuffer };

const EOCD = 0x06054b50;
const EOCD64_LOCATOR = 0x07064b50;
const EOCD64 = 0x06064b50;
const CENTRAL = 0x02014b50;

/** The entries of a zip's central directory, or null when the bytes hold no readable directory. */
export function centralDirectory(bytes: ArrayBuffer): ZipEntry[] | null {
  const view = new DataView(bytes);
  const n = bytes.byteLength;
  if (n < 22) return null;
  let eocd = -1;
  for (let i = n - 22; i >= Math.max(0, n - 22 - 0xffff); i--)
    if (view.getUint32(i, true) === EOCD) {
      eocd = i;
      break;
    }
  if (eocd < 0) return null;
  let count = view.getUint16(eocd + 10, true);
  let offset = view.getUint32(eocd + 16, true);
  if (eocd >= 20 && view.getUint32(eocd - 20, true) === EOCD64_LOCATOR) {
    const at = Number(view.getBigUint64(eocd - 12, true));
    if (at + 56 > n || view.getUint32(at, true) !== EOCD64) return null;
    count = Number(view.getBigUint64(at + 32, true));
    offset = Number(view.getBigUint64(at + 48, true));
  }
  const names = new TextDecoder();
  const out: ZipEntry[] = [];
  let p = offset;
  for (let k = 0; k < count; k++) {
    if (p + 46 > n || view.getUint32(p, true) !== CENTRAL) return null;
    const method = view.getUint16(p + 10, true);
    let compressed = view.getUint32(p + 20, true);
    let size = view.getUint32(p + 24, true);
    let local = view.getUint32(p + 42, true);
    const nameLength = view.getUint16(p + 28, true);
    const extraLength = view.getUint16(p + 30, true);
    const commentLength = view.getUint16(p + 32, true);
    if (p + 46 + nameLength + extraLength > n) return null;
    const name = names.decode(new Uint8Array(bytes, p + 46, nameLength));
    // Sizes that do not fit 32 bits are in the zip64 extra field, uncompressed size first.
    if (size === 0xffffffff || compressed === 0xffffffff || local === 0xffffffff) {
      for (let e = p + 46 + nameLength; e + 4 <= p + 46 + nameLength + extraLength;) {
        const id = view.getUint16(e, true);
        const len = view.getUint16(e + 2, true);
        if (id === 1) {
          let f = e + 4;
          if (size === 0xffffffff && f + 8 <= e + 4 + len) {
            size = Number(view.getBigUint64(f, true));
            f += 8;
          }
          if (compressed === 0xffffffff && f + 8 <= e + 4 + len) {
            compressed = Number(view.getBigUint64(f, true));
            f += 8;
          }
          if (local === 0xffffffff && f + 8 <= e + 4 + len) local = Number(view.getBigUint64(f, true));
          break;
        }
        e += 4 + len;
      }
    }
    out.push({ name, compressed, size, method, local });
    p += 46 + nameLength + extraLength + commentLength;
  }
  return out;
}

const formatMiB = (bytes: number) => `${Math.ceil(bytes / MiB)} MiB`;

/** Input handed to the inflater at a time: at most about a thousand times as much comes out of it. */
const SLICE = 16 * 1024;

/**
 * Whether an entry's data inflates to exactly the size the directory gives it, found out without
 * ever holding more than a slice's output: inflating stops at the first byte past that size.
 */
async function inflatesAsDeclared(bytes: ArrayBuffer, entry: ZipEntry): Promise<boolean> {
  const view = new DataView(bytes);
  if (entry.local + 30 > bytes.byteLength || view.getUint32(entry.local, true) !== 0x04034b50) return false;
  const start =
    entry.local + 30 + view.getUint16(entry.local + 26, true) + view.getUint16(entry.local + 28, true);
  if (start + entry.compressed > bytes.byteLength) return false;
  const data = new Uint8Array(bytes, start, entry.compressed);
  if (entry.method === 0) return entry.compressed === entry.size;
  if (entry.method !== 8) return false;
  let at = 0;
  const source = new ReadableStream<BufferSource>({
    pull(controller) {
      if (at >= data.length) controller.close();
      else controller.enqueue(data.slice(at, (at += SLICE)));
    },
  });
  const reader = source.pipeThrough(new DecompressionStream("deflate-raw")).getReader();
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return total === entry.size;
      total += value.length;
      if (total > entry.size) {
        void reader.cancel().catch(() => {});
        return false;
      }
    }
  } catch {
    return false;
  }
}

const WORD_MAIN =
  /^application\/vnd\.(openxmlformats-officedocument\.wordprocessingml\.(document|template)\.main\+xml|ms-word\.(document|template)\.macroEnabled(\.main)?\+xml)$/;

/** The content type the package declares for a part, or null. */
function contentTypeOf(types: string, part: string): string | null {
  const escaped = part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const override = new RegExp(`<Override\\b[^>]*PartName="/${escaped}"[^>]*>`, "i").exec(types);
  if (override) return /ContentType="([^"]*)"/.exec(override[0])?.[1] ?? null;
  const ext = part.slice(part.lastIndexOf(".") + 1);
  const def = new RegExp(`<Default\\b[^>]*Extension="${ext}"[^>]*>`, "i").exec(types);
  return def ? (/ContentType="([^"]*)"/.exec(def[0])?.[1] ?? null) : null;
}

/** The text of a document part, a paragraph a line. */
export function documentText(xml: string): string {
  const body = findElement(xml, "w:body");
  const sig = body ? signature(xml, body.open, body.close) : "";
  return sig
    .replace(/[\u229e\u229f\u2020\u2021\u25ca]/g, "")
    .replace(/\u22a1/g, "\t")
    .split("\u00b6")
    .map((line) => line.replace(/^\t/, ""))
    .join("\n")
    .replace(/^\n/, "");
}

/** Whether and how the pane may show the package in `bytes`. */
export async function checkPackage(
  bytes: ArrayBuffer,
  caps = { bytes: MAX_PACKAGE_BYTES, paragraphs: MAX_EDITABLE_PARAGRAPHS },
): Promise<PackageCheck> {
  const entries = centralDirectory(bytes);
  if (!entries)
    return { kind: "refused", message: "this file is not a Word document (it is not a zip package)" };
  const total = entries.reduce((sum, e) => sum + e.size, 0);
  if (total > caps.bytes)
    return {
      kind: "refused",
      message: `this document is too large to open: its parts take ${formatMiB(total)} unpacked (at most ${formatMiB(caps.bytes)})`,
    };
  for (const entry of entries)
    if (!(await inflatesAsDeclared(bytes, entry)))
      return {
        kind: "refused",
        message: `this file is not a Word document (its part ${entry.name} is damaged or larger than its package says)`,
      };
  let zip: JSZip;
  try {
    zip = await JSZip.loadAsync(bytes);
  } catch (err) {
    return {
      kind: "refused",
      message: `this file is not a Word document (${err instanceof Error ? err.message : String(err)})`,
    };
  }
  const mimetype = await zip.file("mimetype")?.async("string");
  if (mimetype?.startsWith("application/vnd.oasis.opendocument"))
    return { kind: "refused", message: "this is an OpenDocument file, not a Word document" };
  const main = await mainDocumentPart(zip);
  const types = (await zip.file("[Content_Types].xml")?.async("string")) ?? "";
  const type = main ? contentTypeOf(types, main) : null;
  if (!main || !type || !WORD_MAIN.test(type))
    return {
      kind: "refused",
      message: "this package is not a Word document (it has no WordprocessingML main document)",
    };
  const xml = await zip.file(main)!.async("string");
  let paragraphs = 0;
  for (let i = xml.indexOf("<w:p"); i >= 0; i = xml.indexOf("<w:p", i + 4)) {
    const next = xml[i + 4];
    if (next === ">" || next === " " || next === "/") paragraphs++;
  }
  if (paragraphs > caps.paragraphs) return { kind: "text", paragraphs, text: documentText(xml) };
  const forEditor = withParagraphIds(withoutNestedLinks(measuresInTwips(xml)));
  if (forEditor === xml) return { kind: "editable", paragraphs };
  zip.file(main, forEditor);
  return { kind: "editable", paragraphs, forEditor: await zip.generateAsync({ type: "arraybuffer" }) };
}

/** Attributes measured in twentieths of a point, by element. */
const TWIPS_ATTRS: Record<string, string[]> = {
  "w:pgSz": ["w:w", "w:h"],
  "w:pgMar": ["w:top", "w:right", "w:bottom", "w:left", "w:header", "w:footer", "w:gutter"],
  "w:cols": ["w:space"],
  "w:col": ["w:w", "w:space"],
  "w:ind": ["w:left", "w:right", "w:start", "w:end", "w:hanging", "w:firstLine"],
  "w:spacing": ["w:before", "w:after"],
  "w:gridCol": ["w:w"],
};

const POINTS_PER: Record<string, number> = { pt: 1, in: 72, mm: 72 / 25.4, cm: 72 / 2.54, pc: 12, pi: 12 };

/**
 * The document's lengths written as a number and a unit ("595.3pt", "2cm"), as Strict documents
 * write them, turned into the plain twentieths of a point the editor reads. The editor would take
 * "595.3pt" for 595 twentieths and draw an A4 page 40 pixels wide.
 */
export function measuresInTwips(xml: string): string {
  if (!/="-?\d+(?:\.\d+)?(?:pt|in|mm|cm|pc|pi)"/.test(xml)) return xml;
  return xml.replace(
    /<(w:pgSz|w:pgMar|w:cols|w:col|w:ind|w:spacing|w:gridCol)\b[^>]*>/g,
    (tag, name: string) =>
      tag.replace(
        /\s(w:\w+)="(-?\d+(?:\.\d+)?)(pt|in|mm|cm|pc|pi)"/g,
        (m, attr: string, value: string, unit: string) =>
          TWIPS_ATTRS[name].includes(attr)
            ? ` ${attr}="${Math.round(parseFloat(value) * POINTS_PER[unit] * 20)}"`
            : m,
      ),
  );
}

/**
 * A link inside a link (as a converter writes a web address that is itself the text of a link) with
 * the inner link's tags taken away and its text kept in the outer one. The editor drops the text of a
 * link inside a link, and could then write back nothing of the document.
 */
export function withoutNestedLinks(xml: string): string {
  if (!/<w:hyperlink\b(?:(?!<\/w:hyperlink>)[\s\S])*?<w:hyperlink\b/.test(xml)) return xml;
  let depth = 0;
  return xml.replace(
    /<w:hyperlink\b(?:[^>"']|"[^"]*"|'[^']*')*?(\/?)>|<\/w:hyperlink>/g,
    (tag, empty: string | undefined) => {
      if (tag.startsWith("</")) return --depth > 0 ? "" : tag;
      if (empty) return depth > 0 ? "" : tag;
      return depth++ > 0 ? "" : tag;
    },
  );
}

const W14 = "http://schemas.microsoft.com/office/word/2010/wordml";

/**
 * Every paragraph given an id of its own where the file has none (converters and older programs
 * write none). The editor gives each paragraph without one an id as it loads, one paragraph at a
 * time over the whole document, which takes seconds in a document of some hundred pages; a
 * document whose paragraphs all have ids loads without it. The ids are the editor's own business:
 * a save writes back the file's paragraphs as they were, and an edited paragraph without them.
 */
export function withParagraphIds(xml: string): string {
  const tags = /<w:p(?=[\s>/])(?:[^>"']|"[^"]*"|'[^']*')*>/g;
  const taken = new Set<string>();
  let missing = false;
  for (const [tag] of xml.matchAll(tags)) {
    const id = /\sw14:paraId\s*=\s*["']([^"']*)/.exec(tag);
    if (id) taken.add(id[1].toUpperCase());
    else missing = true;
  }
  if (!missing) return xml;
  let next = 1;
  const fresh = () => {
    let id: string;
    do id = (next++).toString(16).toUpperCase().padStart(8, "0");
    while (taken.has(id));
    return id;
  };
  const out = xml.replace(tags, (tag) =>
    /\sw14:paraId\s*=/.test(tag) ? tag : `<w:p w14:paraId="${fresh()}"${tag.slice(4)}`,
  );
  return out.replace(/<w:document\b(?:[^>"']|"[^"]*"|'[^']*')*>/, (root) =>
    /\sxmlns:w14=/.test(root) ? root : `<w:document xmlns:w14="${W14}"${root.slice("<w:document".length)}`,
  );
}
