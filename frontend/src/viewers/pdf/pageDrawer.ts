// Which pages of the column are drawn. Pages are drawn as they come within range of the view and
// dropped as they leave it, except slow ones, a few of which are kept so scrolling back and forth
// does not redraw them again and again. Until a document's first page has drawn, one page draws at a
// time, the first asked for: the page the user waits for does not share the engine with its
// neighbours.

import { pagesToCancelOnLeave, SLOW_PAGE_MS } from "./pdfLogic";

export type DrawJob<T> = { done: Promise<T & { ms: number }>; cancel(): void };

export type PageDrawerDeps<T> = {
  /** Starts drawing a page into its element. */
  draw(page: number, el: HTMLElement): DrawJob<T>;
  onDrawn(page: number, result: T & { ms: number }): void;
  /** A page's drawing failed (not when it was cancelled). */
  onError(page: number, error: unknown): void;
  /** A drawn page was dropped (or its drawing stopped). */
  onDropped(page: number): void;
  isCancel(error: unknown): boolean;
  now?(): number;
};

export type PageDrawer = {
  setElement(page: number, el: HTMLElement | null): void;
  enter(page: number): void;
  leave(page: number): void;
  /** Drops every page and draws again those in range (a new scale or rotation). */
  redrawAll(): void;
  inRange(): ReadonlySet<number>;
  destroy(): void;
};

export function createPageDrawer<T>(deps: PageDrawerDeps<T>): PageDrawer {
  const now = deps.now ?? (() => performance.now());
  const elements = new Map<number, HTMLElement>();
  const inRange = new Set<number>();
  const jobs = new Map<number, DrawJob<T>>();
  const slow = new Map<number, number>();
  let destroyed = false;
  // Whether a page has finished drawing (or failed): from then on pages draw side by side.
  let firstSettled = false;
  // Pages in range held back until then.
  const waiting = new Set<number>();

  const startWaiting = () => {
    const pages = [...waiting].sort((a, b) => a - b);
    waiting.clear();
    for (const page of pages) if (inRange.has(page)) start(page);
  };

  const cancel = (page: number) => {
    const job = jobs.get(page);
    if (!job) return;
    jobs.delete(page);
    slow.delete(page);
    job.cancel();
    deps.onDropped(page);
    if (!firstSettled) startWaiting();
  };

  const settled = () => {
    if (firstSettled || destroyed) return;
    firstSettled = true;
    startWaiting();
  };

  const start = (page: number) => {
    const el = elements.get(page);
    if (destroyed || !el || jobs.has(page)) return;
    if (!firstSettled && jobs.size > 0) {
      waiting.add(page);
      return;
    }
    const job = deps.draw(page, el);
    jobs.set(page, job);
    job.done.then(
      (result) => {
        if (jobs.get(page) !== job) return;
        if (result.ms > SLOW_PAGE_MS) slow.set(page, now());
        else slow.delete(page);
        deps.onDrawn(page, result);
        settled();
      },
      (err: unknown) => {
        if (jobs.get(page) !== job) return;
        jobs.delete(page);
        if (!deps.isCancel(err)) deps.onError(page, err);
        settled();
      },
    );
  };

  return {
    setElement(page, el) {
      if (el) elements.set(page, el);
      else {
        cancel(page);
        elements.delete(page);
      }
    },
    enter(page) {
      inRange.add(page);
      start(page);
    },
    leave(page) {
      inRange.delete(page);
      if (!jobs.has(page)) return;
      const drawn = new Set(jobs.keys());
      for (const p of pagesToCancelOnLeave(page, slow, drawn, inRange, now())) cancel(p);
    },
    redrawAll() {
      for (const page of [...jobs.keys()]) cancel(page);
      slow.clear();
      for (const page of [...inRange].sort((a, b) => a - b)) start(page);
    },
    inRange: () => inRange,
    destroy() {
      destroyed = true;
      for (const page of [...jobs.keys()]) cancel(page);
      inRange.clear();
    },
  };
}
