// A save of a Word document writes back what the user changed and nothing else. The editor's own
// save writes every part again from its model; here its package is read only to learn what changed:
// its package for the document as loaded (the baseline, taken once when the document opens) is
// compared with its package now, and only the difference is carried into the file's own package.
// Every part the edit did not reach keeps its bytes; in the parts it reached, every element it did
// not reach keeps its text (see `partMerge`).

import JSZip from "jszip";
import { MergeError, PartMerge, mergePart } from "./partMerge";
import { signature } from "./signature";
import { childrenOf, findElement, type Span } from "./xmlSpans";

const REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const PURL_REL = "http://purl.oclc.org/ooxml/officeDocument/relationships";
/** The root element of each kind of part whose edits are merged. */
const MERGED_ROOTS: Record<string, string> = {
  officeDocument: "w:body",
  header: "w:hdr",
  footer: "w:ftr",
  footnotes: "w:footnotes",
  endnotes: "w:endnotes",
};

export type Relationship = { id: string; type: string; target: string; external: boolean; xml: string };

const REL_RE = /<Relationship\b(?:[^>"']|"[^"]*"|'[^']*')*?\/?>/g;

function attr(xml: string, name: string): string {
  const m = new RegExp(`\\s${name}\\s*=\\s*("([^"]*)"|'([^']*)')`).exec(xml);
  return m ? (m[2] ?? m[3]).replace(/&amp;/g, "&") : "";
}

export function parseRelationships(xml: string): Relationship[] {
  return [...xml.matchAll(REL_RE)].map((m) => ({
    id: attr(m[0], "Id"),
    type: attr(m[0], "Type"),
    target: attr(m[0], "Target"),
    external: attr(m[0], "TargetMode") === "External",
    xml: m[0],
  }));
}

/** The short kind of a relationship type ("header", "officeDocument"), in either namespace. */
export function relKind(type: string): string {
  for (const base of [REL, PURL_REL]) if (type.startsWith(`${base}/`)) return type.slice(base.length + 1);
  return type;
}

/** "word/_rels/document.xml.rels" for "word/document.xml". */
export function relsPathOf(part: string): string {
  const at = part.lastIndexOf("/");
  return `${part.slice(0, at + 1)}_rels/${part.slice(at + 1)}.rels`;
}

/** A relationship target as a part name, resolved against the folder of its source part. */
export function resolveTarget(source: string, target: string): string {
  const parts = target.startsWith("/") ? [] : source.split("/").slice(0, -1);
  for (const seg of target.replace(/^\//, "").split("/")) {
    if (seg === "..") parts.pop();
    else if (seg !== "." && seg !== "") parts.push(seg);
  }
  return parts.join("/");
}

/** The package's main document part, reached from the package relationships; null when none. */
export async function mainDocumentPart(zip: JSZip): Promise<string | null> {
  const rels = await zip.file("_rels/.rels")?.async("string");
  if (rels === undefined) return null;
  const main = parseRelationships(rels).find((r) => !r.external && relKind(r.type) === "officeDocument");
  if (!main) return null;
  const name = resolveTarget("", main.target);
  return zip.file(name) ? name : null;
}

type Parts = { zip: JSZip; text: Map<string, string> };

async function open(bytes: ArrayBuffer): Promise<Parts> {
  return { zip: await JSZip.loadAsync(bytes), text: new Map() };
}

async function textOf(p: Parts, name: string): Promise<string | null> {
  if (p.text.has(name)) return p.text.get(name)!;
  const f = p.zip.file(name);
  if (!f) return null;
  const t = await f.async("string");
  p.text.set(name, t);
  return t;
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/**
 * The text of the parts' content that the editor shows: what the check after a merge compares. Runs
 * of empty paragraphs count as one: the file keeps paragraphs the editor does not have (one that
 * holds only floating objects, which the editor hangs on the paragraph after it), and the editor
 * writes paragraphs of its own around text boxes.
 */
function bodySignature(xml: string, root: string): string {
  const span = findElement(xml, root);
  return span ? signature(xml, span.open, span.close).replace(/\u00b6+/g, "\u00b6") : "";
}

export class SaveRefused extends Error {}

/**
 * The file's package with the edit between `baseline` and `current` (two packages the editor wrote)
 * carried into it. Throws `SaveRefused` when the edit cannot be carried without losing something.
 */
export async function spliceSavedPackage(
  original: ArrayBuffer,
  baseline: ArrayBuffer,
  current: ArrayBuffer,
): Promise<ArrayBuffer> {
  const [o, b, c] = await Promise.all([open(original), open(baseline), open(current)]);
  const main = await mainDocumentPart(o.zip);
  if (!main) throw new SaveRefused("the file has no main document part");
  const mainRels = relsPathOf(main);
  const oRels = parseRelationships((await textOf(o, mainRels)) ?? "");

  // The parts of O whose edits are merged, and their roots.
  const merged = new Map<string, string>([[main, MERGED_ROOTS.officeDocument]]);
  for (const r of oRels) {
    const root = MERGED_ROOTS[relKind(r.type)];
    if (root && !r.external) merged.set(resolveTarget(main, r.target), root);
  }

  const changed = new Map<string, string | Uint8Array>();
  for (const [part, root] of merged) {
    const [O, B, C] = await Promise.all([textOf(o, part), textOf(b, part), textOf(c, part)]);
    if (O === null || B === null || C === null || B === C) continue;
    let text: string;
    try {
      text = mergePart(O, B, C, root).text;
    } catch (err) {
      if (err instanceof MergeError) throw new SaveRefused(`could not keep ${part} (${err.message})`);
      throw err;
    }
    if (bodySignature(text, root) !== bodySignature(C, root))
      throw new SaveRefused(`the save of ${part} would not hold the edited text`);
    changed.set(part, text);
  }
  if (!changed.size) return original;

  await carryRelationships(o, c, changed);
  await carryNumbering(o, b, c, main, changed);

  for (const [name, data] of changed) {
    const old = o.zip.file(name);
    o.zip.file(name, data, { date: old?.date, createFolders: false });
  }
  return o.zip.generateAsync({ type: "arraybuffer", compression: "DEFLATE", mimeType: "application/zip" });
}

/**
 * Relationships the edit made (a new picture or link) that the merged parts refer to, brought over
 * from the editor's package with the parts they point at. A picture whose bytes the file already
 * holds points at the file's copy.
 */
async function carryRelationships(o: Parts, c: Parts, changed: Map<string, string | Uint8Array>) {
  const contentTypes: string[] = [];
  for (const [part, value] of [...changed]) {
    if (typeof value !== "string") continue;
    const relsPath = relsPathOf(part);
    const oRelsText = await textOf(o, relsPath);
    const cRelsText = await textOf(c, relsPath);
    if (cRelsText === null) continue;
    const oRels = parseRelationships(oRelsText ?? "");
    const known = new Map(oRels.map((r) => [r.id, r]));
    const cRels = parseRelationships(cRelsText);
    let relsText =
      oRelsText ??
      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"></Relationships>';
    let text = value;
    let added = false;
    for (const r of cRels) {
      if (!new RegExp(`\\s[\\w]+:[\\w]+="${r.id.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}"`).test(text))
        continue;
      const mine = known.get(r.id);
      if (mine && mine.target === r.target && mine.type === r.type) continue;
      let target = r.target;
      if (!r.external) {
        const name = resolveTarget(part, r.target);
        const bytes = await c.zip.file(name)?.async("uint8array");
        if (!bytes) continue;
        let same: string | null = null;
        for (const f of Object.values(o.zip.files)) {
          if (f.dir || f.name.endsWith(".xml") || f.name.endsWith(".rels")) continue;
          if (sameBytes(await f.async("uint8array"), bytes)) {
            same = f.name;
            break;
          }
        }
        if (same) {
          const existing = oRels.find(
            (x) => !x.external && x.type === r.type && resolveTarget(part, x.target) === same,
          );
          if (existing) {
            text = text.replace(new RegExp(`(\\s[\\w]+:[\\w]+=")${r.id}(")`, "g"), `$1${existing.id}$2`);
            continue;
          }
          target = relativeTarget(part, same);
        } else if (!o.zip.file(name)) {
          changed.set(name, bytes);
          contentTypes.push(name);
        } else continue;
      }
      // A new identifier where the file uses this one for something else.
      let id = r.id;
      if (known.has(id)) {
        let n = known.size + 1;
        while (known.has(`rId${n}`)) n++;
        const fresh = `rId${n}`;
        text = text.replace(new RegExp(`(\\s[\\w]+:[\\w]+=")${id}(")`, "g"), `$1${fresh}$2`);
        id = fresh;
      }
      const xml = r.xml
        .replace(`Id="${r.id}"`, `Id="${id}"`)
        .replace(`Target="${r.target}"`, `Target="${target}"`);
      known.set(id, { ...r, id, target, xml });
      relsText = relsText.replace("</Relationships>", `${xml}</Relationships>`);
      added = true;
    }
    changed.set(part, text);
    if (added) changed.set(relsPath, relsText);
  }
  if (contentTypes.length) await carryContentTypes(o, c, contentTypes, changed);
}

/** Content types for parts brought over, as the editor's package gives them. */
async function carryContentTypes(
  o: Parts,
  c: Parts,
  parts: string[],
  changed: Map<string, string | Uint8Array>,
) {
  const name = "[Content_Types].xml";
  let types = (changed.get(name) as string | undefined) ?? (await textOf(o, name)) ?? "";
  const theirs = (await textOf(c, name)) ?? "";
  for (const part of parts) {
    if (types.includes(`PartName="/${part}"`)) continue;
    const ext = part.slice(part.lastIndexOf(".") + 1).toLowerCase();
    if (new RegExp(`Extension="${ext}"`, "i").test(types)) continue;
    const override = new RegExp(
      `<Override\\b[^>]*PartName="/${part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}"[^>]*/>`,
    ).exec(theirs);
    const fallback = new RegExp(`<Default\\b[^>]*Extension="${ext}"[^>]*/>`, "i").exec(theirs);
    const entry = override?.[0] ?? fallback?.[0];
    if (entry) types = types.replace("</Types>", `${entry}</Types>`);
  }
  changed.set(name, types);
}

/** The target that reaches `part` from `source`, written relative to the source's folder. */
function relativeTarget(source: string, part: string): string {
  const from = source.split("/").slice(0, -1);
  const to = part.split("/");
  let common = 0;
  while (common < from.length && common < to.length - 1 && from[common] === to[common]) common++;
  return [...from.slice(common).map(() => ".."), ...to.slice(common)].join("/");
}

/**
 * List definitions the edit made (a new bulleted or numbered list): the lists the merged text uses
 * that the file does not define are brought over from the editor's numbering part.
 */
async function carryNumbering(
  o: Parts,
  b: Parts,
  c: Parts,
  main: string,
  changed: Map<string, string | Uint8Array>,
) {
  void b;
  const used = new Set<string>();
  for (const value of changed.values())
    if (typeof value === "string")
      for (const m of value.matchAll(/<w:numId\s+w:val="(\d+)"/g)) if (m[1] !== "0") used.add(m[1]);
  if (!used.size) return;
  const rels = parseRelationships(
    (changed.get(relsPathOf(main)) as string | undefined) ?? (await textOf(o, relsPathOf(main))) ?? "",
  );
  const numRel = rels.find((r) => relKind(r.type) === "numbering" && !r.external);
  const cRels = parseRelationships((await textOf(c, relsPathOf(main))) ?? "");
  const cNumRel = cRels.find((r) => relKind(r.type) === "numbering" && !r.external);
  if (!cNumRel) return;
  const cPart = resolveTarget(main, cNumRel.target);
  const theirs = await textOf(c, cPart);
  if (theirs === null) return;
  if (!numRel) {
    // The file had no lists: the editor's definitions come over whole.
    changed.set(cPart, theirs);
    const relsText =
      (changed.get(relsPathOf(main)) as string | undefined) ?? (await textOf(o, relsPathOf(main))) ?? "";
    let id = cNumRel.id;
    const ids = new Set(rels.map((r) => r.id));
    for (let n = rels.length + 1; ids.has(id); n++) id = `rId${n}`;
    changed.set(
      relsPathOf(main),
      relsText.replace(
        "</Relationships>",
        `${cNumRel.xml.replace(`Id="${cNumRel.id}"`, `Id="${id}"`)}</Relationships>`,
      ),
    );
    await carryContentTypes(o, c, [cPart], changed);
    return;
  }
  const part = resolveTarget(main, numRel.target);
  let mine = (changed.get(part) as string | undefined) ?? (await textOf(o, part)) ?? "";
  const defined = new Set([...mine.matchAll(/<w:num\s+[^>]*w:numId="(\d+)"/g)].map((m) => m[1]));
  const abstracts = new Set(
    [...mine.matchAll(/<w:abstractNum\s+[^>]*w:abstractNumId="(\d+)"/g)].map((m) => m[1]),
  );
  const theirRoot = findElement(theirs, "w:numbering");
  if (!theirRoot) return;
  const kids = childrenOf(theirs, theirRoot);
  const byNum = new Map<string, Span>();
  const byAbstract = new Map<string, Span>();
  for (const k of kids) {
    const tag = theirs.slice(k.start, k.open);
    if (k.name === "w:num") byNum.set(attr(tag, "w:numId"), k);
    if (k.name === "w:abstractNum") byAbstract.set(attr(tag, "w:abstractNumId"), k);
  }
  let addAbstract = "";
  let addNum = "";
  for (const id of used) {
    if (defined.has(id)) continue;
    const num = byNum.get(id);
    if (!num) continue;
    const numText = theirs.slice(num.start, num.end);
    const abs = /<w:abstractNumId\s+w:val="(\d+)"/.exec(numText)?.[1];
    if (abs && !abstracts.has(abs) && byAbstract.has(abs)) {
      const a = byAbstract.get(abs)!;
      addAbstract += theirs.slice(a.start, a.end);
      abstracts.add(abs);
    }
    addNum += numText;
    defined.add(id);
  }
  if (!addAbstract && !addNum) return;
  // Definitions go before the first list instance, instances at the end.
  const firstNum = /<w:num\s/.exec(mine);
  if (addAbstract) {
    const at = firstNum ? firstNum.index : mine.lastIndexOf("</w:numbering>");
    mine = mine.slice(0, at) + addAbstract + mine.slice(at);
  }
  mine = mine.replace(/<\/w:numbering>\s*$/, (end) => addNum + end);
  changed.set(part, mine);
}

/** Whether the editor's view of the document pairs with the file's, so that edits can be merged. */
export async function checkMergeable(original: ArrayBuffer, baseline: ArrayBuffer): Promise<string | null> {
  const [o, b] = await Promise.all([open(original), open(baseline)]);
  const main = await mainDocumentPart(o.zip);
  if (!main) return "the file has no main document part";
  const O = await textOf(o, main);
  const B = await textOf(b, main);
  if (O === null || B === null) return "the document part is missing";
  const oBody = findElement(O, "w:body");
  const bBody = findElement(B, "w:body");
  if (!oBody || !bBody) return "the document has no body";
  const merge = new PartMerge(O, B, B);
  return merge.pairs(oBody, bBody) ? null : "its content could not be matched";
}
