import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { SettingsProvider } from "../../SettingsProvider";
import { firePageEvent, PageEvent } from "../../keysAndEvents";
import { useFakeTimersForUi, useRealTimersForUi } from "../../test/fakeTimers";
import { recordFramePosts } from "../../test/framePosts";
import type { SearchProvider } from "../shared/search";
import type { MdxCompileResult } from "./compile";
import { followMdxLink, type MdxLinkContext } from "./links";
import { FromFrame, ToFrame } from "./mdxFrameProtocol";
import { COMPILE_DELAY_MS, SELF_NAVIGATION_LIMIT } from "./MdxPreviewFrame";
import { MdxSplitPane, type MdxSplitPaneProps } from "./MdxSplitPane";

const compileMdx = vi.hoisted(() => vi.fn<(source: string, o: unknown) => Promise<MdxCompileResult>>());
vi.mock("./compile", () => ({ compileMdx }));
const printHtml = vi.hoisted(() => vi.fn<(html: string) => Promise<boolean>>());
vi.mock("../shared/print", () => ({ printHtml }));
const logEvent = vi.hoisted(() => vi.fn());
vi.mock("../../diagnostics", () => ({ logEvent, logError: vi.fn(), logPerf: vi.fn() }));

// The test page has no layout; the source editor measures all the same.
const emptyRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getClientRects ??= emptyRects;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

// Taken before the fake timers are installed: the test page's frame loading runs on real ones.
const realImmediate = globalThis.setImmediate;

const FIND_OPTIONS = { matchCase: false, wholeWord: false };

const GRAPH: MdxCompileResult = {
  ok: true,
  entryId: "https://quillet-mdx.invalid/d/doc.mdx",
  modules: { "https://quillet-mdx.invalid/d/doc.mdx": { kind: "mdx", code: "return {}" } },
};

beforeEach(() => {
  useFakeTimersForUi();
  compileMdx.mockImplementation(async () => GRAPH);
  printHtml.mockResolvedValue(true);
});
afterEach(() => {
  cleanup();
  useRealTimersForUi();
  vi.clearAllMocks();
});

function mount(text: string, over: Partial<MdxSplitPaneProps> = {}) {
  const posts = recordFramePosts();
  const providers: (SearchProvider | null)[] = [];
  const props: MdxSplitPaneProps = {
    text,
    documentPath: "/d/doc.mdx",
    registerSearchProvider: (p) => providers.push(p),
    active: true,
    ...over,
  };
  const r = render(
    <SettingsProvider>
      <MdxSplitPane {...props} />
    </SettingsProvider>,
  );
  const iframe = () => r.container.querySelector<HTMLIFrameElement>('iframe[title="MDX preview"]')!;
  const sessionOf = (f: HTMLIFrameElement) => /"sessionId":"([^"]+)"/.exec(f.srcdoc)![1];
  // The test page loads each frame once, a little after it is inserted; load events reach the container
  // in its capture phase.
  const loaded = new Set<EventTarget>();
  r.container.addEventListener("load", (e) => e.target && loaded.add(e.target), true);
  /** Waits for the frame's own load; its window's posts are recorded from its insertion. */
  const load = async () => {
    const f = iframe();
    const posted = posts(f.contentWindow);
    for (let i = 0; i < 200 && !loaded.has(f); i++)
      await act(async () => {
        await new Promise((done) => realImmediate(done));
      });
    expect(loaded.has(f)).toBe(true);
    return { frame: f, win: f.contentWindow!, session: sessionOf(f), posted };
  };
  const fromFrame = (source: Window | null, data: Record<string, unknown>) =>
    act(() => {
      window.dispatchEvent(new MessageEvent("message", { data, source, origin: "null" }));
    });
  const settle = async (ms = COMPILE_DELAY_MS) => {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
    // The compile's answer arrives a few promise steps later.
    for (let i = 0; i < 5; i++) await act(async () => {});
  };
  return {
    container: r.container,
    posts,
    providers,
    iframe,
    load,
    fromFrame,
    settle,
    card: () => r.container.querySelector("[data-ql-mdx-error-card]"),
    rerender: (p: Partial<MdxSplitPaneProps>) =>
      r.rerender(
        <SettingsProvider>
          <MdxSplitPane {...props} {...p} />
        </SettingsProvider>,
      ),
  };
}

