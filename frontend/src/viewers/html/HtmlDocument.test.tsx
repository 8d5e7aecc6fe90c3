import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { SettingsProvider } from "../../SettingsProvider";
import { PageEvent, firePageEvent } from "../../keysAndEvents";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { useFakeTimersForUi, useRealTimersForUi } from "../../test/fakeTimers";
import { recordFramePosts } from "../../test/framePosts";
import type { HtmlPageBuffer } from "../contract";
import type { SearchProvider } from "../shared/search";
import { HtmlDocument, LIVE_CSS_DELAY_MS, REBUILD_DELAY_MS, type HtmlDocumentProps } from "./HtmlDocument";
import { FromFrame, ToFrame } from "./htmlFrameProtocol";
import { KEPT_NAVIGATING, SELF_NAVIGATION_LIMIT } from "./useHtmlFrame";

const printShadowHtml = vi.hoisted(() => vi.fn(async (_html: string) => true));
vi.mock("../shared/print", () => ({ printShadowHtml }));

// Taken before the fake timers are installed: the test page's frame loading runs on real ones.
const realImmediate = globalThis.setImmediate;

const ENTRY = "/s/index.html";
const PAGE = `<html><head><style>p{color:red}</style></head><body><p>hello</p><a href="page2.html">2</a></body></html>`;

let host: FakeHost;
let active = false;

beforeEach(() => {
  useFakeTimersForUi();
  active = false;
  Object.defineProperty(navigator, "userActivation", {
    configurable: true,
    get: () => ({ isActive: active, hasBeenActive: active }),
  });
  host = installFakeHost({
    answers: {
      grant_relative_file: (a: Record<string, unknown>) => `/s/${String(a.rel)}`,
      settings_get: null,
      open_devtools: null,
    },
  });
});
afterEach(() => {
  cleanup();
  host.uninstall();
  printShadowHtml.mockClear();
  useRealTimersForUi();
});

function mount(over: Partial<HtmlDocumentProps> = {}) {
  const props: HtmlDocumentProps = {
    entryPath: ENTRY,
    view: "interactive",
    text: PAGE,
    savedText: PAGE,
    onChange: vi.fn(),
    onOpenPath: vi.fn(),
    pageBuffers: new Map<string, HtmlPageBuffer>(),
    applyNonce: 0,
    dirtyPagePaths: [],
    onEnsurePage: vi.fn(),
    onPageChange: vi.fn(),
    onSetActivePage: vi.fn(),
    onSavePage: vi.fn(),
    onSaveShortcut: vi.fn(),
    onDiscardPage: vi.fn(),
    onReloadFromDisk: vi.fn(),
    ...over,
  };
  const r = render(
    <SettingsProvider>
      <HtmlDocument {...props} />
    </SettingsProvider>,
  );
  const frame = () => r.container.querySelector("iframe")!;
  const sessionOf = () => /window, "([^"]+)"/.exec(frame().srcdoc)?.[1] ?? "";
  const built = async (check: (doc: string) => boolean = () => true) => {
    for (let i = 0; i < 50 && !(sessionOf() && check(frame().srcdoc)); i++)
      await act(async () => void (await vi.advanceTimersByTimeAsync(10)));
    expect(sessionOf()).not.toBe("");
  };
  const fromFrame = (data: Record<string, unknown>, source: Window | null = frame().contentWindow) =>
    act(() => {
      window.dispatchEvent(new MessageEvent("message", { data, origin: "null", source }));
    });
  // The test page loads each frame element once, a little after it is inserted.
  const loaded = new Set<EventTarget>();
  r.container.addEventListener("load", (e) => e.target && loaded.add(e.target), true);
  const load = async () => {
    for (let i = 0; i < 200 && !loaded.has(frame()); i++)
      await act(async () => {
        await new Promise((done) => realImmediate(done));
      });
    expect(loaded.has(frame())).toBe(true);
  };
  const rerender = (p: Partial<HtmlDocumentProps>) =>
    r.rerender(
      <SettingsProvider>
        <HtmlDocument {...props} {...p} />
      </SettingsProvider>,
    );
  return { props, frame, sessionOf, built, load, fromFrame, rerender };
}

const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(20)));

