import { describe, expect, test } from "vitest";
import type { OpenDocument } from "../hostBridge";
import { grantHolders } from "./sessionCore";

describe("grants", () => {
  test("a path keeps its grant while a tab, a page set, an import or a closed tab holds it", () => {
    const held = {
      openDocs: [{ path: "/u/a.html" } as OpenDocument],
      htmlPages: new Map([
        ["/u/a.html", new Map([["/u/b.html", { original: "", edited: "", encoding: "UTF-8" }]])],
      ]),
      mdxGrants: new Map([["/u/x.mdx", new Set(["/u/c.js"])]]),
      closedTabs: [{ path: "/u/d.txt" }, { path: "web:https://e/", url: "https://e/" }],
    };
    expect(
      ["/u/a.html", "/u/b.html", "/u/c.js", "/u/d.txt", "/u/z.txt"].map((p) => grantHolders(p, held)),
    ).toEqual([1, 1, 1, 1, 0]);
  });
});
