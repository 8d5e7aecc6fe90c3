import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useEffect, useState } from "react";
import type { OpenDocument } from "../hostBridge";
import { PageEvent, firePageEvent } from "../keysAndEvents";
import { fakeSearchProvider } from "../test/fakeSearchProvider";
import { useFakeTimersForUi, useRealTimersForUi } from "../test/fakeTimers";
import type { FindResult, SearchProvider } from "../viewers/shared/search";
import { FindBar, type FindBarProps } from "./FindBar";
import { withFindQuery } from "./findHistory";
import { canOpenFindFor, useFind, viewerPlacesFindFor, type FindControls } from "./useFind";

beforeEach(useFakeTimersForUi);
afterEach(() => {
  cleanup();
  useRealTimersForUi();
});

const user = () => userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const counter = () => document.querySelector(".ql-find-count")!.textContent;
const query = () => screen.getByLabelText("Find text") as HTMLInputElement;

function deferred() {
  let resolve: (r: FindResult) => void = () => {};
  const promise = new Promise<FindResult>((r) => (resolve = r));
  return { promise, resolve };
}

function bar(provider: SearchProvider, props: Partial<FindBarProps> = {}) {
  const onClose = vi.fn();
  render(<FindBar provider={provider} onClose={onClose} {...props} />);
  return { onClose };
}

describe("FindBar", () => {
  test("typing quickly searches once, 180 ms after the last key", async () => {
    const { provider } = fakeSearchProvider(3);
    bar(provider);
    expect(document.activeElement).toBe(query());
    await user().type(query(), "abc");
    vi.mocked(provider.find).mockClear();
    await wait(179);
    expect(provider.find).not.toHaveBeenCalled();
    await wait(1);
    expect(vi.mocked(provider.find).mock.calls.map((c) => c.slice(0, 2))).toEqual([
      ["abc", { matchCase: false, wholeWord: false }],
    ]);
    expect(counter()).toBe("1 / 3");
  });

  test("counts found so far show while the provider still reads, until a newer change or its answer", async () => {
    const { provider } = fakeSearchProvider(0);
    const answers = { ab: deferred(), abc: deferred() };
    const progress: Record<string, (r: FindResult) => void> = {};
    vi.mocked(provider.find).mockImplementation((q, _o, onProgress) => {
      progress[q] = onProgress!;
      return answers[q as keyof typeof answers].promise;
    });
    bar(provider);
    await user().type(query(), "ab");
    await wait(180);
    expect(counter()).toBe("0 / 0");
    act(() => progress.ab({ count: 2, activeIndex: 0 }));
    expect(counter()).toBe("1 / 2");
    act(() => progress.ab({ count: 7, activeIndex: 1 }));
    expect(counter()).toBe("2 / 7");
    await user().type(query(), "c");
    await wait(180);
    // The older search's counts no longer show.
    act(() => progress.ab({ count: 9, activeIndex: 0 }));
    expect(counter()).not.toBe("1 / 9");
    act(() => progress.abc({ count: 1, activeIndex: 0 }));
    expect(counter()).toBe("1 / 1");
    await act(async () => answers.abc.resolve({ count: 3, activeIndex: 0 }));
    expect(counter()).toBe("1 / 3");
  });

  test("an answer that arrives after a newer change is dropped", async () => {
    const { provider } = fakeSearchProvider(0);
    const late = deferred();
    vi.mocked(provider.find).mockImplementation(async (q) =>
      q === "ab" ? late.promise : { count: 2, activeIndex: 0 },
    );
    bar(provider);
    await user().type(query(), "ab");
    await wait(180);
    await user().type(query(), "c");
    await wait(180);
    expect(counter()).toBe("1 / 2");
    await act(async () => late.resolve({ count: 9, activeIndex: 4 }));
    expect(counter()).toBe("1 / 2");
  });

  test("an option change searches again; an empty query shows 0 / 0 at once", async () => {
    const { provider } = fakeSearchProvider(2);
    bar(provider);
    await user().type(query(), "x");
    await wait(180);
    await user().click(screen.getByLabelText("Whole word"));
    await wait(180);
    expect(vi.mocked(provider.find).mock.calls.at(-1)?.slice(0, 2)).toEqual([
      "x",
      { matchCase: false, wholeWord: true },
    ]);
    await user().clear(query());
    expect(counter()).toBe("0 / 0");
    expect(vi.mocked(provider.find).mock.calls.at(-1)?.[0]).toBe("");
  });

  test("Enter, Shift+Enter, the find-step event and the buttons step; Escape closes", async () => {
    const { provider } = fakeSearchProvider(3);
    const { onClose } = bar(provider);
    const u = user();
    // Answers arrive after the event; the next turn of the clock shows them.
    const then = async (done: Promise<unknown>) => {
      await done;
      await wait(0);
      return counter();
    };
    await u.type(query(), "x");
    await wait(180);
    expect(await then(u.keyboard("{Enter}"))).toBe("2 / 3");
    expect(await then(u.keyboard("{Shift>}{Enter}{/Shift}"))).toBe("1 / 3");
    expect(await then(act(async () => void firePageEvent(PageEvent.findStep, { dir: -1 })))).toBe("3 / 3");
    expect(await then(u.click(screen.getByLabelText("Next match")))).toBe("1 / 3");
    await u.keyboard("{Escape}");
    expect(onClose).toHaveBeenCalled();
  });

  test("Enter before the pause ends searches at once instead of stepping", async () => {
    const { provider } = fakeSearchProvider(3);
    bar(provider);
    await user().type(query(), "x{Enter}");
    await wait(0);
    expect(counter()).toBe("1 / 3");
    expect(provider.next).not.toHaveBeenCalled();
  });

  test("without matches stepping and replacing do nothing", async () => {
    const { provider } = fakeSearchProvider(0, { canReplace: true });
    bar(provider, { initialReplaceMode: true });
    await user().type(query(), "x");
    await wait(180);
    await user().keyboard("{Enter}");
    expect(provider.next).not.toHaveBeenCalled();
    expect((screen.getByLabelText("Next match") as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByLabelText("Replace All") as HTMLButtonElement).disabled).toBe(true);
  });

  test("the replace row replaces the current match and all matches", async () => {
    const { provider } = fakeSearchProvider(2, { canReplace: true });
    bar(provider);
    const u = user();
    expect(screen.queryByLabelText("Replace with")).toBeNull();
    await u.click(screen.getByLabelText("Show replace field"));
    await u.type(query(), "x");
    await wait(180);
    await u.type(screen.getByLabelText("Replace with"), "y{Enter}");
    expect(provider.replace).toHaveBeenCalledWith("y");
    await u.click(screen.getByLabelText("Replace All"));
    expect(provider.replaceAll).toHaveBeenCalledWith("y");
  });

  test("the scope toggle shows only with several tabs and flips the scope", async () => {
    const { provider } = fakeSearchProvider(1);
    const onScopeChange = vi.fn();
    bar(provider, { canCrossDoc: true, scope: "current", onScopeChange });
    await user().click(screen.getByLabelText("Search this tab only"));
    expect(onScopeChange).toHaveBeenCalledWith("all");
  });

  test("Enter puts the query into the history offered as suggestions", async () => {
    const { provider } = fakeSearchProvider(1);
    bar(provider);
    await user().type(query(), "  needle {Enter}");
    const options = [...document.querySelectorAll("#ql-find-history option")].map((o) =>
      o.getAttribute("value"),
    );
    expect(options[0]).toBe("needle");
  });
});

