// Pure operations on the tab list.

/** Moves the tab of path `from` before (or after) the tab of path `to`; unknown paths or the same tab change nothing. */
export function reorderTabs<T extends { path: string }>(
  docs: readonly T[],
  from: string,
  to: string,
  position: "before" | "after" = "before",
): readonly T[] {
  if (from === to) return docs;
  const moving = docs.find((d) => d.path === from);
  if (!moving || !docs.some((d) => d.path === to)) return docs;
  const rest = docs.filter((d) => d.path !== from);
  const at = rest.findIndex((d) => d.path === to) + (position === "after" ? 1 : 0);
  return [...rest.slice(0, at), moving, ...rest.slice(at)];
}

/**
 * Puts the tabs of `paths` in that order, in the places they hold among the others: tabs that opened
 * side by side arrive in whatever order their reads finished.
 */
export function arrangedTabs<T extends { path: string }>(
  docs: readonly T[],
  paths: readonly string[],
): readonly T[] {
  const rank = new Map(paths.map((p, i) => [p, i]));
  const current = docs.filter((d) => rank.has(d.path));
  const placed = [...current].sort((a, b) => rank.get(a.path)! - rank.get(b.path)!);
  if (placed.every((d, i) => d === current[i])) return docs;
  let next = 0;
  return docs.map((d) => (rank.has(d.path) ? placed[next++] : d));
}
