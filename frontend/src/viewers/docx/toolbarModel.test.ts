import { describe, expect, it } from "vitest";
import {
  clampZoom,
  fontSizeCommand,
  highlightCommand,
  paragraphStyles,
  shownAlignment,
  shownFontSize,
  stepZoom,
  styleLabel,
  tableGridLabel,
  textColourCommand,
  zoomLabel,
} from "./toolbarModel";

const styles = [
  { styleId: "Heading1", type: "paragraph", name: "heading 1" },
  { styleId: "Quote", type: "paragraph" },
  { styleId: "Strong", type: "character", name: "Strong" },
  { styleId: "Secret", type: "paragraph", name: "Secret", hidden: true },
];

describe("the Word toolbar's controls", () => {
  it.each([
    ["11 pt is sent as 22 half-points", fontSizeCommand(11), { type: "fontSize", value: 22 }],
    [
      "a colour pick is sent as rgb",
      textColourCommand("E5484D"),
      { type: "textColor", value: { rgb: "E5484D" } },
    ],
    [
      "a highlight pick is sent as its hex",
      highlightCommand("FFFF00"),
      { type: "highlightColor", value: "FFFF00" },
    ],
    ["No highlight sends none", highlightCommand(null), { type: "highlightColor", value: "none" }],
  ])("%s", (_name, command, expected) => {
    expect(command).toEqual(expected);
  });

  it.each([
    [22, 11],
    [21, 11],
    [23, 12],
    [17, 9],
    [undefined, null],
    [0, null],
    [Number.NaN, null],
  ])("%s half-points show as %s", (half, shown) => {
    expect(shownFontSize(half)).toBe(shown);
  });

  it.each([
    [{}, "left"],
    [{ alignment: "" }, "left"],
    [{ alignment: "center" }, "center"],
    [{ alignment: "both" }, "both"],
  ])("alignment %j shows %s", (selection, shown) => {
    expect(shownAlignment(selection)).toBe(shown);
  });

  it.each([
    [1, 1, 1.1],
    [1.95, 1, 2],
    [2, 1, 2],
    [0.55, -1, 0.5],
    [0.5, -1, 0.5],
    // Steps land on hundredths, not on binary fractions.
    [0.7, 1, 0.8],
  ])("zoom %s stepped %s is %s", (zoom, dir, next) => {
    expect(stepZoom(zoom, dir as 1 | -1)).toBe(next);
  });

  it.each([
    [3, 2],
    [0.1, 0.5],
    [1.234, 1.23],
    [Number.NaN, 1],
  ])("zoom %s is clamped and rounded to %s", (zoom, set) => {
    expect(clampZoom(zoom)).toBe(set);
  });

  it("labels", () => {
    expect(zoomLabel(1.1)).toBe("110%");
    expect(tableGridLabel({ rows: 3, columns: 4 })).toBe("3 × 4");
    expect(tableGridLabel(null)).toBe("Insert table");
  });

  it.each([
    ["Heading1", "heading 1"],
    ["Quote", "Quote"],
    ["Gone", "Gone"],
    [undefined, "Normal"],
  ])("style %s is labelled %s", (id, label) => {
    expect(styleLabel(id, styles)).toBe(label);
  });

  it("lists the paragraph styles that are not hidden, in the document's order", () => {
    expect(paragraphStyles(styles).map((s) => s.styleId)).toEqual(["Heading1", "Quote"]);
    expect(paragraphStyles(undefined)).toEqual([]);
  });
});
