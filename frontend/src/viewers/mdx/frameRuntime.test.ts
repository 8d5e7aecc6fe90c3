import { afterEach, describe, expect, test, vi } from "vitest";
import { compileMdx } from "./compile";
import { mdxFrameDocument } from "./frameRuntime";
import type { ImportHost } from "./imports";
import { FromFrame, ToFrame } from "./mdxFrameProtocol";

type Posted = { type: string; sessionId: string } & Record<string, unknown>;

// A frame of this page running the runtime from the shipped document's own script text.
function frame(sessionId = "s1") {
  const iframe = document.createElement("iframe");
  document.body.appendChild(iframe);
  const win = iframe.contentWindow! as Window & typeof globalThis;
  win.document.open();
  win.document.write(`<!doctype html><html><head></head><body><div id="root"></div></body></html>`);
  win.document.close();
  const posted: Posted[] = [];
  const parent = win.parent;
  vi.spyOn(parent, "postMessage").mockImplementation((data: unknown) => void posted.push(data as Posted));
  const shipped = new DOMParser().parseFromString(mdxFrameDocument(sessionId), "text/html");
  const script = shipped.querySelector("script[data-ql-mdx-bridge]")!.textContent!;
  new Function("window", script)(win);
  const send = (data: Record<string, unknown>, source: Window | null = parent) =>
    win.dispatchEvent(new win.MessageEvent("message", { data, source }));
  const root = () => win.document.getElementById("root")!;
  const errors = () => posted.filter((p) => p.type === FromFrame.runtimeError);
  return { win, doc: win.document, posted, send, root, errors, sessionId };
}

const DOC = "/d/doc.mdx";
function hostOf(files: Record<string, string>): ImportHost {
  const path = (doc: string, rel: string) => doc.slice(0, doc.lastIndexOf("/") + 1) + rel;
  return {
    grant: async (doc, rel) => (path(doc, rel) in files ? path(doc, rel) : null),
    read: async (doc, rel) => files[path(doc, rel)] ?? null,
  };
}

async function render(f: ReturnType<typeof frame>, source: string, files: Record<string, string> = {}) {
  const r = await compileMdx(source, { documentPath: DOC, rootPath: DOC, host: hostOf(files) });
  if (!r.ok) throw new Error(r.error.message);
  f.send({ type: ToFrame.compiled, sessionId: f.sessionId, entryId: r.entryId, modules: r.modules });
}

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

