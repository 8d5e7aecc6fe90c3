// Find inside a document frame: the frame's text is indexed across its text nodes, matches are wrapped
// in marks (last to first, so splitting a node leaves earlier offsets as they were) and the active one
// is scrolled into view. Shared by the HTML and MDX frames' bridges.
//
// `frameFinder` is shipped into the frames as its source text, so it may use nothing from outside its
// own body: only its arguments.

export type FrameFinder = {
  search(query: string, matchCase: boolean, wholeWord: boolean): void;
  step(delta: number): void;
  clear(): void;
  result(): { count: number; activeIndex: number };
};

/* eslint-disable @typescript-eslint/no-explicit-any */
export function frameFinder(doc: any, root: () => any, localeAware: boolean): FrameFinder {
  const FIND = "__ql_find";
  const ACTIVE = "__ql_find_active";
  const SKIP = /^(script|style|noscript|title)$/i;
  // A whole word has neighbours that are not letters, digits or "_".
  const WORD = /[\p{L}\p{N}_]/u;
  const lower = (s: string) => (localeAware ? s.toLocaleLowerCase() : s.toLowerCase());
  let marks: any[][] = [];
  let active = -1;
  const ensureFindStyle = () => {
    if (doc.getElementById("__ql_find_style__")) return;
    const style = doc.createElement("style");
    style.id = "__ql_find_style__";
    style.textContent =
      `.${FIND}{background:rgba(12,106,165,.40);border-radius:2px}` +
      `.${ACTIVE}{background:#0c6aa5;color:#fff;border-radius:2px}`;
    (doc.head || doc.documentElement).appendChild(style);
  };
  const clear = () => {
    const parents = new Set<any>();
    for (const span of doc.querySelectorAll(`span.${FIND}`)) {
      const p = span.parentNode;
      if (!p) continue;
      while (span.firstChild) p.insertBefore(span.firstChild, span);
      p.removeChild(span);
      parents.add(p);
    }
    for (const p of parents) p.normalize();
    marks = [];
    active = -1;
  };
  const indexText = () => {
    const nodes: { node: any; start: number }[] = [];
    let text = "";
    const walker = doc.createTreeWalker(root(), 4);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.nodeValue || (n.parentElement && SKIP.test(n.parentElement.tagName))) continue;
      nodes.push({ node: n, start: text.length });
      text += n.nodeValue;
    }
    return { nodes, text };
  };
  const findMatches = (text: string, query: string, matchCase: boolean, wholeWord: boolean) => {
    const out: [number, number][] = [];
    if (!query) return out;
    const hay = matchCase ? text : lower(text);
    const needle = matchCase ? query : lower(query);
    if (!needle) return out;
    for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + Math.max(1, needle.length))) {
      const end = at + needle.length;
      if (wholeWord && ((at > 0 && WORD.test(text[at - 1])) || (end < text.length && WORD.test(text[end]))))
        continue;
      out.push([at, end]);
    }
    return out;
  };
  const wrap = (nodes: { node: any; start: number }[], start: number, end: number) => {
    const spans: any[] = [];
    for (const { node, start: s } of nodes) {
      const e = s + node.nodeValue.length;
      if (e <= start || s >= end) continue;
      let target = node;
      const from = Math.max(start, s) - s;
      const to = Math.min(end, e) - s;
      if (to < target.nodeValue.length) target.splitText(to);
      if (from > 0) target = target.splitText(from);
      const span = doc.createElement("span");
      span.className = FIND;
      target.parentNode.insertBefore(span, target);
      span.appendChild(target);
      spans.push(span);
    }
    return spans;
  };
  const showActive = () => {
    for (const group of marks) for (const s of group) s.classList.remove(ACTIVE);
    const group = marks[active];
    if (!group) return;
    for (const s of group) s.classList.add(ACTIVE);
    try {
      group[0].scrollIntoView({ block: "center" });
    } catch {
      // Scrolling is a courtesy.
    }
  };
  return {
    search(query, matchCase, wholeWord) {
      clear();
      if (!query || !root()) return;
      ensureFindStyle();
      const { nodes, text } = indexText();
      const found = findMatches(text, query, matchCase, wholeWord);
      const groups: any[][] = [];
      for (let i = found.length - 1; i >= 0; i--) groups.unshift(wrap(nodes, found[i][0], found[i][1]));
      marks = groups;
      active = groups.length ? 0 : -1;
      showActive();
    },
    step(delta) {
      if (!marks.length) {
        active = -1;
        return;
      }
      active = (((active + (delta < 0 ? -1 : 1)) % marks.length) + marks.length) % marks.length;
      showActive();
    },
    clear,
    result: () => ({ count: marks.length, activeIndex: active }),
  };
}
/* eslint-enable @typescript-eslint/no-explicit-any */