describe("MDX pane", () => {
  test("the source compiles once typing has settled, and the graph goes to the loaded frame", async () => {
    const m = mount("# one");
    const f = await m.load();
    await m.settle(COMPILE_DELAY_MS - 1);
    expect(compileMdx).not.toHaveBeenCalled();
    await m.settle(1);
    expect(compileMdx).toHaveBeenCalledTimes(1);
    expect(compileMdx.mock.calls[0][1]).toMatchObject({ documentPath: "/d/doc.mdx", rootPath: "/d/doc.mdx" });
    expect(f.posted).toEqual([
      {
        type: ToFrame.compiled,
        sessionId: f.session,
        entryId: GRAPH.entryId,
        modules: GRAPH.ok && GRAPH.modules,
      },
    ]);
    m.rerender({ text: "# one t" });
    m.rerender({ text: "# one tw" });
    await m.settle();
    expect(compileMdx.mock.calls.map((c) => c[0])).toEqual(["# one", "# one tw"]);
  });

  test("a result for an older source is dropped; the overlay shows while compiling", async () => {
    const answers: ((r: MdxCompileResult) => void)[] = [];
    compileMdx.mockImplementation(() => new Promise((resolve) => answers.push(resolve)));
    const m = mount("old");
    await m.load();
    await m.settle();
    expect(m.container.querySelector("[data-ql-mdx-compiling]")?.textContent).toBe("Compiling…");
    m.rerender({ text: "new" });
    await m.settle();
    expect(answers).toHaveLength(2);
    await act(async () => {
      answers[1](GRAPH);
    });
    await act(async () => {
      answers[0]({ ok: false, error: { kind: "syntax", message: "stale" } });
    });
    expect(m.card()).toBeNull();
    expect(m.container.querySelector("[data-ql-mdx-compiling]")).toBeNull();
  });

  test("a compile failure shows its card over the last good rendering and is logged", async () => {
    const m = mount("ok");
    await m.load();
    await m.settle();
    compileMdx.mockResolvedValueOnce({
      ok: false,
      error: { kind: "syntax", message: "Unexpected end of file", line: 4, column: 1 },
    });
    m.rerender({ text: "<div>{" });
    await m.settle();
    const card = m.card()!;
    expect(card.textContent).toContain("MDX syntax error");
    expect(card.textContent).toContain("doc.mdx");
    expect(card.textContent).toContain("line 4:col 1");
    expect(card.textContent).toContain("JSX expressions must be balanced");
    expect(m.iframe()).not.toBeNull();
    expect(logEvent).toHaveBeenCalledWith("mdx:compile-error", "syntax: Unexpected end of file");
  });

  test("frame messages count only from the frame's window, with the session id and field types", async () => {
    const m = mount("ok");
    const f = await m.load();
    await m.settle();
    const error = { type: FromFrame.runtimeError, name: "TypeError", message: "x is not a function" };
    m.fromFrame(window, { ...error, sessionId: f.session });
    m.fromFrame(f.win, { ...error, sessionId: "another" });
    m.fromFrame(f.win, { ...error, sessionId: f.session, message: 42 });
    expect(m.card()).toBeNull();
    m.fromFrame(f.win, { ...error, sessionId: f.session });
    expect(m.card()?.textContent).toContain("MDX runtime error");
    expect(m.card()?.textContent).toContain("x is not a function");
    expect(logEvent).toHaveBeenCalledWith("mdx:runtime-error", "TypeError: x is not a function");
    // Find is not offered over a failed rendering.
    expect(m.providers.at(-1)).toBeNull();
  });

  test("print markup is taken only as the answer to a print request", async () => {
    const m = mount("ok");
    const f = await m.load();
    await m.settle();
    const evil = '<img src="x" onerror="top.__pwned = 1">';
    m.fromFrame(f.win, {
      type: FromFrame.printContent,
      sessionId: f.session,
      requestId: "forged",
      html: evil,
    });
    expect(printHtml).not.toHaveBeenCalled();
    act(() => {
      expect(firePageEvent(PageEvent.print)).toBe(true);
    });
    const ask = f.posted.find((p) => p.type === ToFrame.print)!;
    m.fromFrame(f.win, {
      type: FromFrame.printContent,
      sessionId: f.session,
      requestId: "guess",
      html: evil,
    });
    m.fromFrame(window, {
      type: FromFrame.printContent,
      sessionId: f.session,
      requestId: ask.requestId,
      html: evil,
    });
    expect(printHtml).not.toHaveBeenCalled();
    m.fromFrame(f.win, {
      type: FromFrame.printContent,
      sessionId: f.session,
      requestId: ask.requestId,
      html: '<div id="root">x</div>',
    });
    await act(async () => {});
    expect(printHtml).toHaveBeenCalledWith('<div id="root">x</div>');
  });

  test("while the source drawer is open, printing and find belong to the source", async () => {
    const m = mount("ok", { showSource: true });
    await m.load();
    await m.settle();
    act(() => {
      expect(firePageEvent(PageEvent.print)).toBe(false);
    });
    expect(m.providers.every((p) => p === null || p.kind === "source")).toBe(true);
    // The source editor takes long to set up on a busy machine.
  }, 30_000);

  test("a second load replaces the frame with a new session; the old one hears nothing more", async () => {
    const m = mount("ok");
    const first = await m.load();
    await m.settle();
    const heard = first.posted.length;
    act(() => {
      fireEvent.load(first.frame);
    });
    const second = await m.load();
    expect(second.frame).not.toBe(first.frame);
    expect(second.session).not.toBe(first.session);
    await act(async () => {});
    m.rerender({ text: "ok 2" });
    await m.settle();
    expect(first.posted).toHaveLength(heard);
    expect(second.posted.filter((p) => p.type === ToFrame.compiled)).toHaveLength(2);
    // The old session's messages are ignored.
    m.fromFrame(second.win, {
      type: FromFrame.runtimeError,
      sessionId: first.session,
      name: "E",
      message: "m",
    });
    expect(m.card()).toBeNull();
  });

  // Whatever asks after the navigated frame's load (before the new frame is rendered, before it loads,
  // after it loaded), and whichever effect cleans up meanwhile, the old session posts nowhere: not to its
  // window, which now holds someone else's page, and not to the new frame.
  test.each<[string, (p: SearchProvider) => unknown]>([
    ["a find clear", (p) => p.find("", FIND_OPTIONS)],
    ["a search", (p) => p.find("cat", FIND_OPTIONS)],
    ["a find step", (p) => p.next()],
    ["closing the find bar", (p) => p.close()],
    ["a print request", () => firePageEvent(PageEvent.print)],
  ])("after the frame navigated itself away, %s is posted to no window", async (_name, ask) => {
    const m = mount("ok");
    const first = await m.load();
    await m.settle();
    const old = m.providers.at(-1)!;
    expect(old.kind).toBe("markdown-preview");
    // Searched, so the frame has marks that a clear would remove.
    void old.find("cat", FIND_OPTIONS);
    const heard = first.posted.length;
    act(() => {
      fireEvent.load(first.frame);
      ask(old);
    });
    act(() => void ask(old));
    const second = await m.load();
    act(() => void ask(old));
    expect(first.posted).toHaveLength(heard);
    expect(second.posted.filter((p) => p.sessionId !== second.session)).toEqual([]);
    // The new session's own provider reaches the new frame.
    void m.providers.at(-1)!.find("dog", FIND_OPTIONS);
    expect(second.posted.at(-1)).toMatchObject({
      type: ToFrame.find,
      sessionId: second.session,
      query: "dog",
    });
  });

  test("a document that keeps navigating its frame away is given up on", async () => {
    const m = mount("ok");
    await m.settle();
    for (let i = 0; i <= SELF_NAVIGATION_LIMIT; i++) {
      const f = await m.load();
      act(() => {
        fireEvent.load(f.frame);
      });
    }
    expect(m.iframe()).toBeNull();
    expect(m.card()?.textContent).toContain("kept navigating");
  });
});

