// The source editor's search: the find bar's provider over the editor's text, and the decorations
// that mark its matches.

import { ChangeSet, EditorSelection, StateEffect, StateField } from "@codemirror/state";
import { Decoration, EditorView, type DecorationSet } from "@codemirror/view";
import {
  NO_MATCH,
  computeMatches,
  type FindOptions,
  type FindResult,
  type SearchProvider,
} from "../shared/search";

type Range = { from: number; to: number };
type SearchMarks = { ranges: Range[]; active: number };
const setSearchMarks = StateEffect.define<SearchMarks>();
const matchMark = Decoration.mark({ class: "cm-ql-searchMatch" });
const activeMark = Decoration.mark({ class: "cm-ql-searchMatchActive" });

/** The marks of the last search, and every edit made since it, to map its matches through. */
type MarksState = { deco: DecorationSet; since: ChangeSet };

export const searchMarks = StateField.define<MarksState>({
  create: (state) => ({ deco: Decoration.none, since: ChangeSet.empty(state.doc.length) }),
  update(value, tr) {
    for (const e of tr.effects)
      if (e.is(setSearchMarks))
        return {
          deco: Decoration.set(
            e.value.ranges.map((r, i) => (i === e.value.active ? activeMark : matchMark).range(r.from, r.to)),
          ),
          since: ChangeSet.empty(tr.state.doc.length),
        };
    if (!tr.docChanged) return value;
    return { deco: value.deco.map(tr.changes), since: value.since.compose(tr.changes) };
  },
  provide: (f) => EditorView.decorations.from(f, (v) => v.deco),
});

/** The first match at or after a position, wrapping to the first of all; -1 without matches. */
const firstFrom = (ranges: readonly Range[], at: number) => {
  const i = ranges.findIndex((r) => r.from >= at);
  return i >= 0 ? i : ranges.length ? 0 : -1;
};
/** The last match before a position, wrapping to the last of all; -1 without matches. */
const lastBefore = (ranges: readonly Range[], at: number) => {
  for (let i = ranges.length - 1; i >= 0; i--) if (ranges[i].from < at) return i;
  return ranges.length - 1;
};

export function createSourceSearch(view: () => EditorView | null, readOnly: boolean) {
  let query = "";
  let options: FindOptions = { matchCase: false, wholeWord: false };
  let ranges: Range[] = [];
  let active = -1;

  const answer = (): FindResult => ({ count: ranges.length, activeIndex: active });
  const show = (): FindResult => {
    const v = view();
    if (!v) return NO_MATCH;
    v.dispatch({ effects: setSearchMarks.of({ ranges, active }) });
    if (active >= 0) {
      const r = ranges[active];
      v.dispatch({
        selection: EditorSelection.single(r.from, r.to),
        effects: EditorView.scrollIntoView(r.from, { y: "center" }),
      });
    }
    return answer();
  };
  const matchesNow = (v: EditorView) =>
    query
      ? computeMatches(v.state.doc.toString(), query, options).map((m) => ({ from: m.start, to: m.end }))
      : [];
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
    const since = v.state.field(searchMarks).since;
    if (since.empty) return null;
    const anchor = active >= 0 ? ranges[active] : null;
    const from = anchor ? since.mapPos(anchor.from, 1) : 0;
    const to = anchor ? since.mapPos(anchor.to, -1) : 0;
    ranges = matchesNow(v);
    active = anchor ? ranges.findIndex((r) => r.from === from && r.to === to) : -1;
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
      v.dispatch({ changes: { from: r.from, to: r.to, insert: text }, userEvent: "input.replace" });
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
