import { afterEach, describe, expect, test } from "vitest";
import { installFakeHost, rejection, type FakeHost } from "../../test/fakeHost";
import { INTERACTIVE_CSP, buildInteractiveDocument, buildPreviewDocument } from "./frameDocuments";
import { FromFrame } from "./htmlFrameProtocol";

const DOC = "/site/index.html";
const parse = (html: string) => new DOMParser().parseFromString(html, "text/html");

let host: FakeHost | null = null;
afterEach(() => {
  host?.uninstall();
  host = null;
});

function scriptHost(scripts: Record<string, string>, assets: Record<string, string> = {}) {
  host = installFakeHost({
    answers: {
      read_relative_script: (a: Record<string, unknown>) =>
        String(a.rel) in scripts
          ? scripts[String(a.rel)]
          : rejection({ code: "file_not_found", message: "gone" }),
      read_relative_asset: (a: Record<string, unknown>) =>
        String(a.rel) in assets
          ? { mime: "image/png", base64: btoa(assets[String(a.rel)]) }
          : rejection({ code: "file_not_found", message: "gone" }),
    },
  });
  return host;
}

describe("buildInteractiveDocument", () => {
  test("each kind of script is inlined, kept or blocked", async () => {
    scriptHost({ "app.js": "window.a = 1", "lib/x.cjs": "window.x = 1", "my app.js": "window.s = 1" });
    const html = await buildInteractiveDocument({
      html: `<body>
        <script id="plain" src="app.js?v=1" defer></script>
        <script id="typed" type=" Text/JavaScript " src="lib/x.cjs"></script>
        <script id="spaced" src="my%20app.js"></script>
        <script id="module" type="module" src="mod.js"></script>
        <script id="ts" src="app.ts"></script>
        <script id="hidden" src=".secret/key.js"></script>
        <script id="data" type="text/plain" src="notes.js"></script>
        <script id="missing" src="gone.js"></script>
        <script id="https" src="HTTPS://cdn.example/x.js"></script>
        <script id="proto" src="//cdn.example/y.js"></script>
        <script id="inline">window.i = 1</script></body>`,
      docPath: DOC,
      sessionId: "s1",
    });
    const doc = parse(html);
    const byId = (id: string) => doc.getElementById(id);
    expect(byId("plain")!.textContent).toBe("window.a = 1");
    expect(byId("plain")!.getAttribute("data-ql-inlined-script")).toBe("app.js?v=1");
    expect(byId("plain")!.hasAttribute("defer") && !byId("plain")!.hasAttribute("src")).toBe(true);
    expect(byId("typed")!.textContent).toBe("window.x = 1");
    expect(byId("spaced")!.textContent).toBe("window.s = 1");
    expect(byId("https")!.getAttribute("src")).toBe("HTTPS://cdn.example/x.js");
    expect(byId("proto")!.getAttribute("src")).toBe("//cdn.example/y.js");
    expect(byId("inline")!.textContent).toBe("window.i = 1");
    const blocked = [...doc.querySelectorAll("script[data-ql-blocked-script]")].map((s) => [
      s.getAttribute("data-ql-blocked-script"),
      s.textContent,
      s.hasAttribute("src"),
    ]);
    expect(blocked).toEqual([
      ["blocked source", "", false],
      ["blocked source", "", false],
      // The host refuses hidden files; the page goes on without it.
      ["unreadable source", "", false],
      ["blocked source", "", false],
      ["unreadable source", "", false],
    ]);
    // Only script files are ever asked for, by their decoded names.
    expect(host!.callsOf("read_relative_script").map((a) => a.rel)).toEqual([
      "app.js",
      "lib/x.cjs",
      "my app.js",
      ".secret/key.js",
      "gone.js",
    ]);
    expect(host!.callsOf("read_relative_script")[0]).toEqual({ docPath: DOC, rel: "app.js", rootPath: DOC });
  });

  test("the policy comes first, the leaving script and the theme after it, the bridge last, and a meta refresh goes", async () => {
    scriptHost({}, { "a.png": "A" });
    const doc = parse(
      await buildInteractiveDocument({
        html: `<html><head><meta http-equiv=" REFRESH " content="0;url=https://evil.example"><title>t</title>
               <script id="own">window.p = 1</script></head>
               <body><img src="a.png"><p>x</p></body></html>`,
        docPath: DOC,
        sessionId: "s1",
        docId: "d1",
        rootPath: "/site/entry.html",
      }),
    );
    const head = [...doc.head.children].map(
      (e) => e.getAttribute("http-equiv") ?? e.getAttribute("name") ?? (e.id || e.localName),
    );
    expect(head).toEqual(["Content-Security-Policy", "script", "style", "viewport", "title", "own"]);
    expect(doc.head.children[1].hasAttribute("data-ql-leaving")).toBe(true);
    expect(doc.head.firstElementChild!.getAttribute("content")).toBe(INTERACTIVE_CSP);
    expect(doc.head.children[2].hasAttribute("data-ql-theme-style")).toBe(true);
    expect(doc.body.lastElementChild!.hasAttribute("data-ql-link-bridge")).toBe(true);
    expect(doc.body.lastElementChild!.textContent).toContain(`"s1"`);
    expect(doc.querySelector("img")!.getAttribute("src")).toMatch(/^data:image\/png;base64,/);
    expect(host!.callsOf("read_relative_asset")[0].rootPath).toBe("/site/entry.html");
  });

  // The page's scripts run after it: taking the parent window away or stopping the event does not keep
  // our document's leaving from the viewer.
  test("the leaving script tells the parent when our document is unloaded", async () => {
    scriptHost({});
    const doc = parse(
      await buildInteractiveDocument({ html: "<p>x</p>", docPath: DOC, sessionId: "s1", docId: "d1" }),
    );
    const posted: unknown[] = [];
    const win = Object.assign(new EventTarget(), {
      parent: { postMessage: (m: unknown, origin: string) => posted.push([m, origin]) },
    });
    new Function("window", doc.querySelector("script[data-ql-leaving]")!.textContent!)(win);
    win.parent = { postMessage: () => posted.push("the page's") };
    win.addEventListener("pagehide", (e) => e.stopImmediatePropagation(), true);
    win.addEventListener("beforeunload", (e) => e.stopImmediatePropagation(), true);
    expect(posted).toEqual([]);
    const said = [{ type: FromFrame.leaving, sessionId: "s1", doc: "d1" }, "*"];
    win.dispatchEvent(new Event("beforeunload"));
    expect(posted).toEqual([said]);
    win.dispatchEvent(new Event("pagehide"));
    expect(posted).toEqual([said, said]);
  });

  test("a page without head gets one; its own viewport is kept", async () => {
    scriptHost({});
    const doc = parse(
      await buildInteractiveDocument({
        html: `<meta name="Viewport" content="width=500"><p>x</p>`,
        docPath: DOC,
        sessionId: "s1",
      }),
    );
    expect([...doc.querySelectorAll("meta[name]")].map((m) => m.getAttribute("content"))).toEqual([
      "width=500",
    ]);
  });

  test.each<[{ fragment?: string; scrollY?: number }, string[]]>([
    [{ fragment: "intro", scrollY: 300 }, ["data-ql-scroll"]],
    [{ scrollY: 120.6 }, ["data-ql-scroll-y"]],
    [{ scrollY: 0 }, []],
    [{}, []],
  ])("scroll scripts for %j", async (where, markers) => {
    scriptHost({});
    const doc = parse(
      await buildInteractiveDocument({ html: "<p>x</p>", docPath: DOC, sessionId: "s1", ...where }),
    );
    const after = [...doc.body.querySelectorAll("script[data-ql-link-bridge] ~ script")];
    expect(after.map((s) => s.getAttributeNames().find((n) => n.startsWith("data-ql-")))).toEqual(markers);
    if (where.scrollY === 120.6) expect(after[0].textContent).toContain("y=121");
    if ("fragment" in where) expect(after[0].textContent).toContain(`"intro"`);
  });
});

