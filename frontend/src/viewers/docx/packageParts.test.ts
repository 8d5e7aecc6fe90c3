import JSZip from "jszip";
import { describe, expect, it } from "vitest";
import { normaliseSavedPackage } from "./packageParts";

const REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const IMAGE = `${REL}/image`;
const PNG_A = new Uint8Array([137, 80, 78, 71, 1, 2, 3]);
const PNG_B = new Uint8Array([137, 80, 78, 71, 9, 9, 9]);

type Entry = string | Uint8Array | null; // null: a folder entry

async function pkg(entries: Record<string, Entry>): Promise<ArrayBuffer> {
  const zip = new JSZip();
  for (const [name, content] of Object.entries(entries))
    if (content === null) zip.file(name, null, { dir: true, createFolders: false });
    else zip.file(name, content, { createFolders: false });
  return zip.generateAsync({ type: "arraybuffer" });
}

const rels = (...r: [string, string, string][]) =>
  `<Relationships xmlns="x">${r.map(([id, type, target]) => `<Relationship Id="${id}" Type="${type}" Target="${target}"/>`).join("")}</Relationships>`;

const doc = (embed: string) => `<w:document><w:body><a:blip r:embed="${embed}"/></w:body></w:document>`;

async function read(bytes: ArrayBuffer) {
  const zip = await JSZip.loadAsync(bytes);
  const text = async (n: string) => (await zip.file(n)?.async("string")) ?? null;
  return { names: Object.keys(zip.files).sort(), text };
}

describe("normaliseSavedPackage", () => {
  const loaded = () =>
    pkg({
      "word/document.xml": doc("rIdImg"),
      "word/_rels/document.xml.rels": rels(["rIdImg", IMAGE, "media/image1.png"]),
      "word/media/image1.png": PNG_A,
    });

  it("folds a second copy of a picture back onto the original and its relationship", async () => {
    const saved = await pkg({
      "word/": null,
      "word/media/": null,
      "word/document.xml": doc("rId2"),
      "word/_rels/document.xml.rels": rels(
        ["rIdImg", IMAGE, "media/image1.png"],
        ["rId2", IMAGE, "media/image2.png"],
      ),
      "word/media/image1.png": PNG_A,
      "word/media/image2.png": PNG_A,
    });
    const out = await read(await normaliseSavedPackage(await loaded(), saved));
    expect(out.names).toEqual(["word/_rels/document.xml.rels", "word/document.xml", "word/media/image1.png"]);
    expect(await out.text("word/document.xml")).toBe(doc("rIdImg"));
    expect(await out.text("word/_rels/document.xml.rels")).toBe(rels(["rIdImg", IMAGE, "media/image1.png"]));
  });

  it("points the copy's relationship at the original when the save dropped the old one", async () => {
    const saved = await pkg({
      "word/document.xml": doc("rId2"),
      "word/_rels/document.xml.rels": rels(["rId2", IMAGE, "media/image2.png"]),
      "word/media/image1.png": PNG_A,
      "word/media/image2.png": PNG_A,
    });
    const out = await read(await normaliseSavedPackage(await loaded(), saved));
    expect(out.names).not.toContain("word/media/image2.png");
    expect(await out.text("word/document.xml")).toBe(doc("rId2"));
    expect(await out.text("word/_rels/document.xml.rels")).toBe(rels(["rId2", IMAGE, "media/image1.png"]));
  });

  it.each([
    [
      "a picture the user inserted",
      {
        "word/document.xml": doc("rId2"),
        "word/_rels/document.xml.rels": rels(
          ["rIdImg", IMAGE, "media/image1.png"],
          ["rId2", IMAGE, "media/image2.png"],
        ),
        "word/media/image1.png": PNG_A,
        "word/media/image2.png": PNG_B,
      },
    ],
    [
      "a copy whose original the save no longer holds",
      {
        "word/document.xml": doc("rId2"),
        "word/_rels/document.xml.rels": rels(["rId2", IMAGE, "media/image2.png"]),
        "word/media/image2.png": PNG_A,
      },
    ],
  ])("keeps %s", async (_, entries) => {
    const saved = await pkg(entries);
    const out = await normaliseSavedPackage(await loaded(), saved);
    expect(out).toBe(saved);
  });

  it("leaves out folder entries the loaded package did not have, and keeps those it had", async () => {
    const before = await pkg({ "word/": null, "word/document.xml": doc("x") });
    const saved = await pkg({ "word/": null, "_rels/": null, "word/document.xml": doc("x") });
    const out = await read(await normaliseSavedPackage(before, saved));
    expect(out.names).toEqual(["word/", "word/document.xml"]);
  });

  it("answers bytes it cannot read as they came", async () => {
    const junk = new Uint8Array([1, 2, 3]).buffer;
    expect(await normaliseSavedPackage(junk, junk)).toBe(junk);
  });
});
