import { describe, expect, it, vi } from "vitest";
import { NO_MATCH, type SearchProvider } from "./search";
import { severable, severableProvider } from "./severable";

describe("a severable stand-in", () => {
  it("calls through until it is cut, then answers what it was told to", () => {
    const callback = vi.fn((n: number) => n * 2);
    const handed = severable(callback, -1);
    expect(handed.call(4)).toBe(8);
    handed.cut();
    expect(handed.call(4)).toBe(-1);
    expect(callback).toHaveBeenCalledOnce();
  });

  it("for a search provider, forwards what the provider has and finds nothing once cut", () => {
    const found = { count: 3, activeIndex: 0 };
    const provider: SearchProvider = {
      kind: "pdf",
      canReplace: false,
      supportsMatchCase: true,
      supportsWholeWord: true,
      find: vi.fn(() => found),
      next: vi.fn(() => found),
      prev: vi.fn(() => found),
      seek: vi.fn(() => found),
      close: vi.fn(),
    };
    const handed = severableProvider(provider);
    expect(handed.provider).toMatchObject({ kind: "pdf", canReplace: false, supportsWholeWord: true });
    // What the provider cannot do, the stand-in does not offer either.
    expect(handed.provider.replace).toBeUndefined();
    const progress = vi.fn();
    expect(handed.provider.find("fox", { matchCase: false, wholeWord: false }, progress)).toBe(found);
    expect(provider.find).toHaveBeenCalledWith("fox", { matchCase: false, wholeWord: false }, progress);
    expect(handed.provider.seek?.(2)).toBe(found);
    handed.cut();
    for (const answer of [
      handed.provider.find("fox", { matchCase: false, wholeWord: false }),
      handed.provider.next(),
      handed.provider.prev(),
      handed.provider.seek?.(1),
    ])
      expect(answer).toBe(NO_MATCH);
    handed.provider.close();
    expect(provider.close).not.toHaveBeenCalled();
  });
});
