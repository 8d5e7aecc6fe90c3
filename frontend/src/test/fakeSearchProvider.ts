// A search provider over a fixed number of matches for front-end tests: it records every call and
// where it was moved to, answers at once or through a promise the test settles, and can fail.

import { vi } from "vitest";
import type { FindResult, SearchProvider } from "../viewers/shared/search";

export type FakeSearchOptions = { seek?: boolean; fail?: boolean; canReplace?: boolean };

export function fakeSearchProvider(count: number, o: FakeSearchOptions = {}) {
  let active = -1;
  const moves: string[] = [];
  const answer = (): FindResult => ({ count, activeIndex: active });
  const provider: SearchProvider = {
    kind: "source",
    canReplace: o.canReplace ?? false,
    supportsMatchCase: true,
    supportsWholeWord: true,
    find: vi.fn(async (query: string) => {
      if (o.fail) throw new Error("viewer gone");
      active = count && query ? 0 : -1;
      moves.push("find");
      return query ? answer() : { count: 0, activeIndex: -1 };
    }),
    next: vi.fn(() => {
      active = (active + 1) % count;
      moves.push("next");
      return answer();
    }),
    prev: vi.fn(() => {
      active = (active - 1 + count) % count;
      moves.push("prev");
      return answer();
    }),
    close: vi.fn(),
    ...(o.canReplace ? { replace: vi.fn(() => answer()), replaceAll: vi.fn(() => answer()) } : {}),
    ...(o.seek === false
      ? {}
      : {
          seek: vi.fn((i: number) => {
            active = i;
            moves.push(`seek ${i}`);
            return answer();
          }),
        }),
  };
  return { provider, moves, active: () => active };
}
