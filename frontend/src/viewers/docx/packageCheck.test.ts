import { readFileSync } from "node:fs";
import { join } from "node:path";
import JSZip from "jszip";
import { describe, expect, it } from "vitest";
import { centralDirectory, checkPackage } from "./packageCheck";
import { CONTENT_TYPES, PACKAGE_RELS, documentXml, kitchenSink, zipOf } from "./testPackages";

const paragraphs = (n: number) =>
  Array.from({ length: n }, (_, i) => `<w:p><w:r><w:t>Line ${i + 1}</w:t></w:r></w:p>`).join("");

/** A Word package with a picture whose size, as the zip's directory declares it, is `declared`. */
async function bomb(declared: number): Promise<ArrayBuffer> {
  const zip = new JSZip();
  zip.file("[Content_Types].xml", CONTENT_TYPES);
  zip.file("_rels/.rels", PACKAGE_RELS);
  zip.file("word/document.xml", documentXml(paragraphs(1)));
  zip.file("word/media/image1.png", new Uint8Array(1000));
  const bytes = new Uint8Array(await zip.generateAsync({ type: "uint8array", compression: "DEFLATE" }));
  // Every copy of the picture's uncompressed size in the central directory says `declared`.
  const view = new DataView(bytes.buffer);
  const name = new TextEncoder().encode("word/media/image1.png");
  for (let p = 0; p + 46 < bytes.length; p++) {
    if (view.getUint32(p, true) !== 0x02014b50) continue;
    const len = view.getUint16(p + 28, true);
    if (len === name.length && bytes.subarray(p + 46, p + 46 + len).every((b, i) => b === name[i]))
      view.setUint32(p + 24, declared, true);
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
  ])("refuses %s", async (_name, make, message) => {
    expect(await checkPackage(await make())).toEqual({ kind: "refused", message });
  });

  it.each([
    ["a document of our own", () => kitchenSink(), 5],
    ["a Strict document", async () => mammoth("strict-format.docx"), 1],
  ])("lets the editor have %s", async (_name, make, count) => {
    expect(await checkPackage(await make())).toEqual({ kind: "editable", paragraphs: count });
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
