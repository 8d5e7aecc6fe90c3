import { describe, expect, test } from "vitest";
import { assetFoldersOutsideRoot, pageAssetReferences, resolveFrom } from "./siteNotices";

describe("site notices", () => {
  test.each<[string, string, string, string[], string[]]>([
    ["inside the site", "/d/html/index.html", "/d/html/index.html", ["_static/a.css", "./b.js"], []],
    [
      "a page opened from its sub-folder",
      "/d/html/library/os.html",
      "/d/html/library/os.html",
      ["../_static/pygments.css", "../_static/doctools.js?v=1", "local.css", "../_static/x.css"],
      ["../_static"],
    ],
    [
      "a sub-page of the site reaching up to the root is inside",
      "/d/html/library/os.html",
      "/d/html/index.html",
      ["../_static/pygments.css"],
      [],
    ],
    [
      "web addresses and the site's root are not counted",
      "/d/html/a.html",
      "/d/html/a.html",
      ["https://cdn.example/x.css", "/abs.css", "../../up.js", "../../up.js"],
      ["../.."],
    ],
  ])("%s", (_name, page, entry, refs, folders) => {
    expect(assetFoldersOutsideRoot(page, entry, refs)).toEqual(folders);
  });

  test("references resolve from the page's folder", () => {
    expect(resolveFrom("/d/html/library/os.html", "../_static/./a.css#x")).toBe("/d/html/_static/a.css");
  });

  test("a page's style sheets and scripts are its asset references", () => {
    const doc = new DOMParser().parseFromString(
      `<link rel="Stylesheet" href="a.css"><link rel="icon" href="i.png"><script src="s.js"></script><script>1</script>`,
      "text/html",
    );
    expect(pageAssetReferences(doc)).toEqual(["a.css", "s.js"]);
  });
});
