// The history of pages shown in one HTML tab, with the scroll position each was left at.

export type NavEntry = { path: string; scrollY: number };
export type NavState = {
  entries: readonly NavEntry[];
  index: number;
  /** The fragment of the link that led to the current page, until the page has been shown with it. */
  fragment?: string;
};

export function startNavigation(entry: string): NavState {
  return { entries: [{ path: entry, scrollY: 0 }], index: 0 };
}

export const currentPage = (s: NavState) => s.entries[s.index].path;
export const canGoBack = (s: NavState) => s.index > 0;
export const canGoForward = (s: NavState) => s.index < s.entries.length - 1;

function keepScroll(s: NavState, scrollY: number): NavEntry[] {
  return s.entries.map((e, i) => (i === s.index ? { ...e, scrollY } : e));
}

/** Shows a page after the current one (dropping any forward history); it starts at the top. */
export function navigateTo(
  s: NavState,
  path: string,
  fragment: string | undefined,
  scrollY: number,
): NavState {
  const entries = [...keepScroll(s, scrollY).slice(0, s.index + 1), { path, scrollY: 0 }];
  return { entries, index: entries.length - 1, fragment };
}

/** Back (-1) or forward (+1) within bounds; the page reached gets back the scroll it was left at. */
export function moveInHistory(s: NavState, delta: -1 | 1, scrollY: number): NavState {
  const index = s.index + delta;
  if (index < 0 || index >= s.entries.length) return s;
  return { entries: keepScroll(s, scrollY), index };
}