describe("buildPreviewDocument", () => {
  test("the page's code is gone and only the nonce'd bridge may run", async () => {
    scriptHost({ "app.js": "x" }, { "a.png": "A" });
    const { html, printable } = await buildPreviewDocument({
      html: `<html lang="en"><head><style>body.dark{color:red}</style><script>window.x=1</script>
             <meta http-equiv="refresh" content="0;url=https://evil.example"><base href="https://evil.example/">
             <link rel="prefetch" href="https://evil.example/p"></head>
             <body class="dark"><img src="a.png" onerror="alert(1)"><img src="https://evil.example/t.png">
             <a href="javascript:alert(1)">j</a><iframe src="https://evil.example"></iframe><form action="x"></form>
             <object data="x"></object><embed src="x"><svg onload="alert(1)"></svg><p onclick="x()">t</p>
             <script src="app.js"></script></body></html>`,
      docPath: DOC,
      sessionId: "s1",
    });
    const doc = parse(html);
    const scripts = [...doc.querySelectorAll("script")];
    expect(scripts).toHaveLength(1);
    const nonce = scripts[0].getAttribute("nonce")!;
    expect(nonce).toMatch(/^[0-9a-z]{16,}$/i);
    const csp = doc.head.firstElementChild!.getAttribute("content")!;
    expect(csp).toContain(`script-src 'nonce-${nonce}'`);
    expect(csp).toMatch(/default-src 'none'.*img-src data: blob:;/);
    expect(doc.querySelectorAll("iframe, form, object, embed, base, link").length).toBe(0);
    expect([...doc.querySelectorAll("meta[http-equiv]")].map((m) => m.getAttribute("http-equiv"))).toEqual([
      "Content-Security-Policy",
    ]);
    expect(
      [...doc.querySelectorAll("*")].flatMap((e) => e.getAttributeNames().filter((n) => n.startsWith("on"))),
    ).toEqual([]);
    expect(doc.querySelector("a")!.hasAttribute("href")).toBe(false);
    expect(doc.body.classList.contains("dark")).toBe(true);
    expect(doc.documentElement.lang).toBe("en");
    expect(doc.querySelector("style:not([data-ql-theme-style])")!.textContent).toBe("body.dark{color:red}");
    expect(doc.querySelector("img")!.getAttribute("src")).toMatch(/^data:image\/png;base64,/);
    // What printing the preview puts on paper is the sanitised page without the bridge.
    expect(printable).not.toMatch(/<script|nonce=/i);
    expect(printable).toContain("body.dark{color:red}");
    // The page's scripts are never even read.
    expect(host!.callsOf("read_relative_script")).toEqual([]);
  });
});
