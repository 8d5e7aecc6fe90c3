import { describe, expect, it } from "vitest";
import { MergeError, mergePart } from "./partMerge";

// O is the file's text, B the editor's text of it as loaded and C the editor's text after the edit.
// The editor's text is what it writes: no file attributes, markers or unknown elements, and the
// style's formatting copied onto runs and paragraphs (here a font size and a spacing).
const doc = (body: string) => `<w:document><w:body>${body}</w:body></w:document>`;
const B_PPR = '<w:pPr><w:spacing w:after="160"/></w:pPr>';
const B_RPR = '<w:rPr><w:sz w:val="22"/></w:rPr>';
const b = (text: string, rPr = B_RPR) => `<w:p>${B_PPR}<w:r>${rPr}<w:t>${text}</w:t></w:r></w:p>`;

/** A floating text box as a converter writes it, and as the editor writes it back (without its text). */
const BOX =
  '<mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor><wps:txbx><w:txbxContent><w:p><w:r><w:t>Box</w:t></w:r></w:p></w:txbxContent></wps:txbx></wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict><v:rect/></w:pict></mc:Fallback></mc:AlternateContent>';
const B_BOX = "<w:drawing><wp:anchor><wps:wsp/></wp:anchor></w:drawing>";
/** A field of one kind with its shown result, in runs as the file and the editor write it. */
const field = (kind: string, result: string, rPr = "") =>
  `<w:r>${rPr}<w:fldChar w:fldCharType="begin"/></w:r><w:r>${rPr}<w:instrText> ${kind} </w:instrText></w:r><w:r>${rPr}<w:fldChar w:fldCharType="separate"/></w:r><w:r>${rPr}${result ? `<w:t>${result}</w:t>` : ""}</w:r><w:r>${rPr}<w:fldChar w:fldCharType="end"/></w:r>`;

const SECT_O =
  '<w:sectPr w:rsidR="1"><w:pgSz w:w="12240" w:h="15840"/><w:pgNumType w:start="3"/><w:formProt w:val="0"/></w:sectPr>';
const SECT_B = '<w:sectPr><w:pgSz w:w="12240" w:h="15840"/></w:sectPr>';

