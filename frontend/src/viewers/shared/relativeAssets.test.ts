import { afterEach, describe, expect, test } from "vitest";
import { installFakeHost, rejection, type FakeHost } from "../../test/fakeHost";
import {
  createInlineBudget,
  inlineCssUrls,
  inlineRelativeAssets,
  missingImagePlaceholder,
} from "./relativeAssets";

const DOC = "/site/pages/index.html";
const ROOT = "/site/pages/index.html";

// A folder of files the fake host serves; anything else is refused the way the host refuses it.
function siteHost(files: Record<string, string>): FakeHost {
  return installFakeHost({
    answers: {
      read_relative_asset: (a: Record<string, unknown>) => {
        const rel = String(a.rel);
        if (!(rel in files))
          return rejection({ code: "file_not_found", message: "No such file or directory" });
        const ext = rel.split(".").pop();
        const mime = ext === "css" ? "text/css" : ext === "woff2" ? "font/woff2" : "image/png";
        return { mime, base64: btoa(files[rel]) };
      },
    },
  });
}

const parse = (html: string) => new DOMParser().parseFromString(html, "text/html");
const b64 = (s: string) => btoa(s);

let host: FakeHost | null = null;
afterEach(() => {
  host?.uninstall();
  host = null;
});

describe("inlineRelativeAssets", () => {
  test("without a document path the text is left as it is", async () => {
    host = siteHost({});
    expect(await inlineRelativeAssets(`<img src="a.png">`, null)).toBe(`<img src="a.png">`);
    expect(host.calls).toEqual([]);
  });

  test("images, media and style sheets become data, each read by its file name", async () => {
    host = siteHost({
      "my pic.png": "P",
      "css/site.css": "body{background:url('../img/bg.png')} @font-face{src:url(../fonts/a.woff2)}",
      "css/../img/bg.png": "B",
      "css/../fonts/a.woff2": "F",
      "clip.png": "V",
      "inline.png": "I",
    });
    const out = parse(
      await inlineRelativeAssets(
        `<html><head><link rel="Stylesheet" href="css/site.css?v=2" media="screen">
         <style>p{background:url("inline.png")}</style></head>
         <body><img src="my%20pic.png?x=1#frag"><video src="clip.png#t=3"></video>
         <img src="https://example.com/remote.png"><img src="data:image/png;base64,AA=="></body></html>`,
        DOC,
        ROOT,
      ),
    );
    expect(host.callsOf("read_relative_asset").map((a) => a.rel)).toEqual([
      "my pic.png",
      "clip.png",
      "css/site.css",
      "css/../img/bg.png",
      "css/../fonts/a.woff2",
      "inline.png",
    ]);
    expect(host.callsOf("read_relative_asset")[0]).toEqual({
      docPath: DOC,
      rel: "my pic.png",
      rootPath: ROOT,
    });
    const imgs = [...out.querySelectorAll("img")].map((i) => i.getAttribute("src"));
    expect(imgs).toEqual([
      `data:image/png;base64,${b64("P")}`,
      "https://example.com/remote.png",
      "data:image/png;base64,AA==",
    ]);
    expect(out.querySelector("video")!.getAttribute("src")).toBe(`data:image/png;base64,${b64("V")}`);
    expect(out.querySelector("link")).toBeNull();
    const sheet = out.querySelector("style[data-ql-inlined]")!;
    expect(sheet.getAttribute("media")).toBe("screen");
    // The sheet's references are read relative to the sheet's folder, not the page's.
    expect(sheet.textContent).toContain(`url("data:image/png;base64,${b64("B")}")`);
    expect(sheet.textContent).toContain(`url("data:font/woff2;base64,${b64("F")}")`);
    expect(out.querySelector("style:not([data-ql-inlined])")!.textContent).toContain(b64("I"));
  });

  test("a missing image shows the placeholder and keeps its source; a missing sheet goes", async () => {
    host = siteHost({});
    const out = parse(
      await inlineRelativeAssets(
        `<link rel="stylesheet" href="gone.css"><img alt="Logo" src="gone.png"><audio src="gone.mp3"></audio>`,
        DOC,
      ),
    );
    const img = out.querySelector("img")!;
    expect(img.getAttribute("data-ql-missing-src")).toBe("gone.png");
    expect(img.getAttribute("src")).toBe(missingImagePlaceholder("Logo", "gone.png"));
    expect(out.querySelector("link")).toBeNull();
    expect(out.querySelector("audio")!.getAttribute("src")).toBe("gone.mp3");
  });

  test("an inlined image loses its other candidates, which would show broken", async () => {
    host = siteHost({ "a.png": "A" });
    const out = parse(
      await inlineRelativeAssets(
        `<picture><source srcset="a.webp 2x"><source srcset="https://cdn/a.avif">
         <img src="a.png" srcset="a@2x.png 2x" sizes="50vw"></picture>`,
        DOC,
      ),
    );
    const img = out.querySelector("img")!;
    expect(img.hasAttribute("srcset") || img.hasAttribute("sizes")).toBe(false);
    expect([...out.querySelectorAll("source")].map((s) => s.getAttribute("srcset"))).toEqual([
      "https://cdn/a.avif",
    ]);
  });

  test("a page of 300 images inlines the first 250 and leaves the rest as written", async () => {
    const files = Object.fromEntries(Array.from({ length: 300 }, (_, i) => [`i${i}.png`, "x"]));
    host = siteHost(files);
    const html = Array.from({ length: 300 }, (_, i) => `<img src="i${i}.png">`).join("");
    const srcs = [...parse(await inlineRelativeAssets(html, DOC)).querySelectorAll("img")].map((i) =>
      i.getAttribute("src"),
    );
    expect(srcs.filter((s) => s!.startsWith("data:"))).toHaveLength(250);
    expect(srcs.slice(250)).toEqual(Array.from({ length: 50 }, (_, i) => `i${i + 250}.png`));
    expect(host.callsOf("read_relative_asset")).toHaveLength(250);
  });

  test("the byte budget leaves what no longer fits as written", async () => {
    host = siteHost({ "big.png": "x".repeat(300), "small.png": "y" });
    const url = (s: string) => `data:image/png;base64,${b64(s)}`;
    const budget = createInlineBudget({ bytes: url("x".repeat(300)).length + 10 });
    const out = parse(
      await inlineRelativeAssets(`<img src="big.png"><img src="small.png">`, DOC, undefined, budget),
    );
    expect([...out.querySelectorAll("img")].map((i) => i.getAttribute("src"))).toEqual([
      url("x".repeat(300)),
      "small.png",
    ]);
  });

  test("no more than eight requests are in flight", async () => {
    let running = 0;
    let most = 0;
    host = installFakeHost({
      answers: {
        read_relative_asset: async () => {
          most = Math.max(most, ++running);
          await new Promise((r) => setTimeout(r, 0));
          running--;
          return { mime: "image/png", base64: "AA==" };
        },
      },
    });
    const html = Array.from({ length: 30 }, (_, i) => `<img src="i${i}.png">`).join("");
    await inlineRelativeAssets(html, DOC);
    expect(most).toBe(8);
  });
});

