// Protected blocks are drawn once they come near the view; until then their source stands in. This
// keeps the blocks waiting to be drawn, so that whatever needs them drawn now (printing, a link to an
// anchor inside one) can draw them at once.

type Observed = { el: Element; show(): void; showNow(): void };
let observer: IntersectionObserver | null = null;
const watched = new Map<Element, Observed>();

/**
 * Draws at once, and before returning, every protected block inside `scope` that is still waiting to
 * come near the view: what is printed must be the drawn document, not the source standing in.
 */
export function drawWaitingBlocks(scope: Element): void {
  for (const w of [...watched.values()]) {
    if (!scope.contains(w.el)) continue;
    watched.delete(w.el);
    observer?.unobserve(w.el);
    w.showNow();
  }
}

/** Runs `show` once the element comes within a screen or so of the view (`showNow` when asked to at once). */
export function whenNear(el: Element, show: () => void, showNow: () => void = show): () => void {
  if (typeof IntersectionObserver === "undefined") {
    show();
    return () => {};
  }
  observer ??= new IntersectionObserver(
    (entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        const w = watched.get(e.target);
        if (!w) continue;
        watched.delete(e.target);
        observer!.unobserve(e.target);
        w.show();
      }
    },
    { rootMargin: "1200px 0px" },
  );
  watched.set(el, { el, show, showNow });
  observer.observe(el);
  return () => {
    watched.delete(el);
    observer?.unobserve(el);
  };
}