describe("mergePart keeps what the edit did not reach", () => {
  it.each([
    {
      name: "a word typed into a run keeps the run's attributes, properties and the paragraph's markers",
      O: '<w:p w:rsidR="7"><w:bookmarkStart w:id="1" w:name="x"/><w:r w:rsidRPr="9"><w:t>Hello</w:t></w:r><w:bookmarkEnd w:id="1"/></w:p>',
      B: b("Hello"),
      C: b("Hello you"),
      want: '<w:p w:rsidR="7"><w:bookmarkStart w:id="1" w:name="x"/><w:r w:rsidRPr="9"><w:t>Hello you</w:t></w:r><w:bookmarkEnd w:id="1"/></w:p>',
    },
    {
      name: "a word typed into a link the file holds inside a link (which the editor reads as one) keeps both links and the run",
      O: '<w:p><w:hyperlink r:id="rId9"><w:hyperlink r:id="rId9"><w:r><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr><w:t>https://example.org</w:t></w:r></w:hyperlink></w:hyperlink></w:p>',
      B: `<w:p>${B_PPR}<w:hyperlink r:id="rId9"><w:r>${B_RPR}<w:t>https://example.org</w:t></w:r></w:hyperlink></w:p>`,
      C: `<w:p>${B_PPR}<w:hyperlink r:id="rId9"><w:r>${B_RPR}<w:t>https://example.org/a</w:t></w:r></w:hyperlink></w:p>`,
      want: '<w:p><w:hyperlink r:id="rId9"><w:hyperlink r:id="rId9"><w:r><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr><w:t>https://example.org/a</w:t></w:r></w:hyperlink></w:hyperlink></w:p>',
    },
    {
      name: "bold applied to a run adds only the bold to the run's own properties",
      O: '<w:p><w:r><w:rPr><w:lang w:val="en-GB"/></w:rPr><w:t>Hi</w:t></w:r></w:p>',
      B: b("Hi", '<w:rPr><w:sz w:val="22"/><w:lang w:val="en-GB"/></w:rPr>'),
      C: b("Hi", '<w:rPr><w:b/><w:sz w:val="22"/><w:lang w:val="en-GB"/></w:rPr>'),
      want: '<w:p><w:r><w:rPr><w:b/><w:lang w:val="en-GB"/></w:rPr><w:t>Hi</w:t></w:r></w:p>',
    },
    {
      name: "a deleted paragraph goes, the markers between paragraphs stay",
      O: '<w:p><w:r><w:t>One</w:t></w:r></w:p><w:bookmarkStart w:id="2" w:name="y"/><w:p><w:r><w:t>Two</w:t></w:r></w:p><w:bookmarkEnd w:id="2"/><w:p><w:r><w:t>Three</w:t></w:r></w:p>',
      B: b("One") + b("Two") + b("Three"),
      C: b("One") + b("Three"),
      want: '<w:p><w:r><w:t>One</w:t></w:r></w:p><w:bookmarkStart w:id="2" w:name="y"/><w:bookmarkEnd w:id="2"/><w:p><w:r><w:t>Three</w:t></w:r></w:p>',
    },
    {
      name: "a paragraph split in two keeps the first and gives the second the file's properties",
      O: '<w:p w:rsidR="5"><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:t>AB</w:t></w:r></w:p>',
      B: `<w:p><w:pPr><w:spacing w:after="160"/><w:jc w:val="center"/></w:pPr><w:r>${B_RPR}<w:t>AB</w:t></w:r></w:p>`,
      C: `<w:p><w:pPr><w:spacing w:after="160"/><w:jc w:val="center"/></w:pPr><w:r>${B_RPR}<w:t>A</w:t></w:r></w:p><w:p><w:pPr><w:spacing w:after="160"/><w:jc w:val="center"/></w:pPr><w:r>${B_RPR}<w:t>B</w:t></w:r></w:p>`,
      want: '<w:p w:rsidR="5"><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:t>A</w:t></w:r></w:p><w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:t>B</w:t></w:r></w:p>',
    },
    {
      name: "a new page size keeps the section's other properties",
      O: `<w:p><w:r><w:t>x</w:t></w:r></w:p>${SECT_O}`,
      B: b("x") + SECT_B,
      C: b("x") + '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr>',
      want: `<w:p><w:r><w:t>x</w:t></w:r></w:p>${SECT_O.replace('w:w="12240" w:h="15840"', 'w:w="11906" w:h="16838"')}`,
    },
    {
      name: "text typed into a cell keeps the row's and the cell's properties",
      O: '<w:tbl><w:tblPr><w:tblW w:w="0"/></w:tblPr><w:tr><w:trPr><w:cantSplit/></w:trPr><w:tc><w:tcPr><w:tcBorders><w:top w:val="double"/></w:tcBorders></w:tcPr><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc></w:tr></w:tbl>',
      B: `<w:tbl><w:tblPr><w:tblW w:w="0"/></w:tblPr><w:tr><w:tc>${b("a")}</w:tc></w:tr></w:tbl>`,
      C: `<w:tbl><w:tblPr><w:tblW w:w="0"/></w:tblPr><w:tr><w:tc>${b("ab")}</w:tc></w:tr></w:tbl>`,
      want: '<w:tbl><w:tblPr><w:tblW w:w="0"/></w:tblPr><w:tr><w:trPr><w:cantSplit/></w:trPr><w:tc><w:tcPr><w:tcBorders><w:top w:val="double"/></w:tcBorders></w:tcPr><w:p><w:r><w:t>ab</w:t></w:r></w:p></w:tc></w:tr></w:tbl>',
    },
    {
      name: "an edit far from a text box and an unknown element leaves both as they were",
      O: "<w:p><w:r><mc:AlternateContent><mc:Choice><w:drawing><wps:txbx><w:txbxContent><w:p><w:r><w:t>Box</w:t></w:r></w:p></w:txbxContent></wps:txbx></w:drawing></mc:Choice></mc:AlternateContent></w:r><w:r><w:t>Text</w:t></w:r><x:y/></w:p><w:p><w:r><w:t>Two</w:t></w:r></w:p>",
      B: b("Text") + b("Two"),
      C: b("Text") + b("Two!"),
      want: "<w:p><w:r><mc:AlternateContent><mc:Choice><w:drawing><wps:txbx><w:txbxContent><w:p><w:r><w:t>Box</w:t></w:r></w:p></w:txbxContent></wps:txbx></w:drawing></mc:Choice></mc:AlternateContent></w:r><w:r><w:t>Text</w:t></w:r><x:y/></w:p><w:p><w:r><w:t>Two!</w:t></w:r></w:p>",
    },
    {
      name: "a new paragraph typed after the last takes the properties the file's paragraphs have",
      O: "<w:p><w:r><w:t>One</w:t></w:r></w:p>",
      B: b("One"),
      C: b("One") + b("New"),
      want: "<w:p><w:r><w:t>One</w:t></w:r></w:p><w:p><w:r><w:t>New</w:t></w:r></w:p>",
    },
    {
      name: "a paragraph holding only a floating box, which the editor hangs on the next paragraph, stays; the word goes into the next",
      O: `<w:p><w:pPr><w:jc w:val="right"/></w:pPr><w:r>${BOX}</w:r></w:p><w:p><w:pPr><w:ind w:left="9"/></w:pPr></w:p><w:p><w:r><w:t>Body</w:t></w:r></w:p>`,
      B: `<w:p>${B_PPR}<w:r>${B_BOX}</w:r></w:p>${b("Body")}`,
      C: `<w:p>${B_PPR}<w:r>${B_BOX}</w:r><w:r>${B_RPR}<w:t>Hi</w:t></w:r></w:p>${b("Body")}`,
      want: `<w:p><w:pPr><w:jc w:val="right"/></w:pPr><w:r>${BOX}</w:r></w:p><w:p><w:pPr><w:ind w:left="9"/></w:pPr><w:r><w:t>Hi</w:t></w:r></w:p><w:p><w:r><w:t>Body</w:t></w:r></w:p>`,
    },
    {
      name: "a page number the editor fills into a field the file left blank pairs, and the field stays as the file has it",
      O: `<w:p><w:r><w:t>Page </w:t></w:r>${field("PAGE", "")}</w:p>`,
      B: `<w:p>${B_PPR}<w:r>${B_RPR}<w:t>Page </w:t></w:r>${field("PAGE", "1", B_RPR)}</w:p>`,
      C: `<w:p>${B_PPR}<w:r>${B_RPR}<w:t>Page: </w:t></w:r>${field("PAGE", "1", B_RPR)}</w:p>`,
      want: `<w:p><w:r><w:t>Page: </w:t></w:r>${field("PAGE", "")}</w:p>`,
    },
    {
      name: "a column break the editor drops and a picture inside a text box leave the paragraph pairing, and both stay",
      O: `<w:p><w:r><w:br w:type="column"/></w:r><w:r><w:t>Skills</w:t></w:r><w:r>${BOX.replace("<w:t>Box</w:t>", "<w:drawing><pic:pic/></w:drawing>")}</w:r></w:p>`,
      B: b("Skills"),
      C: b("Skills!"),
      want: `<w:p><w:r><w:br w:type="column"/></w:r><w:r><w:t>Skills!</w:t></w:r><w:r>${BOX.replace("<w:t>Box</w:t>", "<w:drawing><pic:pic/></w:drawing>")}</w:r></w:p>`,
    },
    {
      name: "a word typed into a run the editor writes split at its line breaks keeps the file's one run",
      O: "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>One</w:t><w:br/><w:t>Two</w:t></w:r></w:p>",
      B: `<w:p>${B_PPR}<w:r>${B_RPR}<w:t>One</w:t></w:r><w:r><w:br w:type="textWrapping"/></w:r><w:r>${B_RPR}<w:t>Two</w:t></w:r></w:p>`,
      C: `<w:p>${B_PPR}<w:r>${B_RPR}<w:t>One</w:t></w:r><w:r><w:br w:type="textWrapping"/></w:r><w:r>${B_RPR}<w:t>Two more</w:t></w:r></w:p>`,
      want: "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>One</w:t><w:br/><w:t>Two more</w:t></w:r></w:p>",
    },
  ])("$name", ({ O, B, C, want }) => {
    expect(mergePart(doc(O), doc(B), doc(C), "w:body").text).toBe(doc(want));
  });

  it("answers the file's text itself when the editor's two texts agree", () => {
    const O = doc("<w:p><w:r><w:t>x</w:t></w:r><w:future/></w:p>");
    expect(mergePart(O, doc(b("x")), doc(b("x")), "w:body").text).toBe(O);
  });

  it("refuses a body whose content the editor's does not match", () => {
    expect(() =>
      mergePart(doc("<w:p><w:r><w:t>x</w:t></w:r></w:p>"), doc(b("y")), doc(b("z")), "w:body"),
    ).toThrow(MergeError);
  });
});