describe("inlineCssUrls", () => {
  test("each distinct file is read once; unknown, absolute and data references stay", async () => {
    host = siteHost({ "css/a.png": "A" });
    const css =
      `a{background:url(a.png)} b{background:url( 'a.png' )} c{background:url("missing.png")}` +
      ` d{background:url(/abs.png)} e{background:url(data:image/png;base64,AA==)} f{filter:url(#f)}`;
    const out = await inlineCssUrls(css, "css", DOC);
    expect(host.callsOf("read_relative_asset").map((a) => a.rel)).toEqual(["css/a.png", "css/missing.png"]);
    expect(out.match(/url\("data:image\/png;base64,QQ=="\)/g)).toHaveLength(2);
    expect(out).toContain(`url("missing.png")`);
    expect(out).toContain("url(/abs.png)");
    expect(out).toContain("url(data:image/png;base64,AA==)");
    expect(out).toContain("url(#f)");
  });
});

describe("missingImagePlaceholder", () => {
  test.each([
    ["the alt text", "Team photo", "img/x.png", "Team photo"],
    ["the file name", "", "img/my%20pic.png", "my pic.png"],
    ["a fallback", null, "", "missing image"],
    ["escaped", `<b>"x"&'y'`, "", "&#60;b&#62;&#34;x&#34;&#38;&#39;y&#39;"],
  ])("labels with %s", (_what, alt, src, label) => {
    const svg = decodeURIComponent(
      missingImagePlaceholder(alt, src).replace(/^data:image\/svg\+xml;charset=utf-8,/, ""),
    );
    expect(svg).toContain(`>${label}</text>`);
    expect(svg).toContain("Image not found");
    expect(parse(svg).querySelector("svg, parsererror")).not.toBeNull();
  });

  test("cuts a long label to 48 characters", () => {
    const svg = decodeURIComponent(missingImagePlaceholder("x".repeat(80), null));
    expect(svg).toContain(`>${"x".repeat(48)}</text>`);
  });
});
