// Find inside a document frame: the frame's text is indexed across its text nodes, matched, and the
// matches near the active one are wrapped in marks (last to first, so splitting a node leaves earlier
// offsets as they were); the active one is scrolled into view. Used by the HTML frames' bridge.
//
// The frame runs on the app page's own thread (the engine keeps every frame of the window in one
// process), so a search of a large page must never hold that thread: indexing and matching run in
// slices of a few milliseconds that give way between them, and at most `markCap` matches are marked at
// once (the rest are counted, and marked when a step reaches them), since each mark costs the page a
// node split and a relayout. A small page is searched within its first slice and answered at once.
//
// `frameFinder` is shipped into the frames as its source text, so it may use nothing from outside its
// own body: only its arguments and the frame's globals.

export type FrameFindResult = { count: number; activeIndex: number };

export type FrameFinder = {
  /**
   * Starts a new search, ending any still running (whose `done` then answers no match). `done` is called
   * once with the result; `alive` now and then while a long search runs.
   */
  search(
    query: string,
    matchCase: boolean,
    wholeWord: boolean,
    done: (result: FrameFindResult) => void,
    alive?: () => void,
  ): void;
  /** Moves the active match; while a search runs, the step waits for it. */
  step(delta: number, done: (result: FrameFindResult) => void): void;
  clear(): void;
  result(): FrameFindResult;
};

export type FrameFinderOptions = {
  /** How long one slice of work may run before it gives way. */
  sliceMs?: number;
  /** The most matches marked at once. */
  markCap?: number;
  /** How often a running search says it is still at work. */
  aliveMs?: number;
  now?: () => number;
  /** Runs `fn` after the page had its turn. */
  later?: (fn: () => void) => void;
};

