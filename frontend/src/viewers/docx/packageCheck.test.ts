import { readFileSync } from "node:fs";
import { join } from "node:path";
import JSZip from "jszip";
import { describe, expect, it } from "vitest";
import {
  centralDirectory,
  checkPackage,
  measuresInTwips,
  withParagraphIds,
  withoutNestedLinks,
} from "./packageCheck";
import { CONTENT_TYPES, PACKAGE_RELS, documentXml, kitchenSink, zipOf } from "./testPackages";

const paragraphs = (n: number) =>
  Array.from({ length: n }, (_, i) => `<w:p><w:r><w:t>Line ${i + 1}</w:t></w:r></w:p>`).join("");

/**
 * A Word package with a part (a picture unless named) holding `content`, whose size, as the zip's
 * directory and the part's own header declare it, is `declared`.
 */
async function bomb(
  declared: number,
  content: Uint8Array | string = new Uint8Array(1000),
  part = "word/media/image1.png",
): Promise<ArrayBuffer> {
  const zip = new JSZip();
  zip.file("[Content_Types].xml", CONTENT_TYPES);
  zip.file("_rels/.rels", PACKAGE_RELS);
  zip.file("word/document.xml", documentXml(paragraphs(1)));
  zip.file(part, content);
  const bytes = new Uint8Array(await zip.generateAsync({ type: "uint8array", compression: "DEFLATE" }));
  // Every copy of the part's uncompressed size says `declared`.
  const view = new DataView(bytes.buffer);
  const name = new TextEncoder().encode(part);
  const named = (at: number) => bytes.subarray(at, at + name.length).every((b, i) => b === name[i]);
  for (let p = 0; p + 46 < bytes.length; p++) {
    const sig = view.getUint32(p, true);
    if (sig === 0x02014b50 && view.getUint16(p + 28, true) === name.length && named(p + 46))
      view.setUint32(p + 24, declared, true);
    if (sig === 0x04034b50 && view.getUint16(p + 26, true) === name.length && named(p + 30))
      view.setUint32(p + 22, declared, true);
  }
  return bytes.buffer;
}

const mammoth = (name: string) => {
  const b = readFileSync(join(__dirname, "../../../node_modules/mammoth/test/test-data", name));
  const out = new ArrayBuffer(b.length);
  new Uint8Array(out).set(b);
  return out;
};

