import { describe, expect, test, vi } from "vitest";
import { createPageDrawer } from "./pageDrawer";
import { MAX_SLOW_PAGES_KEPT, SLOW_PAGE_MS } from "./pdfLogic";

class Cancelled extends Error {}

/** A drawer over pages 1..n whose drawings take `ms[page]` (default quick) and settle at once. */
function setup(n: number, ms: Record<number, number> = {}, failing: number[] = []) {
  let clock = 0;
  const started: number[] = [];
  const cancelled: number[] = [];
  const errors: number[] = [];
  const d = createPageDrawer<object>({
    draw(page) {
      started.push(page);
      let reject: (e: unknown) => void = () => {};
      const done = new Promise<{ ms: number }>((res, rej) => {
        reject = rej;
        queueMicrotask(() =>
          failing.includes(page) ? rej(new Error("broken page")) : res({ ms: ms[page] ?? 10 }),
        );
      });
      return {
        done,
        cancel: () => {
          cancelled.push(page);
          reject(new Cancelled());
        },
      };
    },
    onDrawn: vi.fn(),
    onError: (page) => errors.push(page),
    onDropped: vi.fn(),
    isCancel: (e) => e instanceof Cancelled,
    now: () => ++clock,
  });
  for (let p = 1; p <= n; p++) d.setElement(p, document.createElement("div"));
  return { d, started, cancelled, errors };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("createPageDrawer", () => {
  test("draws a page once while it stays drawn, and drops a quick page as it leaves", async () => {
    const { d, started, cancelled } = setup(3);
    d.enter(2);
    d.enter(2);
    await settle();
    d.leave(2);
    expect(started).toEqual([2]);
    expect(cancelled).toEqual([2]);
  });

  test("keeps the slow pages that left, up to the limit, then drops the one that left first", async () => {
    const count = MAX_SLOW_PAGES_KEPT + 2;
    const slow = Object.fromEntries(Array.from({ length: count }, (_, i) => [i + 1, SLOW_PAGE_MS + 1]));
    const { d, cancelled } = setup(count, slow);
    for (let p = 1; p <= count; p++) d.enter(p);
    await settle();
    for (let p = 1; p <= MAX_SLOW_PAGES_KEPT; p++) d.leave(p);
    expect(cancelled).toEqual([]);
    d.leave(MAX_SLOW_PAGES_KEPT + 1);
    expect(cancelled).toEqual([1]);
  });

  test("a new scale drops every page and draws again only those in range", async () => {
    const { d, started, cancelled } = setup(4, { 1: SLOW_PAGE_MS + 1 });
    d.enter(1);
    d.enter(2);
    d.enter(3);
    await settle();
    d.leave(1); // slow, kept while out of range
    d.redrawAll();
    expect(cancelled.sort()).toEqual([1, 2, 3]);
    expect(started).toEqual([1, 2, 3, 2, 3]);
  });

  test("a failed page is reported; a cancelled one is not", async () => {
    const { d, errors } = setup(3, {}, [2]);
    d.enter(1);
    d.enter(2);
    d.leave(1);
    await settle();
    expect(errors).toEqual([2]);
  });

  test("until a first page has drawn, pages draw one at a time, the first asked for first", async () => {
    const { d, started } = setup(4);
    d.enter(3);
    d.enter(1);
    d.enter(2);
    expect(started).toEqual([3]);
    await settle();
    expect(started).toEqual([3, 1, 2]);
    d.leave(1);
    d.enter(1);
    await settle();
    // From then on, pages draw side by side.
    d.enter(4);
    expect(started).toEqual([3, 1, 2, 1, 4]);
  });

  test("a first page that fails or leaves before it is drawn lets the next one draw", async () => {
    const failing = setup(3, {}, [1]);
    failing.d.enter(1);
    failing.d.enter(2);
    await settle();
    expect(failing.started).toEqual([1, 2]);
    expect(failing.errors).toEqual([1]);

    const leaving = setup(3);
    leaving.d.enter(1);
    leaving.d.enter(2);
    leaving.d.enter(3);
    leaving.d.leave(1);
    expect(leaving.started).toEqual([1, 2]);
    await settle();
    expect(leaving.started).toEqual([1, 2, 3]);
  });

  test("after it is destroyed nothing more is drawn", async () => {
    const { d, started } = setup(2);
    d.destroy();
    d.enter(1);
    expect(started).toEqual([]);
  });
});
