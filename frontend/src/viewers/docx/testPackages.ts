// Small Word packages made by tests: one holding what a save used to lose, and a few that are no
// Word documents at all; and real manuals as a document converter writes them into Word documents.

import { spawnSync } from "node:child_process";
import JSZip from "jszip";

const W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const PKG = "http://schemas.openxmlformats.org/package/2006/relationships";
const CT = "http://schemas.openxmlformats.org/package/2006/content-types";
const WML = "application/vnd.openxmlformats-officedocument.wordprocessingml";

export const CONTENT_TYPES = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="${CT}"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="${WML}.document.main+xml"/><Override PartName="/word/styles.xml" ContentType="${WML}.styles+xml"/><Override PartName="/word/footnotes.xml" ContentType="${WML}.footnotes+xml"/><Override PartName="/word/comments.xml" ContentType="${WML}.comments+xml"/></Types>`;

export const PACKAGE_RELS = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="${PKG}"><Relationship Id="rId1" Type="${R}/officeDocument" Target="word/document.xml"/></Relationships>`;

const DOCUMENT_RELS = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="${PKG}"><Relationship Id="rId1" Type="${R}/styles" Target="styles.xml"/><Relationship Id="rId2" Type="${R}/footnotes" Target="footnotes.xml"/><Relationship Id="rId3" Type="${R}/comments" Target="comments.xml"/></Relationships>`;

const STYLES = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:styles xmlns:w="${W}"><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri"/><w:sz w:val="22"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after="160" w:line="259" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults><w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style><w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/><w:rPr><w:b/><w:sz w:val="32"/></w:rPr></w:style><w:style w:type="character" w:styleId="FootnoteReference"><w:name w:val="footnote reference"/><w:rPr><w:vertAlign w:val="superscript"/></w:rPr></w:style></w:styles>`;

const FOOTNOTES = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:footnotes xmlns:w="${W}"><w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote><w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote><w:footnote w:id="1"><w:p><w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteRef/></w:r><w:r><w:t xml:space="preserve"> A note.</w:t></w:r></w:p></w:footnote></w:footnotes>`;

const COMMENTS = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:comments xmlns:w="${W}"><w:comment w:id="7" w:author="Ann" w:date="2024-01-01T00:00:00Z"><w:p><w:r><w:t>A remark on nothing in particular.</w:t></w:r></w:p></w:comment></w:comments>`;

/** The body of the kitchen-sink document. */
export const KITCHEN_BODY = `<w:bookmarkStart w:id="0" w:name="_Toc1"/><w:p w:rsidR="00A1"><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Contents</w:t></w:r></w:p><w:bookmarkEnd w:id="0"/><w:p w:rsidR="00A2"><w:pPr><w:bidi/><w:jc w:val="left"/></w:pPr><w:bookmarkStart w:id="1" w:name="intro"/><w:r><w:t xml:space="preserve">The first paragraph says </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>hello</w:t></w:r><w:bookmarkEnd w:id="1"/><w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteReference w:id="1"/></w:r><w:r><w:t>.</w:t></w:r><w:r><w:commentReference w:id="7"/></w:r><x:future xmlns:x="urn:example:future" x:keep="yes"/></w:p><w:tbl><w:tblPr><w:tblW w:w="5000" w:type="pct"/></w:tblPr><w:tblGrid><w:gridCol w:w="4000"/><w:gridCol w:w="4000"/></w:tblGrid><w:tr><w:trPr><w:cantSplit/><w:tblHeader/></w:trPr><w:tc><w:tcPr><w:tcW w:w="4000" w:type="dxa"/><w:tcBorders><w:top w:val="double" w:sz="4" w:space="0" w:color="FF0000"/></w:tcBorders><w:textDirection w:val="btLr"/></w:tcPr><w:p><w:r><w:t>Cell one</w:t></w:r></w:p></w:tc><w:tc><w:tcPr><w:tcW w:w="4000" w:type="dxa"/></w:tcPr><w:p><w:r><w:t>Cell two</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p><w:r><w:t>The end.</w:t></w:r></w:p><w:sectPr w:rsidR="00A1"><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/><w:pgNumType w:fmt="lowerRoman" w:start="3"/><w:cols w:space="720"/><w:formProt w:val="0"/><w:textDirection w:val="lrTb"/><w:docGrid w:linePitch="360"/></w:sectPr>`;

export const documentXml = (body: string) =>
  `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document xmlns:w="${W}" xmlns:r="${R}"><w:body>${body}</w:body></w:document>`;

export async function zipOf(entries: Record<string, string | Uint8Array>): Promise<ArrayBuffer> {
  const zip = new JSZip();
  for (const [name, data] of Object.entries(entries)) zip.file(name, data, { createFolders: false });
  return zip.generateAsync({ type: "arraybuffer", compression: "DEFLATE" });
}

/** A document holding bookmarks, a note with its style, a comment without a range, table and section properties and an unknown element. */
export function kitchenSink(body = KITCHEN_BODY): Promise<ArrayBuffer> {
  return zipOf({
    "[Content_Types].xml": CONTENT_TYPES,
    "_rels/.rels": PACKAGE_RELS,
    "word/document.xml": documentXml(body),
    "word/_rels/document.xml.rels": DOCUMENT_RELS,
    "word/styles.xml": STYLES,
    "word/footnotes.xml": FOOTNOTES,
    "word/comments.xml": COMMENTS,
  });
}

type PandocNode = { t?: string; c?: unknown } | unknown[];

/** The document tree with every picture replaced by its text: pictures named by a web address would be fetched. */
function withoutPictures(node: unknown): unknown {
  if (Array.isArray(node)) return node.map(withoutPictures);
  if (!node || typeof node !== "object") return node;
  const n = node as PandocNode & { t?: string; c?: unknown[] };
  if (n.t === "Image") return { t: "Span", c: [withoutPictures(n.c![0]), withoutPictures(n.c![1])] };
  return Object.fromEntries(Object.entries(n).map(([k, v]) => [k, withoutPictures(v)]));
}

/** A Markdown manual as the converter writes it into a Word document, with its table of contents. */
export function convertedManual(path: string): ArrayBuffer {
  const run = (args: string[], input?: string | Buffer) => {
    const r = spawnSync("pandoc", args, { input, maxBuffer: 64 << 20 });
    if (r.status !== 0) throw new Error(`pandoc ${args.join(" ")}: ${r.error ?? r.stderr}`);
    return r.stdout;
  };
  const tree = JSON.parse(run(["-f", "gfm+footnotes", "-t", "json", path]).toString("utf8"));
  return arrayBufferOf(
    run(["-f", "json", "-t", "docx", "--toc", "-s", "-o", "-"], JSON.stringify(withoutPictures(tree))),
  );
}

function arrayBufferOf(b: Buffer): ArrayBuffer {
  const out = new ArrayBuffer(b.length);
  new Uint8Array(out).set(b);
  return out;
}