describe("find history", () => {
  test.each([
    { name: "newest first", before: ["b"], add: "a", after: ["a", "b"] },
    { name: "an equal entry moves to the front", before: ["b", "a"], add: "a", after: ["a", "b"] },
    { name: "trimmed", before: [], add: "  a ", after: ["a"] },
    { name: "a blank query is not kept", before: ["a"], add: "   ", after: ["a"] },
    {
      name: "the thirteenth pushes out the oldest",
      before: ["12", "11", "10", "9", "8", "7", "6", "5", "4", "3", "2", "1"],
      add: "13",
      after: ["13", "12", "11", "10", "9", "8", "7", "6", "5", "4", "3", "2"],
    },
  ])("$name", ({ before, add, after }) => {
    expect(withFindQuery(before, add)).toEqual(after);
  });
});

// ---- useFind --------------------------------------------------------------------------------------

const doc = (path: string): OpenDocument => ({ path, format: "txt", displayName: path }) as OpenDocument;

/** The workspace in small: tabs, one find hook, and the bar inside the active tab (moving with it). */
function Tabs(props: {
  paths: string[];
  providers: Record<string, SearchProvider>;
  expose(f: FindControls): void;
}) {
  const docs = props.paths.map(doc);
  const [active, setActive] = useState(props.paths[0]);
  const find = useFind(active, docs.find((d) => d.path === active) ?? null, "preview", docs, setActive);
  const { registerSearchProvider } = find;
  useEffect(() => {
    for (const [path, p] of Object.entries(props.providers)) registerSearchProvider(path, p);
  }, [props.providers, registerSearchProvider]);
  useEffect(() => props.expose(find));
  return (
    <div key={active} data-active={active}>
      {find.findBarEl}
    </div>
  );
}

function tabs(paths: string[], providers: Record<string, SearchProvider>) {
  let find: FindControls | null = null;
  render(<Tabs paths={paths} providers={providers} expose={(f) => void (find = f)} />);
  return {
    find: () => find!,
    active: () => document.querySelector<HTMLElement>("[data-active]")!.dataset.active,
  };
}

