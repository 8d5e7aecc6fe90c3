// The recent queries of every find bar in the window, newest first, kept while the page lives.

import { useSyncExternalStore } from "react";

export const FIND_HISTORY_LIMIT = 12;

/** The history with a query added: trimmed, moved to the front when already there, cut to the limit. */
export function withFindQuery(history: readonly string[], query: string): readonly string[] {
  const q = query.trim();
  if (!q) return history;
  return [q, ...history.filter((h) => h !== q)].slice(0, FIND_HISTORY_LIMIT);
}

let history: readonly string[] = [];
const listeners = new Set<() => void>();

export function addFindHistory(query: string) {
  const next = withFindQuery(history, query);
  if (next === history) return;
  history = next;
  for (const l of listeners) l();
}

export function useFindHistory(): readonly string[] {
  return useSyncExternalStore(
    (cb) => {
      listeners.add(cb);
      return () => listeners.delete(cb);
    },
    () => history,
  );
}
