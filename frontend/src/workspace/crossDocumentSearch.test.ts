import { describe, expect, test } from "vitest";
import type { SearchProvider } from "../viewers/shared/search";
import { fakeSearchProvider } from "../test/fakeSearchProvider";
import { createCrossDocumentSearch } from "./crossDocumentSearch";

const OPTIONS = { matchCase: false, wholeWord: false };

const fake = fakeSearchProvider;

function setup(docs: Record<string, ReturnType<typeof fakeSearchProvider> | null>) {
  const providers = new Map<string, SearchProvider>();
  for (const [path, f] of Object.entries(docs)) if (f) providers.set(path, f.provider);
  const activated: string[] = [];
  const search = createCrossDocumentSearch(
    providers,
    Object.keys(docs).map((path) => ({ path })),
    async (path) => void activated.push(path),
  );
  return { search, activated, last: () => activated.at(-1) };
}

describe("the search over all tabs", () => {
  test("counts every covered tab's matches in tab order and goes to the first", async () => {
    const a = fake(0);
    const b = fake(2);
    const s = setup({ "/a": a, "/none": null, "/b": b, "/c": fake(1) });
    expect(await s.search.find("x", OPTIONS)).toEqual({ count: 3, activeIndex: 0 });
    expect(s.activated).toEqual(["/b"]);
    expect(b.active()).toBe(0);
  });

  test("steps wrap at both ends and activate the tab of each match", async () => {
    const a = fake(2);
    const b = fake(1);
    const s = setup({ "/a": a, "/b": b });
    await s.search.find("x", OPTIONS);
    const seen: [unknown, string | undefined][] = [];
    for (const dir of [1, 1, 1, -1, -1])
      seen.push([await (dir > 0 ? s.search.next() : s.search.prev()), s.last()]);
    expect(seen).toEqual([
      [{ count: 3, activeIndex: 1 }, "/a"],
      [{ count: 3, activeIndex: 2 }, "/b"],
      [{ count: 3, activeIndex: 0 }, "/a"],
      [{ count: 3, activeIndex: 2 }, "/b"],
      [{ count: 3, activeIndex: 1 }, "/a"],
    ]);
    expect(a.active()).toBe(1);
  });

  test("a provider without seek is found again and stepped", async () => {
    const a = fake(1);
    const b = fake(3, { seek: false });
    const s = setup({ "/a": a, "/b": b });
    await s.search.find("x", OPTIONS);
    b.moves.length = 0;
    await s.search.next();
    await s.search.next();
    await s.search.next();
    expect(b.moves).toEqual(["find", "find", "next", "find", "next", "next"]);
    expect(b.active()).toBe(2);
  });

  test("a provider that fails is left out", async () => {
    const s = setup({ "/a": fake(1, { fail: true }), "/b": fake(2) });
    expect(await s.search.find("x", OPTIONS)).toEqual({ count: 2, activeIndex: 0 });
    expect(s.activated).toEqual(["/b"]);
  });

  test("an empty query answers no match; close closes every covered provider", async () => {
    const a = fake(1);
    const b = fake(1);
    const s = setup({ "/a": a, "/b": b });
    expect(await s.search.find("", OPTIONS)).toEqual({ count: 0, activeIndex: -1 });
    expect(a.provider.find).not.toHaveBeenCalled();
    await s.search.find("x", OPTIONS);
    s.search.close();
    expect(a.provider.close).toHaveBeenCalled();
    expect(b.provider.close).toHaveBeenCalled();
    expect(await s.search.next()).toEqual({ count: 0, activeIndex: -1 });
  });

  test("an older search that finishes late does not move anything", async () => {
    let release: (() => void) | null = null;
    const slow = fake(1);
    slow.provider.find = () =>
      new Promise((resolve) => (release = () => resolve({ count: 1, activeIndex: 0 })));
    const s = setup({ "/slow": slow, "/b": fake(1) });
    const first = s.search.find("old", OPTIONS);
    slow.provider.find = async () => ({ count: 0, activeIndex: -1 });
    expect(await s.search.find("new", OPTIONS)).toEqual({ count: 1, activeIndex: 0 });
    release!();
    await first;
    expect(s.activated).toEqual(["/b"]);
  });
});
