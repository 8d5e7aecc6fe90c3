// Find and replace over the Word editor's document for the application's find bar. Matches come
// from the one shared matching rule, run over a text index of the document's text blocks, so a match
// never runs from one paragraph (or table cell) into the next.

import type { Mark, Node as PMNode } from "prosemirror-model";
import { Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from "prosemirror-state";
import { Decoration, DecorationSet, type EditorView } from "prosemirror-view";
import {
  NO_MATCH,
  computeMatches,
  type FindOptions,
  type FindResult,
  type SearchProvider,
} from "../shared/search";
import { NO_NOTES, findInNotes, type DocumentEnd, type FileNotes, type NoteHit } from "./noteSearch";

export const MATCH_CLASS = "ql-docx-search-match";
export const ACTIVE_CLASS = "ql-docx-search-active";

/** Between two blocks in the index: never part of a typed query, and not a word character. */
const BLOCK_GAP = "\n";
/** An inline node that is not text (a tab, a break, a picture): it ends any match that reaches it. */
const INLINE_OBJECT = "\uFFFC";

/** The document's text blocks as one text, and the document position of each of its code units. */
export type TextIndex = { text: string; positions: Int32Array };

/** The text of every text block, joined by a gap; positions of gaps and inline objects are -1. */
export function buildTextIndex(doc: PMNode): TextIndex {
  const parts: string[] = [];
  const positions: number[] = [];
  const push = (text: string, pos: number) => {
    parts.push(text);
    for (let i = 0; i < text.length; i++) positions.push(pos < 0 ? -1 : pos + i);
  };
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    if (parts.length) push(BLOCK_GAP, -1);
    node.forEach((child, offset) => {
      const at = pos + 1 + offset;
      if (child.isText) push(child.text ?? "", at);
      else push(INLINE_OBJECT, -1);
    });
    return false;
  });
  return { text: parts.join(""), positions: Int32Array.from(positions) };
}

export type DocRange = { from: number; to: number };

/** The query's matches as document ranges; a hit that would span a gap or an inline object is none. */
export function findRanges(index: TextIndex, query: string, options: FindOptions): DocRange[] {
  const out: DocRange[] = [];
  for (const m of computeMatches(index.text, query, options)) {
    const from = index.positions[m.start];
    const last = index.positions[m.end - 1];
    // Inside one text block positions run on by one per code unit; a jump means the hit crossed
    // something that is not the block's own text.
    if (from < 0 || last < 0 || last - from !== m.end - 1 - m.start) continue;
    out.push({ from, to: last + 1 });
  }
  return out;
}

type Marks = { ranges: readonly DocRange[]; active: number };

export const docxFindKey = new PluginKey<DecorationSet>("qlDocxFind");

function decorate(doc: PMNode, { ranges, active }: Marks): DecorationSet {
  if (!ranges.length) return DecorationSet.empty;
  return DecorationSet.create(
    doc,
    ranges.map((r, i) =>
      Decoration.inline(
        r.from,
        r.to,
        { class: i === active ? `${MATCH_CLASS} ${ACTIVE_CLASS}` : MATCH_CLASS },
        { active: i === active },
      ),
    ),
  );
}

/** The plugin that holds the marks of the last search, kept in place through later edits. */
export function createFindPlugin(): Plugin<DecorationSet> {
  return new Plugin<DecorationSet>({
    key: docxFindKey,
    state: {
      init: () => DecorationSet.empty,
      apply(tr, set) {
        const marks = tr.getMeta(docxFindKey) as Marks | undefined;
        if (marks) return decorate(tr.doc, marks);
        return tr.docChanged ? set.map(tr.mapping, tr.doc) : set;
      },
    },
    props: { decorations: (state) => docxFindKey.getState(state) },
  });
}

/** The view with the find plugin in its state, added the first time a search needs it. */
function ensurePlugin(view: EditorView): void {
  if (docxFindKey.get(view.state)) return;
  view.updateState(view.state.reconfigure({ plugins: [...view.state.plugins, createFindPlugin()] }));
}

/** The marks of the character that starts a range, which its replacement carries on. */
function marksAt(doc: PMNode, pos: number): readonly Mark[] {
  const $pos = doc.resolve(pos);
  return $pos.nodeAfter?.marks ?? $pos.marks();
}

function replaceRange(tr: Transaction, range: DocRange, text: string): void {
  if (!text) tr.delete(range.from, range.to);
  else tr.replaceWith(range.from, range.to, tr.doc.type.schema.text(text, marksAt(tr.doc, range.from)));
}

export type DocxSearchController = SearchProvider & { readonly kind: "docx" };

/** The marks of the last search as they stand now, mapped through every edit since. */
export function currentMarks(state: EditorState): (DocRange & { active: boolean })[] {
  const set = docxFindKey.getState(state);
  if (!set) return [];
  return set
    .find()
    .map((d) => ({ from: d.from, to: d.to, active: (d.spec as { active?: boolean }).active === true }))
    .sort((a, b) => a.from - b.from);
}

/** What the last search found in the notes, for drawing on the painted notes. */
export type NoteMarks = { query: string; options: FindOptions; active: NoteHit | null };

/** One match: in the editor's document, or in a note drawn at the foot of a page. */
type Hit = { range: DocRange; note?: undefined } | { note: NoteHit; range?: undefined };

/**
 * A hit's place among the others: a footnote's matches follow the text before its mark, the
 * endnotes' and comments' come after the document's.
 */
