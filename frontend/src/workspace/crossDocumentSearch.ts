// One search over every open tab that can be searched: the find bar drives it like any viewer's
// provider, and stepping past the last match of one tab goes on in the next, which it brings to the
// front.

import { NO_MATCH, type FindOptions, type FindResult, type SearchProvider } from "../viewers/shared/search";

/** A document of the global match list, with how many of the list's matches are its own. */
type Covered = { path: string; provider: SearchProvider; count: number };

export function createCrossDocumentSearch(
  providers: ReadonlyMap<string, SearchProvider>,
  openDocs: readonly { path: string }[],
  activate: (path: string) => unknown,
): SearchProvider {
  const covered: Omit<Covered, "count">[] = openDocs.flatMap((d) => {
    const provider = providers.get(d.path);
    return provider ? [{ path: d.path, provider }] : [];
  });
  let query = "";
  let options: FindOptions = { matchCase: false, wholeWord: false };
  let docs: Covered[] = [];
  let total = 0;
  let current = -1;
  let generation = 0;
  // Going to a match waits for the one before, so quick steps land in order.
  let moving: Promise<unknown> = Promise.resolve();

  const answer = (): FindResult => ({ count: total, activeIndex: current });

  const locate = (global: number): { doc: Covered; index: number } | null => {
    let rest = global;
    for (const doc of docs) {
      if (rest < doc.count) return { doc, index: rest };
      rest -= doc.count;
    }
    return null;
  };

  const goTo = (global: number, gen: number): Promise<FindResult> => {
    const run = async (): Promise<FindResult> => {
      const at = locate(global);
      if (!at || gen !== generation) return answer();
      try {
        await activate(at.doc.path);
        if (gen !== generation) return answer();
        const p = at.doc.provider;
        if (p.seek) await p.seek(at.index);
        else {
          await p.find(query, options);
          for (let i = 0; i < at.index; i++) await p.next();
        }
      } catch {
        // A viewer that fails to move leaves the position where the list says it is.
      }
      return answer();
    };
    const next = moving.then(run, run);
    moving = next;
    return next;
  };

  const step = (delta: 1 | -1): FindResult | Promise<FindResult> => {
    if (!total) return answer();
    current = (current + delta + total) % total;
    return goTo(current, generation);
  };

  return {
    kind: "source",
    canReplace: false,
    supportsMatchCase: true,
    supportsWholeWord: true,
    async find(q, o) {
      const gen = ++generation;
      query = q;
      options = o;
      docs = [];
      total = 0;
      current = -1;
      if (!q) return NO_MATCH;
      const results = await Promise.all(
        covered.map(async (c) => {
          try {
            const r = await c.provider.find(q, o);
            return { ...c, count: Math.max(0, r.count) };
          } catch {
            return null;
          }
        }),
      );
      if (gen !== generation) return answer();
      docs = results.filter((r): r is Covered => r !== null && r.count > 0);
      total = docs.reduce((n, d) => n + d.count, 0);
      if (!total) return NO_MATCH;
      current = 0;
      return goTo(0, gen);
    },
    next: () => step(1),
    prev: () => step(-1),
    close() {
      generation++;
      docs = [];
      total = 0;
      current = -1;
      for (const c of covered) {
        try {
          c.provider.close();
        } catch {
          // Closing is best effort: a viewer that fails here has nothing left to show.
        }
      }
    },
  };
}
