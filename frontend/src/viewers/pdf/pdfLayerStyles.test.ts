import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { cssBlocks, layerStyles } from "../../../pdfjsAssets";

const viewerSheet = readFileSync(
  join(__dirname, "../../../node_modules/pdfjs-dist/web/pdf_viewer.css"),
  "utf8",
);

describe("the PDF layers' share of pdf.js's stylesheet", () => {
  it("splits blocks at their own braces, not those in strings and comments", () => {
    const css = `/* a } comment { */ .a { content: "}"; b: 'x{' } @import "x.css"; @media print { .b { c: d } }`;
    expect(cssBlocks(css)).toEqual([
      { prelude: ".a", body: ` content: "}"; b: 'x{' ` },
      { prelude: '@import "x.css"', body: null },
      { prelude: "@media print", body: " .b { c: d } " },
    ]);
  });

  it("keeps the layers' rules, the custom properties and the media blocks that hold either", () => {
    const css = [
      ":root { --x: 1; }",
      ".textLayer { & span { color: red; } }",
      ":is(.annotationLayer, .annotationEditorLayer) .popup { z: 1 }",
      ".annotationEditorLayer .ink { z: 2 }",
      "#viewsManager { z: 3 }",
      ".mytextLayer { z: 4 }",
      "@media (forced-colors: active) { :root { --x: 2; } .toggle-button { z: 5 } }",
      "@media print { .sidebar { z: 6 } }",
      ".annotationLayer .icon { background: url(images/checkmark.svg); }",
    ].join("\n");
    expect(layerStyles(css, "/node_modules/pdfjs-dist/web")).toBe(
      [
        ":root{ --x: 1; }",
        ".textLayer{ & span { color: red; } }",
        ":is(.annotationLayer, .annotationEditorLayer) .popup{ z: 1 }",
        "@media (forced-colors: active){:root{ --x: 2; }}",
        ".annotationLayer .icon{ background: url(/node_modules/pdfjs-dist/web/images/checkmark.svg); }",
      ].join("\n"),
    );
  });

  it("takes from the shipped sheet what the text and link layers use, and little else", () => {
    const kept = layerStyles(viewerSheet);
    for (const selector of [".textLayer", ".annotationLayer", ":root"]) expect(kept).toContain(selector);
    for (const unused of ["#viewsManager", "#addSignatureDialog", ".toggle-button", ".dialog"])
      expect(kept).not.toContain(unused);
    expect(kept.length).toBeLessThan(viewerSheet.length / 3);
    const braces = (t: string) => [...t].reduce((n, c) => n + (c === "{" ? 1 : c === "}" ? -1 : 0), 0);
    expect(braces(kept)).toBe(0);
  });
});