describe("links from the preview", () => {
  function context(granted: string | null) {
    const calls: string[] = [];
    const ctx: MdxLinkContext = {
      documentPath: "/d/doc.mdx",
      grant: async (doc, rel, root) => {
        calls.push(`grant ${doc} ${rel} ${root}`);
        return granted;
      },
      formatForPath: (p) => (p.endsWith(".mdx") ? "mdx" : "md"),
      onGranted: (p) => calls.push(`granted ${p}`),
      openUrlTab: (url, background) => calls.push(`tab ${url}${background ? " background" : ""}`),
      openExternal: (url) => calls.push(`external ${url}`),
      openPath: (p, background) => calls.push(`open ${p}${background ? " background" : ""}`),
      blocked: (href) => calls.push(`blocked ${href}`),
    };
    return { ctx, calls };
  }

  test.each<[string, boolean, string | null, string[]]>([
    ["", false, null, []],
    ["#part", false, null, []],
    ["https://example.com/a", false, null, ["tab https://example.com/a"]],
    ["https://example.com/a", true, null, ["tab https://example.com/a background"]],
    ["//example.com/b", false, null, ["tab https://example.com/b"]],
    ["mailto:a@example.com", false, null, ["external mailto:a@example.com"]],
    [
      "other.mdx#x",
      false,
      "/d/other.mdx",
      ["grant /d/doc.mdx other.mdx /d/doc.mdx", "granted /d/other.mdx", "open /d/other.mdx background"],
    ],
    [
      "notes%20b.md",
      false,
      "/d/notes b.md",
      ["grant /d/doc.mdx notes b.md /d/doc.mdx", "granted /d/notes b.md", "open /d/notes b.md"],
    ],
    [
      "b.md",
      true,
      "/d/b.md",
      ["grant /d/doc.mdx b.md /d/doc.mdx", "granted /d/b.md", "open /d/b.md background"],
    ],
    ["../secret.md", false, null, ["grant /d/doc.mdx ../secret.md /d/doc.mdx", "blocked ../secret.md"]],
  ])("%s (new tab: %s)", async (href, newTab, granted, expected) => {
    const { ctx, calls } = context(granted);
    await followMdxLink(href, newTab, ctx);
    expect(calls).toEqual(expected);
  });
});