describe("HtmlDocument", () => {
  test("a link acts only during the user's gesture, and one gesture follows one link", async () => {
    const v = mount();
    await v.built();
    const link = { type: FromFrame.link, sessionId: v.sessionOf(), href: "page2.html" };
    await v.fromFrame(link);
    await settle();
    expect(host.callsOf("grant_relative_file")).toEqual([]);
    active = true;
    for (let i = 0; i < 20; i++) await v.fromFrame(link);
    await settle();
    expect(host.callsOf("grant_relative_file")).toEqual([
      { docPath: ENTRY, rel: "page2.html", rootPath: ENTRY },
    ]);
    expect(v.props.onEnsurePage).toHaveBeenLastCalledWith(ENTRY, "/s/page2.html");
    expect(v.props.onSetActivePage).toHaveBeenLastCalledWith(ENTRY, "/s/page2.html");
  });

  test("a frame that navigates itself gets a new session; the old one is no longer heard", async () => {
    const v = mount();
    await v.built();
    const old = v.sessionOf();
    for (let i = 0; i < 2; i++) act(() => void v.frame().dispatchEvent(new Event("load")));
    await v.built((doc) => !doc.includes(old));
    const fresh = v.sessionOf();
    expect(fresh).not.toBe(old);
    active = true;
    await v.fromFrame({ type: FromFrame.link, sessionId: old, href: "page2.html" });
    await settle();
    expect(host.callsOf("grant_relative_file")).toEqual([]);
    await v.fromFrame({ type: FromFrame.link, sessionId: fresh, href: "page2.html" });
    await settle();
    expect(host.callsOf("grant_relative_file")).toHaveLength(1);
  });

  // A page that navigates its frame before our document has loaded (its style sheets still on their
  // way) never fires the load of ours: our document's leaving is what shows the navigation.
  test("our document leaving the frame is a navigation, a few times and then given up on", async () => {
    const v = mount();
    await v.built();
    const docOf = () => /"doc":"([^"]+)"/.exec(v.frame().srcdoc)?.[1] ?? "";
    const leaving = (doc = docOf()) => ({ type: FromFrame.leaving, sessionId: v.sessionOf(), doc });
    const first = v.sessionOf();
    // Another document's leaving (ours replaced by a new build), or one from a window that is not the
    // frame's, is none.
    await v.fromFrame(leaving("an older document"));
    await v.fromFrame(leaving(), window);
    await settle();
    expect(v.sessionOf()).toBe(first);
    for (let i = 0; i < SELF_NAVIGATION_LIMIT; i++) {
      const old = v.sessionOf();
      await v.fromFrame(leaving());
      await v.built((doc) => !doc.includes(old));
    }
    expect(screen.queryByText(KEPT_NAVIGATING)).toBeNull();
    await v.fromFrame(leaving());
    await settle();
    expect(screen.getByText(KEPT_NAVIGATING)).toBeTruthy();
  });

  // Its later loads are the same departure: they neither count again nor cancel the build of our
  // document, which a page navigating faster than the build would otherwise hold off for good.
  test("a frame that goes on navigating while our document is rebuilt counts once", async () => {
    const v = mount();
    await v.built();
    const navigating = v.frame();
    const old = v.sessionOf();
    act(() => {
      for (let i = 0; i < 2 + 2 * SELF_NAVIGATION_LIMIT; i++) navigating.dispatchEvent(new Event("load"));
    });
    await v.built((doc) => !doc.includes(old));
    expect(v.frame()).not.toBe(navigating);
    expect(screen.queryByText(KEPT_NAVIGATING)).toBeNull();
  });

  // Whatever asks after the navigated frame's load (before our document is back, after it is), and
  // whichever effect runs meanwhile (the theme, the find provider's cleanup), the page the frame now
  // holds hears nothing, and the frame that replaces it hears nothing of the old session.
  test.each<[string, (p: SearchProvider) => unknown]>([
    ["a find clear", (p) => p.find("", { matchCase: false, wholeWord: false })],
    ["a search", (p) => p.find("cat", { matchCase: false, wholeWord: false })],
    ["a find step", (p) => p.next()],
    ["a print request", () => firePageEvent(PageEvent.print)],
    ["select all", () => firePageEvent(PageEvent.htmlSelectAll)],
  ])("after the page navigated its frame away, %s is posted to no window", async (_name, ask) => {
    const posts = recordFramePosts();
    const providers: (SearchProvider | null)[] = [];
    const v = mount({ registerSearchProvider: (p) => providers.push(p), active: true });
    await v.built();
    await v.load();
    const old = { frame: v.frame(), win: v.frame().contentWindow!, session: v.sessionOf() };
    const provider = providers.at(-1)!;
    void provider.find("cat", { matchCase: false, wholeWord: false });
    const heard = posts(old.win).length;
    expect(posts(old.win).at(-1)).toMatchObject({ type: ToFrame.find, sessionId: old.session });
    act(() => {
      old.frame.dispatchEvent(new Event("load"));
      ask(provider);
    });
    act(() => void ask(provider));
    await v.built((doc) => !doc.includes(old.session));
    expect(v.frame()).not.toBe(old.frame);
    await v.load();
    act(() => void ask(provider));
    const fresh = v.frame().contentWindow!;
    expect(posts(old.win)).toHaveLength(heard);
    expect(posts(fresh).filter((p) => p.sessionId !== v.sessionOf())).toEqual([]);
    void providers.at(-1)!.find("dog", { matchCase: false, wholeWord: false });
    expect(posts(fresh).at(-1)).toMatchObject({ type: ToFrame.find, sessionId: v.sessionOf(), query: "dog" });
  });

  test("the preview shown again after the source had the whole tab is the same session, not a navigation", async () => {
    const v = mount();
    await v.built();
    await v.load();
    const session = v.sessionOf();
    act(() => void firePageEvent(PageEvent.htmlToggleSource));
    for (let i = 0; i <= SELF_NAVIGATION_LIMIT; i++) {
      const before = v.frame();
      fireEvent.click(screen.getByTitle("Expand source"));
      fireEvent.click(screen.getByTitle("Restore split"));
      expect(v.frame()).not.toBe(before);
      await v.load();
      await settle();
    }
    expect(v.sessionOf()).toBe(session);
    expect(screen.queryByText(KEPT_NAVIGATING)).toBeNull();
  }, 20_000); // the drawer mounts the source editor, slow on a busy machine

  test("the inspect menu opens the browser view's developer tools and closes", async () => {
    const v = mount();
    await v.built();
    active = true;
    await v.fromFrame({ type: FromFrame.contextTarget, sessionId: v.sessionOf(), text: "hello", x: 5, y: 5 });
    fireEvent.click(screen.getByRole("menuitem", { name: "Open DevTools" }));
    await settle();
    expect(host.callNames().filter((n) => n === "open_devtools")).toHaveLength(1);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  test("interactive print answers only our own request, once", async () => {
    const v = mount();
    await v.built();
    const sessionId = v.sessionOf();
    const posted: Record<string, unknown>[] = [];
    vi.spyOn(v.frame().contentWindow!, "postMessage").mockImplementation(
      (d: unknown) => void posted.push(d as never),
    );
    const content = (requestId: unknown, html: string) =>
      v.fromFrame({ type: FromFrame.printContent, sessionId, requestId, html });
    await content("guess", "<p>unasked</p>");
    let taken = false;
    act(() => void (taken = firePageEvent(PageEvent.print)));
    expect(taken).toBe(true);
    const request = posted.find((p) => p.type === ToFrame.print)!;
    expect(request).toMatchObject({ sessionId, requestId: expect.any(String) });
    await content(request.requestId, `<img src=x onerror="alert(1)">`);
    await content(request.requestId, "<p>second answer</p>");
    await settle();
    expect(printShadowHtml).toHaveBeenCalledTimes(1);
    expect(printShadowHtml.mock.calls[0][0]).toContain(`<img src="x" onerror="alert(1)">`);
  });

  test("the safe preview prints its own sanitised copy", async () => {
    const v = mount({ view: "preview", text: `${PAGE}<script>alert(1)</script>` });
    await v.built();
    expect(v.frame().getAttribute("sandbox")).toBe("allow-scripts");
    let taken = false;
    act(() => void (taken = firePageEvent(PageEvent.print)));
    await settle();
    expect(taken).toBe(true);
    const printed = printShadowHtml.mock.calls[0][0];
    expect(printed).toContain("<p>hello</p>");
    expect(printed).not.toMatch(/<script/i);
    // The page's own rules on its body reach the paper, where the markup has no body element.
    const host = document.createElement("div");
    host.innerHTML = printed;
    expect(host.querySelector("style")!.textContent).toBe("p{color:red}");
    expect(host.querySelector("[data-ql-print-body] p")!.textContent).toBe("hello");
  });

  test("with the drawer open a style-only edit goes in live; any other edit rebuilds", async () => {
    const v = mount();
    await v.built();
    const posted: Record<string, unknown>[] = [];
    const win = v.frame().contentWindow!;
    vi.spyOn(win, "postMessage").mockImplementation((d: unknown) => void posted.push(d as never));
    act(() => void firePageEvent(PageEvent.htmlToggleSource));
    const before = v.frame().srcdoc;
    const restyled = PAGE.replace("color:red", "color:blue");
    v.rerender({ text: restyled });
    await act(
      async () => void (await vi.advanceTimersByTimeAsync(LIVE_CSS_DELAY_MS + REBUILD_DELAY_MS + 50)),
    );
    expect(posted.filter((p) => p.type === ToFrame.applyCss).at(-1)).toMatchObject({ css: "p{color:blue}" });
    expect(v.frame().srcdoc).toBe(before);
    v.rerender({ text: restyled.replace("hello", "changed") });
    await v.built((doc) => doc.includes("changed"));
  }, 20_000); // the drawer mounts the source editor, slow on a busy machine

  test("the entry's file changed outside shows its new text with the drawer closed", async () => {
    const v = mount();
    await v.built();
    const changed = PAGE.replace("hello", "from disk");
    v.rerender({ text: changed, savedText: changed });
    await v.built((doc) => doc.includes("from disk"));
    expect(v.frame().srcdoc).toContain("from disk");
  });

  test("the entry's file changed outside after a save shows its new text once the edit catches up", async () => {
    // After a save the workspace still holds the saved text as the tab's edit; a reload from disk
    // hands over the file's text first and drops that edit a render later.
    const saved = PAGE.replace("hello", "saved here");
    const v = mount({ text: saved, savedText: saved });
    await v.built((doc) => doc.includes("saved here"));
    const changed = PAGE.replace("hello", "from disk");
    v.rerender({ text: saved, savedText: changed });
    v.rerender({ text: changed, savedText: changed });
    await v.built((doc) => doc.includes("from disk"));
    expect(v.frame().srcdoc).toContain("from disk");
  });

  test("Ctrl+S in the drawer is the tab's Save command; the drawer's button saves the page shown", async () => {
    const v = mount();
    await v.built();
    act(() => void firePageEvent(PageEvent.htmlToggleSource));
    const content = await vi.waitFor(() => {
      const el = document.querySelector("[data-ql-html-source-drawer] .cm-content");
      if (!el) throw new Error("no editor yet");
      return el as HTMLElement;
    });
    fireEvent.keyDown(content, { key: "s", code: "KeyS", keyCode: 83, ctrlKey: true });
    expect(v.props.onSaveShortcut).toHaveBeenCalledWith(ENTRY);
    expect(v.props.onSavePage).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTitle("Save index.html"));
    expect(v.props.onSavePage).toHaveBeenCalledWith(ENTRY, ENTRY);
  }, 20_000); // the drawer mounts the source editor, slow on a busy machine

  test("a page keeping its styles above the site's root says so, and offers to open the site's root", async () => {
    host.uninstall();
    host = installFakeHost({ answers: { settings_get: null, open_file_dialog: "/d/html/index.html" } });
    const page = `<html><head><link rel="stylesheet" href="../_static/basic.css"></head><body>os</body></html>`;
    const v = mount({ entryPath: "/d/html/library/os.html", text: page, savedText: page });
    await v.built();
    const notice = await screen.findByRole("status");
    expect(notice.textContent).toContain("../_static");
    fireEvent.click(screen.getByRole("button", { name: "Open site root…" }));
    await settle();
    expect(v.props.onOpenPath).toHaveBeenCalledWith("/d/html/index.html");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss notice" }));
    expect(screen.queryByRole("status")).toBeNull();
  });

  test("using the page's search box says in the chrome why search is not available", async () => {
    const v = mount();
    await v.built();
    expect(screen.queryByRole("status")).toBeNull();
    await v.fromFrame({ type: FromFrame.searchUnavailable, sessionId: v.sessionOf() });
    expect((await screen.findByRole("status")).textContent).toContain("Search isn't available here");
  });

  test("a rebuild reads none of the page's files again until a reload", async () => {
    host.uninstall();
    host = installFakeHost({
      answers: {
        settings_get: null,
        read_relative_asset: { mime: "text/css", base64: btoa("p{color:green}") },
      },
    });
    const page = `<html><head><link rel="stylesheet" href="site.css"></head><body><p>one</p></body></html>`;
    const v = mount({ text: page, savedText: page });
    await v.built((doc) => doc.includes("color:green"));
    act(() => void firePageEvent(PageEvent.htmlToggleSource));
    v.rerender({ text: page.replace("one", "two") });
    await v.built((doc) => doc.includes("two"));
    expect(v.frame().srcdoc).toContain("two");
    expect(host.callsOf("read_relative_asset")).toHaveLength(1);
    act(() => void firePageEvent(PageEvent.htmlReload));
    await settle();
    await settle();
    expect(host.callsOf("read_relative_asset")).toHaveLength(2);
  }, 20_000); // the drawer mounts the source editor, slow on a busy machine
});