const placeOf = (h: Hit) => (h.range ? h.range.from : h.note.place);

/**
 * The find bar's provider over the editor's view. `scrollTo` brings a document position into view in
 * the laid-out pages (the view itself is not what the user sees). `notes` answers the file's notes
 * and comments (and what the end of the document shows of them), whose matches are counted and
 * stepped through with the rest; they are not replaced (the pane does not edit notes). `reveal`
 * brings a match in the notes into view, and answers false where the page that draws it is to be
 * brought into view at its mark instead.
 */
export function createDocxSearch(
  view: () => EditorView | null,
  scrollTo: (pos: number) => void,
  onMarks: () => void = () => {},
  notes: () => { notes: FileNotes; end?: DocumentEnd } = () => ({ notes: NO_NOTES }),
  reveal: (hit: NoteHit) => boolean = () => false,
): DocxSearchController & { noteMarks(): NoteMarks | null } {
  let query = "";
  let options: FindOptions = { matchCase: false, wholeWord: false };
  let hits: Hit[] = [];
  let active = -1;
  let cached: { doc: PMNode; index: TextIndex } | null = null;

  const indexOf = (doc: PMNode): TextIndex => {
    if (cached?.doc !== doc) cached = { doc, index: buildTextIndex(doc) };
    return cached.index;
  };
  const answer = (): FindResult => ({ count: hits.length, activeIndex: active });

  const show = (): FindResult => {
    const v = view();
    if (!v) return NO_MATCH;
    ensurePlugin(v);
    const ranges: DocRange[] = [];
    let bodyActive = -1;
    hits.forEach((h, i) => {
      if (!h.range) return;
      if (i === active) bodyActive = ranges.length;
      ranges.push(h.range);
    });
    const tr = v.state.tr.setMeta(docxFindKey, { ranges, active: bodyActive } satisfies Marks);
    tr.setMeta("addToHistory", false);
    const hit = active >= 0 ? hits[active] : null;
    if (hit?.range)
      // The pages draw the selection, so the active match shows there even where marks do not.
      tr.setSelection(TextSelection.create(tr.doc, hit.range.from, hit.range.to));
    v.dispatch(tr);
    onMarks();
    if (hit?.range) scrollTo(hit.range.from);
    else if (hit && !reveal(hit.note)) scrollTo(hit.note.at);
    return answer();
  };

  /** Searches the document as it is now; the active match is `keep` clamped to the new count. */
  const search = (keep: number): FindResult => {
    const v = view();
    if (!v) {
      hits = [];
      active = -1;
      return NO_MATCH;
    }
    const body: Hit[] = query
      ? findRanges(indexOf(v.state.doc), query, options).map((range) => ({ range }))
      : [];
    const { notes: all, end } = notes();
    const inNotes: Hit[] = findInNotes(v.state.doc, all, query, options, end).map((note) => ({ note }));
    hits = inNotes.length ? [...body, ...inNotes].sort((a, b) => placeOf(a) - placeOf(b)) : body;
    active = hits.length ? Math.min(Math.max(keep, 0), hits.length - 1) : -1;
    return show();
  };

  const step = (by: 1 | -1): FindResult => {
    if (!hits.length) return answer();
    active = (active + by + hits.length) % hits.length;
    return show();
  };

  return {
    kind: "docx",
    canReplace: true,
    supportsMatchCase: true,
    supportsWholeWord: true,
    find(q, o) {
      query = q;
      options = { matchCase: !!o.matchCase, wholeWord: !!o.wholeWord };
      return search(0);
    },
    next: () => step(1),
    prev: () => step(-1),
    seek(index) {
      if (!hits.length) return answer();
      active = Math.min(Math.max(index, 0), hits.length - 1);
      return show();
    },
    replace(text) {
      const v = view();
      if (!v || active < 0) return answer();
      // A note is not edited here: the replace goes on to the next match.
      if (hits[active].note) return step(1);
      // The matches may be stale after edits; replace only what is found in the document as it is.
      const bodyIndex = hits.slice(0, active).filter((h) => h.range).length;
      const fresh = findRanges(indexOf(v.state.doc), query, options);
      const target = fresh[Math.min(bodyIndex, fresh.length - 1)];
      if (!target) return search(active);
      const tr = v.state.tr;
      replaceRange(tr, target, text);
      v.dispatch(tr);
      return search(active);
    },
    replaceAll(text) {
      const v = view();
      if (!v || !query) return answer();
      const all = findRanges(indexOf(v.state.doc), query, options);
      if (all.length) {
        // From the last to the first, so earlier ranges stay where they were; one transaction, so
        // one undo takes it all back.
        const tr = v.state.tr;
        for (let i = all.length - 1; i >= 0; i--) replaceRange(tr, all[i], text);
        v.dispatch(tr);
      }
      return search(0);
    },
    noteMarks() {
      if (!query || !hits.some((h) => h.note)) return null;
      return { query, options, active: active >= 0 ? (hits[active].note ?? null) : null };
    },
    close() {
      query = "";
      hits = [];
      active = -1;
      const v = view();
      if (v && docxFindKey.get(v.state)) {
        const tr = v.state.tr.setMeta(docxFindKey, { ranges: [], active: -1 } satisfies Marks);
        v.dispatch(tr.setMeta("addToHistory", false));
      }
      onMarks();
    },
  };
}