describe("useFind", () => {
  test("scope all with one provider searches the active tab", async () => {
    const a = fakeSearchProvider(2);
    const t = tabs(["/a", "/b"], { "/a": a.provider });
    act(() => t.find().openFindAll());
    expect(t.find().scope).toBe("all");
    expect(t.find().searchProvider).toBe(a.provider);
  });

  test("stepping across tabs activates the next tab, which stays active, and wraps back", async () => {
    const a = fakeSearchProvider(1);
    const b = fakeSearchProvider(2);
    const t = tabs(["/a", "/b"], { "/a": a.provider, "/b": b.provider });
    act(() => t.find().openFindAll());
    const u = user();
    await u.type(query(), "needle");
    await wait(180);
    expect(counter()).toBe("1 / 3");
    await u.keyboard("{Enter}");
    await wait(0);
    expect(t.active()).toBe("/b");
    expect(counter()).toBe("2 / 3");
    // The bar moved with the tab and neither searched again nor went back to the first tab.
    await wait(1000);
    expect(t.active()).toBe("/b");
    expect(counter()).toBe("2 / 3");
    expect(vi.mocked(b.provider.find)).toHaveBeenCalledTimes(1);
    await act(async () => void firePageEvent(PageEvent.findStep, { dir: 1 }));
    await act(async () => void firePageEvent(PageEvent.findStep, { dir: 1 }));
    await wait(0);
    expect(counter()).toBe("1 / 3");
    expect(t.active()).toBe("/a");
  });

  test("typing on while the search goes to another tab's match keeps every key in the field", async () => {
    const a = fakeSearchProvider(0);
    const b = fakeSearchProvider(1);
    const t = tabs(["/a", "/b"], { "/a": a.provider, "/b": b.provider });
    act(() => t.find().openFindAll());
    const u = user();
    await u.type(query(), "Free ");
    await wait(180);
    // The first match is in the other tab, which came to the front with the bar.
    expect(t.active()).toBe("/b");
    expect(document.activeElement).toBe(query());
    await u.keyboard("Software Foundation");
    expect(query().value).toBe("Free Software Foundation");
    // Another Ctrl+F selects the query again, ready to be typed over.
    act(() => t.find().openFind(false));
    expect(document.activeElement).toBe(query());
    expect([query().selectionStart, query().selectionEnd]).toEqual([0, query().value.length]);
  });

  test("Ctrl+H while searching every tab narrows to the tab in front and shows the replace row", async () => {
    const a = fakeSearchProvider(2, { canReplace: true });
    const b = fakeSearchProvider(1, { canReplace: true });
    const t = tabs(["/a", "/b"], { "/a": a.provider, "/b": b.provider });
    act(() => t.find().openFindAll());
    await user().type(query(), "needle");
    await wait(180);
    // The search over every tab does not replace, but the tab in front does.
    expect(t.find().searchProvider?.canReplace).toBe(false);
    expect(t.find().canReplace).toBe(true);
    act(() => t.find().openFind(true));
    expect(t.find().scope).toBe("current");
    expect(screen.getByLabelText("Replace with")).toBeTruthy();
    expect(query().value).toBe("needle");
  });

  test("closing the bar closes the current provider and a new bar starts empty", async () => {
    const a = fakeSearchProvider(1);
    const t = tabs(["/a"], { "/a": a.provider });
    act(() => t.find().openFind(false));
    await user().type(query(), "x");
    await user().click(screen.getByLabelText("Close find"));
    expect(t.find().findOpen).toBe(false);
    expect(a.provider.close).toHaveBeenCalled();
    act(() => t.find().openFind(true));
    expect(query().value).toBe("");
  });
});

describe("where the bar goes and whether it opens", () => {
  const source = fakeSearchProvider(0).provider;
  const preview = { ...source, kind: "markdown-preview" as const };
  test.each([
    { format: "txt", view: "preview", provider: source, places: true, opens: true },
    { format: "pdf", view: "preview", provider: null, places: true, opens: false },
    { format: "docx", view: "preview", provider: null, places: true, opens: true },
    { format: "md", view: "preview", provider: preview, places: false, opens: true },
    { format: "md", view: "source", provider: source, places: true, opens: true },
    { format: "html", view: "preview", provider: null, places: false, opens: true },
    { format: "html", view: "interactive", provider: source, places: true, opens: true },
    { format: "image", view: "preview", provider: null, places: false, opens: false },
  ] as const)("$format in $view", ({ format, view, provider, places, opens }) => {
    expect(viewerPlacesFindFor({ format }, view, provider)).toBe(places);
    expect(canOpenFindFor({ format }, view, provider)).toBe(opens);
  });
});