/* eslint-disable @typescript-eslint/no-explicit-any */
export function frameFinder(
  doc: any,
  root: () => any,
  localeAware: boolean,
  options: FrameFinderOptions = {},
): FrameFinder {
  const FIND = "__ql_find";
  const ACTIVE = "__ql_find_active";
  const SKIP = /^(script|style|noscript|title)$/i;
  // A whole word has neighbours that are not letters, digits or "_".
  const WORD = /[\p{L}\p{N}_]/u;
  const sliceMs = options.sliceMs ?? 8;
  const markCap = Math.max(1, options.markCap ?? 100);
  const aliveMs = options.aliveMs ?? 250;
  const now = options.now ?? (() => performance.now());
  const later = options.later ?? ((fn: () => void) => void setTimeout(fn, 0));
  const NONE: FrameFindResult = { count: 0, activeIndex: -1 };
  // Lower-casing that keeps every offset: a text whose lower case has another length is compared as it is.
  const lower = (s: string) => {
    const l = localeAware ? s.toLocaleLowerCase() : s.toLowerCase();
    return l.length === s.length ? l : s;
  };

  // The text index: the text nodes in document order, with their start offsets and lengths.
  let nodes: any[] = [];
  let starts: number[] = [];
  let lengths: number[] = [];
  let text = "";
  // The matches, as start and end offsets into `text`.
  let matchStart: number[] = [];
  let matchEnd: number[] = [];
  let active = -1;
  // The marked matches [markedFrom, markedFrom + marks.length), each as its spans.
  let markedFrom = 0;
  let marks: any[][] = [];
  // Text nodes split off by marking, merged back into the node before them when the marks go.
  let pieces: any[] = [];
  let generation = 0;
  let searching = false;
  let endSearch: ((r: FrameFindResult) => void) | null = null;
  let waitingSteps: { delta: number; done: (r: FrameFindResult) => void }[] = [];

  const result = (): FrameFindResult => ({ count: matchStart.length, activeIndex: active });

  const ensureFindStyle = () => {
    if (doc.getElementById("__ql_find_style__")) return;
    const style = doc.createElement("style");
    style.id = "__ql_find_style__";
    style.textContent =
      `.${FIND}{background:rgba(12,106,165,.40);border-radius:2px}` +
      `.${ACTIVE}{background:#0c6aa5;color:#fff;border-radius:2px}`;
    (doc.head || doc.documentElement).appendChild(style);
  };

  const unmark = () => {
    for (const group of marks)
      for (const span of group ?? []) {
        const p = span.parentNode;
        if (!p) continue;
        while (span.firstChild) p.insertBefore(span.firstChild, span);
        p.removeChild(span);
      }
    // Every piece came from the text node right before it, so merging each into its previous sibling
    // gives every indexed node its whole text back, as the same node.
    for (const piece of pieces) {
      const prev = piece.previousSibling;
      if (piece.parentNode && prev && prev.nodeType === 3) {
        prev.appendData(piece.nodeValue);
        piece.parentNode.removeChild(piece);
      }
    }
    marks = [];
    pieces = [];
    markedFrom = 0;
  };

  // The first indexed node that ends after `offset`.
  const nodeAt = (offset: number) => {
    let lo = 0;
    let hi = nodes.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (starts[mid] + lengths[mid] <= offset) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };

  const wrap = (start: number, end: number) => {
    const spans: any[] = [];
    for (let i = nodeAt(start); i < nodes.length && starts[i] < end; i++) {
      const node = nodes[i];
      // A node the page has changed or taken away since it was indexed is left alone.
      if (!node.parentNode || node.nodeValue.length !== lengths[i]) continue;
      const s = starts[i];
      const e = s + lengths[i];
      if (e <= start) continue;
      const from = Math.max(start, s) - s;
      const to = Math.min(end, e) - s;
      let target = node;
      if (to < target.nodeValue.length) pieces.push(target.splitText(to));
      if (from > 0) {
        target = target.splitText(from);
        pieces.push(target);
      }
      const span = doc.createElement("span");
      span.className = FIND;
      target.parentNode.insertBefore(span, target);
      span.appendChild(target);
      spans.push(span);
    }
    return spans;
  };

  // The matches to mark around `index`: at most `markCap` of them.
  const windowAround = (index: number) => {
    const count = matchStart.length;
    const from = Math.max(0, Math.min(index - (markCap >> 1), count - markCap));
    return { from, to: Math.min(count, from + markCap) };
  };

  // Marks the matches around `index` at once (a step past the marked ones).
  const markAround = (index: number) => {
    unmark();
    if (!matchStart.length) return;
    const { from, to } = windowAround(index);
    const groups: any[][] = new Array(to - from);
    for (let i = to - 1; i >= from; i--) groups[i - from] = wrap(matchStart[i], matchEnd[i]);
    markedFrom = from;
    marks = groups;
  };

  const showActive = () => {
    if (active < markedFrom || active >= markedFrom + marks.length) markAround(active);
    for (const group of marks) for (const s of group) s.classList.remove(ACTIVE);
    const group = marks[active - markedFrom];
    if (!group || !group.length) return;
    for (const s of group) s.classList.add(ACTIVE);
    try {
      group[0].scrollIntoView({ block: "center" });
    } catch {
      // Scrolling is a courtesy.
    }
  };

  const move = (delta: number) => {
    const count = matchStart.length;
    if (!count) {
      active = -1;
      return;
    }
    active = (((active + (delta < 0 ? -1 : 1)) % count) + count) % count;
    showActive();
  };

  const finish = () => {
    searching = false;
    const end = endSearch;
    endSearch = null;
    end?.(result());
    const steps = waitingSteps;
    waitingSteps = [];
    for (const s of steps) {
      move(s.delta);
      s.done(result());
    }
  };

  const forget = () => {
    generation++;
    const end = endSearch;
    endSearch = null;
    searching = false;
    unmark();
    nodes = [];
    starts = [];
    lengths = [];
    text = "";
    matchStart = [];
    matchEnd = [];
    active = -1;
    end?.(NONE);
    const steps = waitingSteps;
    waitingSteps = [];
    for (const s of steps) s.done(NONE);
  };

  return {
    search(query, matchCase, wholeWord, done, alive) {
      forget();
      const body = root();
      if (!query || !body) return done(NONE);
      const mine = generation;
      searching = true;
      endSearch = done;
      ensureFindStyle();
      const needle = matchCase ? query : lower(query);
      const walker = doc.createTreeWalker(body, 4);
      const parts: string[] = [];
      const hayParts: string[] = [];
      let total = 0;
      let hay = "";
      let at = -1;
      let phase = 0;
      let lastAlive = now();

      // One slice: index, then match, until the slice's time is up. True when the search is over.
      const work = (): boolean => {
        const until = now() + sliceMs;
        let n = 0;
        if (phase === 0) {
          for (let t = walker.nextNode(); t; t = walker.nextNode()) {
            const v = t.nodeValue;
            if (v && !(t.parentElement && SKIP.test(t.parentElement.tagName))) {
              nodes.push(t);
              starts.push(total);
              lengths.push(v.length);
              parts.push(v);
              hayParts.push(matchCase ? v : lower(v));
              total += v.length;
            }
            if ((++n & 255) === 0 && now() > until) return false;
          }
          text = parts.join("");
          hay = hayParts.join("");
          phase = 1;
          at = hay.indexOf(needle);
        }
        for (; at >= 0; at = hay.indexOf(needle, at + Math.max(1, needle.length))) {
          const end = at + needle.length;
          if (!(
            wholeWord &&
            ((at > 0 && WORD.test(text[at - 1])) || (end < text.length && WORD.test(text[end])))
          )) {
            matchStart.push(at);
            matchEnd.push(end);
          }
          if ((++n & 1023) === 0 && now() > until) {
            at = hay.indexOf(needle, at + Math.max(1, needle.length));
            return false;
          }
        }
        return true;
      };

      const run = () => {
        if (mine !== generation) return;
        let over: boolean;
        try {
          over = work();
        } catch {
          // The page took its document apart under the search: what was found stands.
          over = true;
        }
        if (!over) {
          keepAlive();
          later(run);
          return;
        }
        active = matchStart.length ? 0 : -1;
        if (active < 0) return finish();
        // The first matches are marked in slices too (the last first, as `wrap` needs), each slice
        // laid out by the page before the next.
        const { from, to } = windowAround(0);
        marks = new Array(to - from);
        markedFrom = from;
        let next = to - 1;
        const mark = () => {
          if (mine !== generation) return;
          const until = now() + sliceMs;
          try {
            for (let k = 0; next >= from; k++) {
              marks[next - from] = wrap(matchStart[next], matchEnd[next]);
              next--;
              if ((k & 31) === 31 && now() > until) break;
            }
          } catch {
            next = from - 1;
          }
          if (next >= from) {
            keepAlive();
            later(mark);
            return;
          }
          for (let i = 0; i < marks.length; i++) marks[i] ??= [];
          showActive();
          finish();
        };
        mark();
      };
      const keepAlive = () => {
        if (alive && now() - lastAlive >= aliveMs) {
          lastAlive = now();
          alive();
        }
      };
      run();
    },
    step(delta, done) {
      if (searching) {
        waitingSteps.push({ delta, done });
        return;
      }
      move(delta);
      done(result());
    },
    clear: forget,
    result,
  };
}
/* eslint-enable @typescript-eslint/no-explicit-any */
