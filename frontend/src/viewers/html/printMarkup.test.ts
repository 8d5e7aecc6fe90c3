import { describe, expect, test } from "vitest";
import { printableMarkup, scopePageSelectors } from "./printMarkup";

describe("print markup", () => {
  test.each([
    ["body", "body{font-family:Georgia;color:#333}", "[data-ql-print-body]{font-family:Georgia;color:#333}"],
    [
      "html and :root",
      "html, :root { --fg: red }",
      "[data-ql-print-root], [data-ql-print-root] { --fg: red }",
    ],
    [
      "a compound and a descendant",
      "body.dark p, html>body{x:1}",
      "[data-ql-print-body].dark p, [data-ql-print-root]>[data-ql-print-body]{x:1}",
    ],
    [
      "names that only contain the words",
      ".body, #html, tbody, body-text, [data-body]{x:1}",
      ".body, #html, tbody, body-text, [data-body]{x:1}",
    ],
    [
      "inside @media",
      "@media print { body { color: black } }",
      "@media print { [data-ql-print-body] { color: black } }",
    ],
    [
      "blocks, strings and comments are left alone",
      '@font-face{font-family:"body"} /* body{} */ p::after{content:"}body{"} @keyframes body{from{x:1}}',
      '@font-face{font-family:"body"} /* body{} */ p::after{content:"}body{"} @keyframes body{from{x:1}}',
    ],
  ])("%s", (_name, css, expected) => {
    expect(scopePageSelectors(css)).toBe(expected);
  });

  test("the page's html and body become wrappers that keep their attributes, after the page's styles", () => {
    const out = printableMarkup(
      `<html lang="en" class="t"><head><style>body{font-family:Georgia}</style></head>` +
        `<body class="doc" style="color: rgb(120, 0, 0)"><p>text</p><style>html{x:1}</style></body></html>`,
    );
    const host = document.createElement("div");
    host.innerHTML = out;
    expect(host.firstElementChild!.outerHTML).toBe(
      "<style>[data-ql-print-body]{font-family:Georgia}</style>",
    );
    const root = host.querySelector("[data-ql-print-root]")!;
    expect([root.getAttribute("lang"), root.className]).toEqual(["en", "t"]);
    const body = root.querySelector(":scope > [data-ql-print-body]")!;
    expect([body.className, body.getAttribute("style")]).toEqual(["doc", "color: rgb(120, 0, 0)"]);
    expect(body.innerHTML).toBe("<p>text</p><style>[data-ql-print-root]{x:1}</style>");
  });
});