describe("MDX frame runtime", () => {
  test("a document importing an MDX part that imports a component renders all three", async () => {
    const f = frame();
    await render(f, "import Intro from './parts/intro.mdx'\n\n# Title\n\n<Intro who=\"you\" />\n", {
      "/d/parts/intro.mdx": "import Chart from './chart.jsx'\n\nHello **{props.who}**\n\n<Chart n={3} />\n",
      "/d/parts/chart.jsx":
        "export default function Chart({ n }) {\n  return <figure className=\"chart\" style={{ marginTop: 4, color: '' }}>{[...Array(n)].map((_, i) => <span key={i}>{i}</span>)}</figure>;\n}\n",
    });
    expect(f.errors()).toEqual([]);
    expect(f.root().querySelector("h1")?.textContent).toBe("Title");
    expect(f.root().querySelector("strong")?.textContent).toBe("you");
    const chart = f.root().querySelector("figure.chart")!;
    expect(chart.getAttribute("style")).toBe("margin-top:4");
    expect(chart.textContent).toBe("012");
  });

  test("built-in components, typescript and fragments", async () => {
    const f = frame();
    await render(
      f,
      "import { label } from './l.ts'\n\n<Callout type=\"warning\">Mind {label}</Callout>\n\n<Frontmatter data={{ title: 'T', tags: ['a'] }} />\n\n<>frag</>\n",
      { "/d/l.ts": "export const label: string = 'the gap';\n" },
    );
    expect(f.errors()).toEqual([]);
    const callout = f.root().querySelector("aside.ql-mdx-callout") as HTMLElement;
    expect(callout.querySelector(".ql-mdx-label")?.textContent).toBe("WARNING");
    expect(callout.textContent).toContain("Mind the gap");
    expect(callout.getAttribute("style")).toContain("#d97706");
    expect([...f.root().querySelectorAll(".ql-mdx-frontmatter dd")].map((d) => d.textContent)).toEqual([
      "T",
      '["a"]',
    ]);
    expect(f.root().textContent).toContain("frag");
  });

  test("a throwing click handler is reported as an event handler error", async () => {
    const f = frame();
    await render(
      f,
      "export const Boom = () => <button onClick={() => { throw new Error('kaboom') }}>go</button>\n\n<Boom />\n",
    );
    f.root().querySelector("button")!.click();
    expect(f.errors()).toEqual([expect.objectContaining({ name: "EventHandlerError", message: "kaboom" })]);
  });

  const shownFailure = (f: ReturnType<typeof frame>) =>
    f.root().querySelector('pre.ql-mdx-runtime-error[data-ql-runtime-error="1"]')?.textContent;

  test.each<[string, string, Record<string, string>, string]>([
    [
      "a component that is not a function or tag",
      "export const X = 5\n\n<X />",
      {},
      "Unknown component type in MDX preview.",
    ],
    ["a throwing module", "import A from './a.js'\n\n<A />", { "/d/a.js": "throw new Error('top');" }, "top"],
  ])("%s shows the failure in the frame and reports it", async (_name, source, files, message) => {
    const f = frame();
    await render(f, source, files);
    expect(shownFailure(f)).toBe(message);
    expect(f.errors()).toEqual([expect.objectContaining({ message })]);
  });

  test("a graph without a module the document names fails, and a later good graph replaces the failure", async () => {
    const f = frame();
    const host = hostOf({ "/d/a.jsx": "export default () => <i>a</i>" });
    const r = await compileMdx("import A from './a.jsx'\n\n<A />", {
      documentPath: DOC,
      rootPath: DOC,
      host,
    });
    if (!r.ok) throw new Error(r.error.message);
    f.send({
      type: ToFrame.compiled,
      sessionId: "s1",
      entryId: r.entryId,
      modules: { [r.entryId]: r.modules[r.entryId] },
    });
    expect(shownFailure(f)).toMatch(
      /^Missing contained MDX module: https:\/\/quillet-mdx\.invalid\/d\/a\.jsx$/,
    );
    f.send({ type: ToFrame.compiled, sessionId: "s1", entryId: r.entryId, modules: r.modules });
    expect(shownFailure(f)).toBeUndefined();
    expect(f.root().querySelector("i")?.textContent).toBe("a");
  });

  test("a module cannot load anything outside the graph", async () => {
    const f = frame();
    await render(f, "import A from './a.js'\n\n<A />", {
      "/d/a.js": "module.exports = require('https://evil.example/x.js');",
    });
    expect(f.errors()[0]?.message).toBe("Blocked external module import: https://evil.example/x.js");
  });

  test("messages count only from the parent with the session id", async () => {
    const f = frame();
    const r = await compileMdx("# ok", { documentPath: DOC, rootPath: DOC, host: hostOf({}) });
    if (!r.ok) throw new Error("compile");
    const msg = { type: ToFrame.compiled, entryId: r.entryId, modules: r.modules };
    f.send({ ...msg, sessionId: "other" });
    f.send({ ...msg, sessionId: f.sessionId }, f.win);
    expect(f.root().textContent).toBe("");
    f.send({ ...msg, sessionId: f.sessionId });
    expect(f.root().textContent).toBe("ok");
  });

  test("links, fragments and the find key become messages", async () => {
    const f = frame();
    await render(f, "[web](https://example.com) [file](./b.mdx) [here](#h)\n\n## H\n");
    const click = (el: Element, init: MouseEventInit = {}) => {
      const e = new f.win.MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
      el.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const [web, file, here] = f.root().querySelectorAll("a");
    expect(click(web)).toBe(true);
    expect(click(file, { ctrlKey: true })).toBe(true);
    expect(click(here)).toBe(true);
    const key = new f.win.KeyboardEvent("keydown", {
      key: "f",
      ctrlKey: true,
      bubbles: true,
      cancelable: true,
    });
    f.doc.body.dispatchEvent(key);
    expect(key.defaultPrevented).toBe(true);
    expect(f.posted.filter((p) => p.type !== FromFrame.height)).toEqual([
      { type: FromFrame.link, sessionId: "s1", href: "https://example.com", newTab: false },
      { type: FromFrame.link, sessionId: "s1", href: "./b.mdx", newTab: true },
      { type: FromFrame.findOpen, sessionId: "s1" },
    ]);
  });

  test("find counts and steps through matches, locale-aware; print answers with the root's markup", async () => {
    const f = frame();
    await render(f, "Straße and STRASSE and straße\n");
    f.send({
      type: ToFrame.find,
      sessionId: "s1",
      requestId: 7,
      query: "STRAßE",
      matchCase: false,
      wholeWord: true,
    });
    f.send({ type: ToFrame.findStep, sessionId: "s1", requestId: 8, delta: -1 });
    f.send({
      type: ToFrame.find,
      sessionId: "s1",
      requestId: 9,
      query: "nothing",
      matchCase: false,
      wholeWord: false,
    });
    f.send({ type: ToFrame.findStep, sessionId: "s1", requestId: 10, delta: 1 });
    const results = f.posted.filter((p) => p.type === FromFrame.findResult);
    expect(results.map(({ requestId, count, activeIndex }) => [requestId, count, activeIndex])).toEqual([
      [7, 2, 0],
      [8, 2, 1],
      [9, 0, -1],
      [10, 0, -1],
    ]);
    f.send({ type: ToFrame.print, sessionId: "s1", requestId: "r1" });
    const printed = f.posted.find((p) => p.type === FromFrame.printContent)!;
    expect(printed.requestId).toBe("r1");
    expect(printed.html).toMatch(/^<div id="root">.*Straße/s);
  });
});
