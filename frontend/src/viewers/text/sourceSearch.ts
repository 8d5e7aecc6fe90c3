// The source editor's search: the find bar's provider over the editor's text, and the decorations
// that mark its matches.

import { ChangeSet, EditorSelection, RangeSetBuilder, StateEffect, StateField } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import {
  NO_MATCH,
  computeMatches,
  type FindOptions,
  type FindResult,
  type Match,
  type SearchProvider,
} from "../shared/search";

type SearchMarks = { ranges: readonly Match[]; active: number };
const setSearchMarks = StateEffect.define<SearchMarks>();
const matchMark = Decoration.mark({ class: "cm-ql-searchMatch" });
const activeMark = Decoration.mark({ class: "cm-ql-searchMatchActive" });

/** The matches of the last search, in the text as it was then, and every edit made since. */
type MarksState = SearchMarks & { since: ChangeSet };

const marksField = StateField.define<MarksState>({
  create: (state) => ({ ranges: [], active: -1, since: ChangeSet.empty(state.doc.length) }),
  update(value, tr) {
    for (const e of tr.effects)
      if (e.is(setSearchMarks)) return { ...e.value, since: ChangeSet.empty(tr.state.doc.length) };
    if (!tr.docChanged) return value;
    return { ...value, since: value.since.compose(tr.changes) };
  },
});

/** The index of the first match that ends after a position. */
function firstEndingAfter(ranges: readonly Match[], at: number): number {
  let lo = 0;
  let hi = ranges.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (ranges[mid].end > at) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/**
 * Only the matches in view are drawn, mapped through the edits since the search: a large text can
 * hold hundreds of thousands, and each step of the find bar draws again.
 */
function visibleMarks(view: EditorView): DecorationSet {
  const { ranges, active, since } = view.state.field(marksField);
  if (!ranges.length) return Decoration.none;
  const builder = new RangeSetBuilder<Decoration>();
  const back = since.invertedDesc;
  let next = 0;
  for (const { from, to } of view.visibleRanges) {
    for (let i = Math.max(next, firstEndingAfter(ranges, back.mapPos(from, -1))); i < ranges.length; i++) {
      const start = since.mapPos(ranges[i].start, 1);
      const end = since.mapPos(ranges[i].end, -1);
      if (start > to) break;
      next = i + 1;
      if (end > start) builder.add(start, end, i === active ? activeMark : matchMark);
    }
  }
  return builder.finish();
}

const marksInView = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = visibleMarks(view);
    }
    update(u: ViewUpdate) {
      if (u.docChanged || u.viewportChanged || u.startState.field(marksField) !== u.state.field(marksField))
        this.decorations = visibleMarks(u.view);
    }
  },
  { decorations: (p) => p.decorations },
);

/** The editor's search marks: the matches of the last search and their drawing. */
export const searchMarks = [marksField, marksInView];

/** The first match at or after a position, wrapping to the first of all; -1 without matches. */
const firstFrom = (ranges: readonly Match[], at: number) => {
  const i = ranges.findIndex((r) => r.start >= at);
  return i >= 0 ? i : ranges.length ? 0 : -1;
};
/** The last match before a position, wrapping to the last of all; -1 without matches. */
const lastBefore = (ranges: readonly Match[], at: number) => {
  for (let i = ranges.length - 1; i >= 0; i--) if (ranges[i].start < at) return i;
  return ranges.length - 1;
};

export function createSourceSearch(view: () => EditorView | null, readOnly: boolean) {
  let query = "";
  let options: FindOptions = { matchCase: false, wholeWord: false };
  let ranges: readonly Match[] = [];
  let active = -1;

  const answer = (): FindResult => ({ count: ranges.length, activeIndex: active });
  const show = (): FindResult => {
    const v = view();
    if (!v) return NO_MATCH;
    v.dispatch({ effects: setSearchMarks.of({ ranges, active }) });
    if (active >= 0) {
      const r = ranges[active];
      v.dispatch({
        selection: EditorSelection.single(r.start, r.end),
        effects: EditorView.scrollIntoView(r.start, { y: "center" }),
      });
    }
    return answer();
  };
  const matchesNow = (v: EditorView) => (query ? computeMatches(v.state.doc.toString(), query, options) : []);
  const search = () => {
    const v = view();
    ranges = v ? matchesNow(v) : [];
    active = ranges.length ? 0 : -1;
    return show();
  };
  /**
   * Brings the matches up to the text as it is now, after edits made since the last search. The
   * active match keeps its place when it is still a match; otherwise the answer is where it stood,
   * for the caller to go on from.
   */
  const refresh = (v: EditorView): number | null => {
    const since = v.state.field(marksField).since;
    if (since.empty) return null;
    const anchor = active >= 0 ? ranges[active] : null;
    const from = anchor ? since.mapPos(anchor.start, 1) : 0;
    const to = anchor ? since.mapPos(anchor.end, -1) : 0;
    ranges = matchesNow(v);
    active = anchor ? ranges.findIndex((r) => r.start === from && r.end === to) : -1;
    return active >= 0 ? null : from;
  };
  const step = (d: 1 | -1) => {
    const v = view();
    if (!v) return NO_MATCH;
    const gone = refresh(v);
    if (!ranges.length) active = -1;
    else if (gone === null) active = (active + d + ranges.length) % ranges.length;
    else active = d > 0 ? firstFrom(ranges, gone) : lastBefore(ranges, gone);
    return show();
  };
  const provider: SearchProvider = {
    kind: "source",
    canReplace: !readOnly,
    supportsMatchCase: true,
    supportsWholeWord: true,
    find(q, o) {
      query = q;
      options = o;
      return search();
    },
    next: () => step(1),
    prev: () => step(-1),
    seek(i) {
      const v = view();
      if (v) refresh(v);
      if (i < 0 || i >= ranges.length) return answer();
      active = i;
      return show();
    },
    replace(text) {
      const v = view();
      if (!v || readOnly) return answer();
      // The match as it is now: typing since the search moved it, or it is gone and the next one
      // takes its place.
      const gone = refresh(v);
      if (gone !== null) active = firstFrom(ranges, gone);
      if (active < 0) return show();
      const r = ranges[active];
      v.dispatch({ changes: { from: r.start, to: r.end, insert: text }, userEvent: "input.replace" });
      return search();
    },
    replaceAll(text) {
      const v = view();
      if (!v || readOnly || !query) return answer();
      const all = computeMatches(v.state.doc.toString(), query, options);
      if (all.length)
        v.dispatch({
          changes: all.map((m) => ({ from: m.start, to: m.end, insert: text })),
          userEvent: "input.replace",
        });
      return search();
    },
    close() {
      query = "";
      ranges = [];
      active = -1;
      view()?.dispatch({ effects: setSearchMarks.of({ ranges: [], active: -1 }) });
    },
  };
  return Object.assign(provider, { rerun: () => (query ? search() : null) });
}
