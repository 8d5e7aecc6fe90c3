// The source editor's search: the find bar's provider over the editor's text, and the decorations
// that mark its matches.

import { EditorSelection, StateEffect, StateField } from "@codemirror/state";
import { Decoration, EditorView, type DecorationSet } from "@codemirror/view";
import {
  NO_MATCH,
  computeMatches,
  type FindOptions,
  type FindResult,
  type SearchProvider,
} from "../shared/search";

type SearchMarks = { ranges: { from: number; to: number }[]; active: number };
const setSearchMarks = StateEffect.define<SearchMarks>();
const matchMark = Decoration.mark({ class: "cm-ql-searchMatch" });
const activeMark = Decoration.mark({ class: "cm-ql-searchMatchActive" });

export const searchMarks = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(deco, tr) {
    for (const e of tr.effects)
      if (e.is(setSearchMarks))
        return Decoration.set(
          e.value.ranges.map((r, i) => (i === e.value.active ? activeMark : matchMark).range(r.from, r.to)),
        );
    return tr.docChanged ? deco.map(tr.changes) : deco;
  },
  provide: (f) => EditorView.decorations.from(f),
});

export function createSourceSearch(view: () => EditorView | null, readOnly: boolean) {
  let query = "";
  let options: FindOptions = { matchCase: false, wholeWord: false };
  let ranges: { from: number; to: number }[] = [];
  let active = -1;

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
    return { count: ranges.length, activeIndex: active };
  };
  const search = () => {
    const v = view();
    ranges =
      v && query
        ? computeMatches(v.state.doc.toString(), query, options).map((m) => ({ from: m.start, to: m.end }))
        : [];
    active = ranges.length ? 0 : -1;
    return show();
  };
  const step = (d: number) => {
    if (!ranges.length) return { count: 0, activeIndex: -1 };
    active = (active + d + ranges.length) % ranges.length;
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
      if (i < 0 || i >= ranges.length) return { count: ranges.length, activeIndex: active };
      active = i;
      return show();
    },
    replace(text) {
      const v = view();
      if (!v || readOnly || active < 0) return { count: ranges.length, activeIndex: active };
      const r = ranges[active];
      v.dispatch({ changes: { from: r.from, to: r.to, insert: text }, userEvent: "input.replace" });
      return search();
    },
    replaceAll(text) {
      const v = view();
      if (!v || readOnly || !query) return { count: ranges.length, activeIndex: active };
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
