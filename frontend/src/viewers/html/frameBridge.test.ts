import { afterEach, describe, expect, test, vi } from "vitest";
import { buildFrameBridgeScript } from "./frameBridge";
import { FromFrame, ToFrame } from "./htmlFrameProtocol";

type Posted = { type: string; sessionId: string } & Record<string, unknown>;

// A frame of this page with the bridge run from its shipped text, as the frame's document runs it.
function frameWith(body: string, sessionId = "s1") {
  const iframe = document.createElement("iframe");
  document.body.appendChild(iframe);
  const win = iframe.contentWindow! as Window & typeof globalThis;
  win.document.open();
  win.document.write(`<!doctype html><html><head></head><body>${body}</body></html>`);
  win.document.close();
  const posted: Posted[] = [];
  // The frame's view of this window (in the test DOM a proxy of its own).
  const parent = win.parent;
  vi.spyOn(parent, "postMessage").mockImplementation((data: unknown) => void posted.push(data as Posted));
  new Function("window", buildFrameBridgeScript(sessionId))(win);
  const send = (data: Record<string, unknown>, source: Window | null = parent) =>
    win.dispatchEvent(new win.MessageEvent("message", { data, source }));
  const click = (el: Element, init: MouseEventInit = {}) => {
    const e = new win.MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
    el.dispatchEvent(e);
    return e.defaultPrevented;
  };
  return { iframe, win, doc: win.document, posted, send, click };
}

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