describe("checkPackage", () => {
  it.each([
    [
      "bytes that are no zip",
      async () => new TextEncoder().encode("Just some text, not a package").buffer,
      "this file is not a Word document (it is not a zip package)",
    ],
    [
      "a plain zip",
      () => zipOf({ "readme.txt": "hi" }),
      "this package is not a Word document (it has no WordprocessingML main document)",
    ],
    [
      "an OpenDocument text",
      () =>
        zipOf({
          mimetype: "application/vnd.oasis.opendocument.text",
          "content.xml": "<office:document-content/>",
        }),
      "this is an OpenDocument file, not a Word document",
    ],
    [
      "a package whose main part is no WordprocessingML",
      () =>
        zipOf({
          "[Content_Types].xml": CONTENT_TYPES.replace(
            "wordprocessingml.document.main+xml",
            "spreadsheetml.sheet.main+xml",
          ),
          "_rels/.rels": PACKAGE_RELS,
          "word/document.xml": documentXml(""),
        }),
      "this package is not a Word document (it has no WordprocessingML main document)",
    ],
    [
      "relationships that lead to no part",
      () => zipOf({ "[Content_Types].xml": CONTENT_TYPES, "_rels/.rels": PACKAGE_RELS }),
      "this package is not a Word document (it has no WordprocessingML main document)",
    ],
    [
      "a picture that would inflate to 1 GiB",
      () => bomb(1024 * 1024 * 1024),
      "this document is too large to open: its parts take 1025 MiB unpacked (at most 256 MiB)",
    ],
    [
      "a picture that inflates to 64 MiB where its package says 1000 bytes",
      () => bomb(1000, new Uint8Array(64 * 1024 * 1024)),
      "this file is not a Word document (its part word/media/image1.png is damaged or larger than its package says)",
    ],
    [
      "a document part that inflates past what its package says",
      () => bomb(5000, documentXml(paragraphs(200_000)), "word/document.xml"),
      "this file is not a Word document (its part word/document.xml is damaged or larger than its package says)",
    ],
    [
      "a part whose data is damaged",
      async () => {
        const bytes = new Uint8Array(await bomb(1000));
        // The picture's deflated data, all ones: no valid stream.
        const at = new TextDecoder("latin1").decode(bytes).indexOf("word/media/image1.png") + 21;
        bytes.fill(0xff, at, at + 8);
        return bytes.buffer;
      },
      "this file is not a Word document (its part word/media/image1.png is damaged or larger than its package says)",
    ],
  ])("refuses %s", async (_name, make, message) => {
    expect(await checkPackage(await make())).toEqual({ kind: "refused", message });
  });

  it.each([["a document of our own", () => kitchenSink(), 5]])(
    "lets the editor have %s",
    async (_name, make, count) => {
      expect(await checkPackage(await make())).toMatchObject({ kind: "editable", paragraphs: count });
    },
  );

  it("gives the editor a Strict document's page size in twentieths of a point, and keeps the file's", async () => {
    const file = mammoth("strict-format.docx");
    const check = await checkPackage(file);
    if (check.kind !== "editable" || !check.forEditor) throw new Error(`not for the editor: ${check.kind}`);
    const text = async (b: ArrayBuffer) =>
      (await JSZip.loadAsync(b)).file("word/document.xml")!.async("string");
    expect(await text(check.forEditor)).toContain('<w:pgSz w:w="11906" w:h="16838"/>');
    expect(await text(check.forEditor)).toContain('w:top="1440"');
    expect(await text(file)).toContain('<w:pgSz w:w="595.30pt" w:h="841.90pt"/>');
  });

  it.each([
    [
      '<w:p><w:hyperlink r:id="a"><w:hyperlink r:id="a"><w:r><w:t>x</w:t></w:r></w:hyperlink><w:hyperlink r:id="b"/></w:hyperlink></w:p>',
      '<w:p><w:hyperlink r:id="a"><w:r><w:t>x</w:t></w:r></w:hyperlink></w:p>',
    ],
    [
      '<w:hyperlink r:id="a"><w:r><w:t>x</w:t></w:r></w:hyperlink><w:hyperlink w:anchor="b"/>',
      '<w:hyperlink r:id="a"><w:r><w:t>x</w:t></w:r></w:hyperlink><w:hyperlink w:anchor="b"/>',
    ],
  ])("gives the editor the text of a link inside a link in the outer link: %s", (xml, want) => {
    expect(withoutNestedLinks(xml)).toBe(want);
  });

  const W14 = 'xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml"';
  it.each([
    [
      "paragraphs without ids, one of them empty, beside a paragraph property",
      '<w:document xmlns:w="w"><w:body><w:p><w:pPr/></w:p><w:p/><w:p w:rsidR="1"/></w:body></w:document>',
      `<w:document ${W14} xmlns:w="w"><w:body><w:p w14:paraId="00000001"><w:pPr/></w:p><w:p w14:paraId="00000002"/><w:p w14:paraId="00000003" w:rsidR="1"/></w:body></w:document>`,
    ],
    [
      "ids the file has, kept and not given again",
      `<w:document ${W14}><w:p w14:paraId="00000001"/><w:p/><w:p w14:paraId=""/></w:document>`,
      `<w:document ${W14}><w:p w14:paraId="00000001"/><w:p w14:paraId="00000002"/><w:p w14:paraId=""/></w:document>`,
    ],
    [
      "a document whose paragraphs all have ids",
      '<w:document><w:p w14:paraId="1A2B3C4D"/></w:document>',
      '<w:document><w:p w14:paraId="1A2B3C4D"/></w:document>',
    ],
  ])("gives the editor an id for each paragraph: %s", (_name, xml, want) => {
    expect(withParagraphIds(xml)).toBe(want);
  });

  it.each([
    ['<w:pgSz w:w="8.5in" w:h="11in"/>', '<w:pgSz w:w="12240" w:h="15840"/>'],
    ['<w:ind w:left="2cm" w:hanging="10mm"/>', '<w:ind w:left="1134" w:hanging="567"/>'],
    ['<w:sz w:val="11pt"/><w:pgSz w:w="12240"/>', '<w:sz w:val="11pt"/><w:pgSz w:w="12240"/>'],
  ])("measures %s in twips", (xml, want) => {
    expect(measuresInTwips(xml)).toBe(want);
  });

  it("shows a document longer than the paragraph cap as its text", async () => {
    const bytes = await zipOf({
      "[Content_Types].xml": CONTENT_TYPES,
      "_rels/.rels": PACKAGE_RELS,
      "word/document.xml": documentXml(paragraphs(4)),
    });
    expect(await checkPackage(bytes, { bytes: 1 << 20, paragraphs: 3 })).toEqual({
      kind: "text",
      paragraphs: 4,
      text: "Line 1\nLine 2\nLine 3\nLine 4",
    });
  });

  it("reads the sizes from the central directory without inflating anything", async () => {
    const entries = centralDirectory(await bomb(3_000_000_000));
    expect(entries?.find((e) => e.name === "word/media/image1.png")?.size).toBe(3_000_000_000);
  });
});
