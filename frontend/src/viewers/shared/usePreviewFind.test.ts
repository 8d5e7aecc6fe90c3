import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { renderHook } from "@testing-library/react";
import { createFrameTarget } from "./frameTarget";
import type { SearchProvider } from "./search";
import { usePreviewFind, type PreviewFindOptions } from "./usePreviewFind";

const OPTIONS = { matchCase: false, wholeWord: true };

function setup(over: Partial<PreviewFindOptions> = {}) {
  const iframe = document.createElement("iframe");
  document.body.append(iframe);
  const frame = createFrameTarget();
  frame.attach(iframe);
  frame.show("s1");
  const sent: unknown[][] = [];
  let provider: SearchProvider | null = null;
  const register = vi.fn((p: SearchProvider | null) => void (provider = p));
  const options: PreviewFindOptions = {
    frame,
    sessionId: "s1",
    enabled: true,
    kind: "html-preview",
    protocol: {
      clear: (f, s) => sent.push(["clear", f, s]),
      query: (f, s, id, q, o) => sent.push(["query", f, s, id, q, o]),
      step: (f, s, id, d) => sent.push(["step", f, s, id, d]),
    },
    registerSearchProvider: register,
    ...over,
  };
  const hook = renderHook((o: PreviewFindOptions) => usePreviewFind(o), { initialProps: options });
  return { frame, sent, register, provider: () => provider!, hook, options };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe("usePreviewFind", () => {
  test("registers a provider that cannot replace and offers both options", () => {
    const { provider } = setup();
    expect(provider()).toMatchObject({
      kind: "html-preview",
      canReplace: false,
      supportsMatchCase: true,
      supportsWholeWord: true,
    });
  });

  test("an empty query clears a searched frame once and answers no match at once", () => {
    const { provider, sent, frame } = setup();
    expect(provider().find("", OPTIONS)).toEqual({ count: 0, activeIndex: -1 });
    expect(sent).toEqual([]);
    void provider().find("cat", OPTIONS);
    expect(provider().find("", OPTIONS)).toEqual({ count: 0, activeIndex: -1 });
    provider().close();
    expect(sent).toEqual([
      ["query", frame, "s1", 1, "cat", OPTIONS],
      ["clear", frame, "s1"],
    ]);
  });

  test("requests carry ids from 1 and settle with the frame's answer", async () => {
    const { provider, sent, frame, hook } = setup();
    const found = provider().find("cat", OPTIONS);
    const stepped = provider().next();
    const back = provider().prev();
    expect(sent).toEqual([
      ["query", frame, "s1", 1, "cat", OPTIONS],
      ["step", frame, "s1", 2, 1],
      ["step", frame, "s1", 3, -1],
    ]);
    hook.result.current.resolveFindResult(2, { count: 4, activeIndex: 1 });
    hook.result.current.resolveFindResult(1, { count: 4, activeIndex: 0 });
    hook.result.current.resolveFindResult(3, { count: 4, activeIndex: 0 });
    await expect(found).resolves.toEqual({ count: 4, activeIndex: 0 });
    await expect(stepped).resolves.toEqual({ count: 4, activeIndex: 1 });
    await expect(back).resolves.toEqual({ count: 4, activeIndex: 0 });
  });

  test("an unanswered request settles as no match after 1,500 ms and a late answer is ignored", async () => {
    const { provider, hook } = setup();
    let settled: unknown = null;
    void Promise.resolve(provider().find("cat", OPTIONS)).then((r) => (settled = r));
    await vi.advanceTimersByTimeAsync(1499);
    expect(settled).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toEqual({ count: 0, activeIndex: -1 });
    hook.result.current.resolveFindResult(1, { count: 9, activeIndex: 3 });
    await vi.runAllTimersAsync();
    expect(settled).toEqual({ count: 0, activeIndex: -1 });
  });

  test("a frame still at work keeps its requests waiting, and its answer counts when it comes", async () => {
    const { provider, hook } = setup();
    let settled: unknown = null;
    void Promise.resolve(provider().find("e", OPTIONS)).then((r) => (settled = r));
    for (let i = 0; i < 5; i++) {
      await vi.advanceTimersByTimeAsync(1000);
      hook.result.current.extendFindRequests();
    }
    expect(settled).toBeNull();
    hook.result.current.resolveFindResult(1, { count: 15024, activeIndex: 0 });
    await vi.runAllTimersAsync();
    expect(settled).toEqual({ count: 15024, activeIndex: 0 });
  });

  test.each([
    { name: "unmounting", end: (s: ReturnType<typeof setup>) => s.hook.unmount() },
    {
      name: "being disabled",
      end: (s: ReturnType<typeof setup>) => s.hook.rerender({ ...s.options, enabled: false }),
    },
  ])("$name clears the frame, unregisters and settles what is pending", async ({ end }) => {
    const s = setup();
    const pending = s.provider().find("cat", OPTIONS);
    end(s);
    expect(s.sent.at(-1)).toEqual(["clear", s.frame, "s1"]);
    expect(s.register).toHaveBeenLastCalledWith(null);
    await expect(pending).resolves.toEqual({ count: 0, activeIndex: -1 });
  });

  test("without a frame a search answers no match", async () => {
    const { provider, sent } = setup({ frame: createFrameTarget() });
    await expect(provider().find("cat", OPTIONS)).resolves.toEqual({ count: 0, activeIndex: -1 });
    expect(sent).toEqual([]);
  });
});