describe("frame bridge", () => {
  test("links become messages; fragments scroll inside; modified clicks are left alone", () => {
    const f = frameWith(
      `<a id="p2" href="page2.html#intro"><b>go</b></a><a id="top" href="#nowhere">top</a>` +
        `<a id="ext" href="https://example.com">x</a><a id="empty" href="">e</a>`,
    );
    expect(f.click(f.doc.querySelector("#p2 b")!)).toBe(true);
    expect(f.click(f.doc.getElementById("p2")!, { ctrlKey: true })).toBe(true);
    expect(f.click(f.doc.getElementById("ext")!, { shiftKey: true })).toBe(false);
    // A fragment without a target scrolls nowhere and never reloads or blanks the page.
    expect(f.click(f.doc.getElementById("top")!)).toBe(true);
    expect(f.click(f.doc.getElementById("top")!, { ctrlKey: true })).toBe(false);
    expect(f.click(f.doc.getElementById("empty")!)).toBe(false);
    expect(f.posted).toEqual([
      { type: FromFrame.link, sessionId: "s1", href: "page2.html#intro" },
      { type: FromFrame.link, sessionId: "s1", href: "page2.html#intro", newTab: true },
    ]);
  });

  test("a middle click asks for a new tab; window.open asks for a link", () => {
    const f = frameWith(`<a href="b.html">b</a>`);
    const aux = new f.win.MouseEvent("auxclick", { bubbles: true, cancelable: true, button: 1 });
    f.doc.querySelector("a")!.dispatchEvent(aux);
    expect(aux.defaultPrevented).toBe(true);
    expect(f.win.open("https://example.com/x")).toBeNull();
    expect(f.posted).toEqual([
      { type: FromFrame.link, sessionId: "s1", href: "b.html", newTab: true },
      { type: FromFrame.link, sessionId: "s1", href: "https://example.com/x" },
    ]);
  });

  test("find keys ask for the find bar; the browser's menu gives way to a context target", () => {
    const f = frameWith(`<p id="x" class="a b">Hello   there</p>`);
    const key = new f.win.KeyboardEvent("keydown", {
      key: "F",
      ctrlKey: true,
      cancelable: true,
      bubbles: true,
    });
    f.win.dispatchEvent(key);
    expect(key.defaultPrevented).toBe(true);
    f.doc.elementFromPoint = () => f.doc.getElementById("x");
    const menu = new f.win.MouseEvent("contextmenu", {
      bubbles: true,
      cancelable: true,
      clientX: 5,
      clientY: 6,
    });
    f.doc.getElementById("x")!.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    expect(f.posted).toEqual([
      { type: FromFrame.findOpen, sessionId: "s1" },
      {
        type: FromFrame.contextTarget,
        sessionId: "s1",
        text: "Hello there",
        tagName: "p",
        id: "x",
        classNames: ["a", "b"],
        x: 5,
        y: 6,
      },
    ]);
  });

  test("find marks, steps around and clears, leaving the text as it was", () => {
    const f = frameWith(`<p>cat <i>ca</i>t cats</p><script>var cat = 1</script><p>_cat Cat.</p>`);
    const before = f.doc.body.innerHTML;
    f.send({
      type: ToFrame.find,
      sessionId: "s1",
      requestId: 1,
      query: "cat",
      matchCase: false,
      wholeWord: true,
    });
    expect(f.posted.at(-1)).toEqual({
      type: FromFrame.findResult,
      sessionId: "s1",
      requestId: 1,
      count: 3,
      activeIndex: 0,
    });
    // The match across the <i> boundary is marked with one span in each text node.
    expect([...f.doc.querySelectorAll("span.__ql_find")].map((s) => s.textContent)).toEqual([
      "cat",
      "ca",
      "t",
      "Cat",
    ]);
    f.send({ type: ToFrame.findStep, sessionId: "s1", requestId: 2, delta: -1 });
    expect(f.posted.at(-1)).toMatchObject({ requestId: 2, count: 3, activeIndex: 2 });
    expect(f.doc.querySelector(".__ql_find_active")!.textContent).toBe("Cat");
    f.send({ type: ToFrame.findStep, sessionId: "s1", requestId: 3, delta: 1 });
    expect(f.posted.at(-1)).toMatchObject({ requestId: 3, activeIndex: 0 });
    f.send({
      type: ToFrame.find,
      sessionId: "s1",
      requestId: 4,
      query: "Cat",
      matchCase: true,
      wholeWord: false,
    });
    expect(f.posted.at(-1)).toMatchObject({ requestId: 4, count: 1 });
    f.send({ type: ToFrame.findClear, sessionId: "s1" });
    expect(f.doc.body.innerHTML).toBe(before);
  });

  test("requests count only from the parent with the session id", () => {
    const f = frameWith(`<p>x</p>`);
    f.send({ type: ToFrame.print, sessionId: "other", requestId: 1 });
    f.send({ type: ToFrame.print, sessionId: "s1", requestId: 2 }, f.win);
    f.send({ type: ToFrame.applyCss, sessionId: "other", css: "p{}" });
    expect(f.posted).toEqual([]);
    expect(f.doc.getElementById("__ql_live_css__")).toBeNull();
    f.send({ type: ToFrame.print, sessionId: "s1", requestId: 3 });
    expect(f.posted).toEqual([
      { type: FromFrame.printContent, sessionId: "s1", requestId: 3, html: f.doc.documentElement.outerHTML },
    ]);
  });

  test("live CSS and the theme go into style elements of their own, made once", () => {
    const f = frameWith(`<p>x</p>`);
    for (const css of ["p{color:red}", "p{color:blue}"]) {
      f.send({ type: ToFrame.applyCss, sessionId: "s1", css });
      f.send({ type: ToFrame.applyTheme, sessionId: "s1", css: `/*${css}*/` });
    }
    expect(
      [...f.doc.querySelectorAll("#__ql_live_css__[data-ql-live-css]")].map((s) => s.textContent),
    ).toEqual(["p{color:blue}"]);
    expect([...f.doc.querySelectorAll("style[data-ql-theme-style]")].map((s) => s.textContent)).toEqual([
      "/*p{color:blue}*/",
    ]);
  });

  test("Ctrl+wheel zooms in steps within 50% to 300%", () => {
    const f = frameWith(`<p>x</p>`);
    const wheel = (deltaY: number) =>
      f.win.dispatchEvent(new f.win.WheelEvent("wheel", { deltaY, ctrlKey: true, cancelable: true }));
    for (let i = 0; i < 25; i++) wheel(-1);
    wheel(1);
    const percents = f.posted.map((p) => p.percent);
    expect(percents.slice(0, 3)).toEqual([110, 120, 130]);
    expect(percents.at(-2)).toBe(300);
    expect(percents.at(-1)).toBe(290);
    expect(f.doc.documentElement.style.zoom).toBe("2.9");
  });

  test("using a search box tells the viewer; another form does not", () => {
    const f = frameWith(
      `<form role="search" action="search.html"><input name="q"></form>` +
        `<div role="search"><form id="inline" action="search.html"><input name="x"></form></div>` +
        `<form id="other" action="send"><input name="name"></form>`,
    );
    for (const form of f.doc.querySelectorAll("form"))
      form.dispatchEvent(new f.win.Event("submit", { bubbles: true, cancelable: true }));
    expect(f.posted).toEqual([
      { type: FromFrame.searchUnavailable, sessionId: "s1" },
      { type: FromFrame.searchUnavailable, sessionId: "s1" },
    ]);
  });

  test("the script text never closes its element early", () => {
    expect(buildFrameBridgeScript("</script><script>alert(1)</script>")).not.toMatch(/<\/script/i);
  });
});
