// Small Word files for the end-to-end tests, built from the program's own blank package: a body of
// WordprocessingML and, where a case needs them, extra parts with their relationships and types.

import JSZip from "jszip";
import { buildBlankDocx } from "../../frontend/src/workspace/blankDocx.ts";

const W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

export type ExtraPart = {
  name: string;
  content: string | Uint8Array;
  /** Relationship from the main document to this part. */
  rel?: { id: string; type: string; target: string };
  /** Content type of the part, as an override. */
  contentType?: string;
  /** Content type registered for the part's extension instead. */
  defaultExtension?: { extension: string; contentType: string };
};

export const para = (text: string, runProps = "") =>
  `<w:p><w:r>${runProps ? `<w:rPr>${runProps}</w:rPr>` : ""}<w:t xml:space="preserve">${text}</w:t></w:r></w:p>`;

const SECTION =
  '<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>';

/** A Word file whose body is the given paragraphs and tables, with any extra parts it needs. */
export async function buildDocx(body: string, parts: ExtraPart[] = [], sectionExtra = ""): Promise<Buffer> {
  const zip = await JSZip.loadAsync(buildBlankDocx(new Date(Date.UTC(2024, 0, 2, 3, 4, 5))));
  const section = sectionExtra ? SECTION.replace("<w:pgSz", `${sectionExtra}<w:pgSz`) : SECTION;
  zip.file(
    "word/document.xml",
    `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document xmlns:w="${W}" xmlns:r="${R}"><w:body>${body}${section}</w:body></w:document>`,
  );
  let rels = await zip.file("word/_rels/document.xml.rels")!.async("string");
  let types = await zip.file("[Content_Types].xml")!.async("string");
  for (const p of parts) {
    zip.file(p.name, p.content);
    if (p.rel)
      rels = rels.replace(
        "</Relationships>",
        `<Relationship Id="${p.rel.id}" Type="${REL}/${p.rel.type}" Target="${p.rel.target}"/></Relationships>`,
      );
    if (p.contentType)
      types = types.replace(
        "</Types>",
        `<Override PartName="/${p.name}" ContentType="${p.contentType}"/></Types>`,
      );
    if (p.defaultExtension && !types.includes(`Extension="${p.defaultExtension.extension}"`))
      types = types.replace(
        "<Default",
        `<Default Extension="${p.defaultExtension.extension}" ContentType="${p.defaultExtension.contentType}"/><Default`,
      );
  }
  zip.file("word/_rels/document.xml.rels", rels);
  zip.file("[Content_Types].xml", types);
  return zip.generateAsync({ type: "nodebuffer", compression: "DEFLATE" });
}

/** The names of a package's parts, folders left out, sorted. */
export async function partNames(bytes: Buffer): Promise<string[]> {
  const zip = await JSZip.loadAsync(bytes);
  return Object.values(zip.files)
    .filter((f) => !f.dir)
    .map((f) => f.name)
    .sort();
}

/** Every entry of a package, folders included, as stored. */
export async function entryNames(bytes: Buffer): Promise<string[]> {
  const zip = await JSZip.loadAsync(bytes);
  return Object.keys(zip.files).sort();
}

/** The text of the main document's runs, paragraph by paragraph. */
export async function documentText(bytes: Buffer): Promise<string> {
  const zip = await JSZip.loadAsync(bytes);
  const xml = await zip.file("word/document.xml")!.async("string");
  return xml
    .split(/<\/w:p>/)
    .map((p) => [...p.matchAll(/<w:t(?:\s[^>]*)?>([^<]*)<\/w:t>/g)].map((m) => m[1]).join(""))
    .filter((t) => t !== "")
    .join("\n");
}

// A 2×2 red PNG.
export const TINY_PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==",
  "base64",
);

const DRAWING = (rel: string) =>
  `<w:p><w:r><w:drawing><wp:inline xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"><wp:extent cx="190500" cy="190500"/><wp:docPr id="1" name="Picture 1"/><a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:nvPicPr><pic:cNvPr id="1" name="image1.png"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed="${rel}"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="190500" cy="190500"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>`;

/** A document with a heading-like bold line, a table, an image, a header and a footer. */
export function richDocx(): Promise<Buffer> {
  const table =
    '<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="4000"/><w:gridCol w:w="4000"/></w:tblGrid>' +
    ["Alpha", "Beta"]
      .map(
        (row) =>
          `<w:tr>${[1, 2].map((c) => `<w:tc><w:tcPr><w:tcW w:w="4000" w:type="dxa"/></w:tcPr>${para(`${row} ${c}`)}</w:tc>`).join("")}</w:tr>`,
      )
      .join("") +
    "</w:tbl>";
  const hdr = (tag: "hdr" | "ftr", text: string) =>
    `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:${tag} xmlns:w="${W}" xmlns:r="${R}">${para(text)}</w:${tag}>`;
  return buildDocx(
    para("Quarterly report", "<w:b/>") + para("The body text of the report.") + table + DRAWING("rIdImg"),
    [
      {
        name: "word/media/image1.png",
        content: TINY_PNG,
        rel: { id: "rIdImg", type: "image", target: "media/image1.png" },
        defaultExtension: { extension: "png", contentType: "image/png" },
      },
      {
        name: "word/header1.xml",
        content: hdr("hdr", "Header words"),
        rel: { id: "rIdHdr", type: "header", target: "header1.xml" },
        contentType: "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml",
      },
      {
        name: "word/footer1.xml",
        content: hdr("ftr", "Footer words"),
        rel: { id: "rIdFtr", type: "footer", target: "footer1.xml" },
        contentType: "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml",
      },
    ],
    '<w:headerReference w:type="default" r:id="rIdHdr"/><w:footerReference w:type="default" r:id="rIdFtr"/>',
  );
}

const NUMBERING = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:numbering xmlns:w="${W}"><w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/><w:lvlJc w:val="left"/><w:pPr><w:ind w:left="720" w:hanging="360"/></w:pPr></w:lvl></w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>`;

const COMMENTS = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:comments xmlns:w="${W}"><w:comment w:id="0" w:author="Reviewer" w:date="2024-01-02T03:04:05Z" w:initials="R"><w:p><w:r><w:t>Check this figure</w:t></w:r></w:p></w:comment></w:comments>`;

const listItem = (text: string) =>
  `<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr><w:r><w:t>${text}</w:t></w:r></w:p>`;

/** A document under review: a numbered list, a comment on a word and a tracked insertion. */
export function reviewDocx(): Promise<Buffer> {
  return buildDocx(
    para("Review notes") +
      listItem("First point") +
      listItem("Second point") +
      `<w:p><w:commentRangeStart w:id="0"/><w:r><w:t xml:space="preserve">Sales grew </w:t></w:r><w:commentRangeEnd w:id="0"/><w:r><w:commentReference w:id="0"/></w:r>` +
      `<w:ins w:id="1" w:author="Reviewer" w:date="2024-01-02T03:04:05Z"><w:r><w:t>sharply</w:t></w:r></w:ins></w:p>`,
    [
      {
        name: "word/numbering.xml",
        content: NUMBERING,
        rel: { id: "rIdNum", type: "numbering", target: "numbering.xml" },
        contentType: "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml",
      },
      {
        name: "word/comments.xml",
        content: COMMENTS,
        rel: { id: "rIdCom", type: "comments", target: "comments.xml" },
        contentType: "application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml",
      },
    ],
  );
}

/** The text of one part of a package, or "" without it. */
export async function partText(bytes: Buffer, name: string): Promise<string> {
  const zip = await JSZip.loadAsync(bytes);
  return (await zip.file(name)?.async("string")) ?? "";
}
