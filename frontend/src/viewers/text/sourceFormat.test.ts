import { describe, expect, test } from "vitest";
import { applyInlineWrap, formatHtmlSource, formatSource, sourceDiagnostics } from "./sourceFormat";

describe("formatSource", () => {
  test("plain and Markdown sources lose trailing blanks and end with one line feed", () => {
    expect(formatSource("plain", "a  \r\nb\t\r\n\n\n")).toBe("a\nb\n");
  });

  test("Markdown keeps its hard breaks and its fenced code as written", () => {
    const md = "line one  \nline two\nlast  \n\n```\ncode   \n```\nend \n";
    expect(formatSource("markdown", md)).toBe("line one  \nline two\nlast\n\n```\ncode   \n```\nend\n");
  });

  test("is idempotent", () => {
    const md = "a  \nb\n\n~~~js\nx  \n~~~\n";
    const once = formatSource("markdown", md);
    expect(formatSource("markdown", once)).toBe(once);
  });
});

describe("formatHtmlSource", () => {
  test("puts block structure on indented lines", () => {
    expect(
      formatHtmlSource("<!doctype html><html><body><div><p>Hi</p><ul><li>a</li></ul></div></body></html>"),
    ).toBe(
      [
        "<!doctype html>",
        "<html>",
        "  <body>",
        "    <div>",
        "      <p>Hi</p>",
        "      <ul>",
        "        <li>a</li>",
        "      </ul>",
        "    </div>",
        "  </body>",
        "</html>",
        "",
      ].join("\n"),
    );
  });

  test.each([
    ["inline white space", "<p>Hello <b>world</b>.</p>", "<p>Hello <b>world</b>.</p>\n"],
    ["no space where there was none", "<p>a<span>b</span>c</p>", "<p>a<span>b</span>c</p>\n"],
    ["pre", "<div><pre>  x\n    y  </pre></div>", "<div>\n  <pre>  x\n    y  </pre>\n</div>\n"],
    [
      "textarea",
      "<form><textarea>  keep\n me </textarea></form>",
      "<form>\n  <textarea>  keep\n me </textarea>\n</form>\n",
    ],
    [
      "script",
      "<head><script>if (a<b) {\n  x()  }</script></head>",
      "<head>\n  <script>if (a<b) {\n  x()  }</script>\n</head>\n",
    ],
    [
      "style",
      "<head><style> p > a { x: y } </style></head>",
      "<head><style> p > a { x: y } </style></head>\n",
    ],
  ])("leaves %s alone", (_, src, out) => {
    expect(formatHtmlSource(src)).toBe(out);
  });

  test("is idempotent", () => {
    const once = formatHtmlSource("<div><p>x <i>y</i></p><pre> a </pre></div>");
    expect(formatHtmlSource(once)).toBe(once);
  });
});

describe("sourceDiagnostics", () => {
  test("an unclosed div and a stray closing span give two warnings", () => {
    const d = sourceDiagnostics("html", "<div>\n<p>x</p></span>\n");
    expect(d.filter((x) => x.severity === "warning").map((x) => x.message)).toEqual([
      "<div> is not closed.",
      "Closing </span> does not match <div>.",
    ]);
  });

  test("trailing white space is reported, but not in plain text nor as a Markdown hard break", () => {
    expect(sourceDiagnostics("plain", "a  \n")).toEqual([]);
    expect(sourceDiagnostics("markdown", "a  \nb \n").map((x) => [x.from, x.to])).toEqual([[5, 6]]);
  });
});

describe("applyInlineWrap", () => {
  test("a trailing blank stays outside the stars", () => {
    const c = applyInlineWrap("say hello now", 4, 10, "**", "**");
    expect(c).toMatchObject({ text: "**hello**", from: 4, to: 9 });
  });
  test("an empty selection puts the cursor between the marks", () => {
    expect(applyInlineWrap("ab", 1, 1, "*", "*")).toMatchObject({ text: "**", selFrom: 2 });
  });
});
