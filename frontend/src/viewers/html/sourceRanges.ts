// Finding the place in a page's source that an element of the shown page came from. The frame tells
// what lies under the pointer (its text, tag, id and classes); the source is split into the runs of
// text between its tags, each remembering the element it sits in, and the run that fits best wins.

import type { InspectTarget } from "./htmlFrameProtocol";

export type SourceTextRange = {
  start: number;
  end: number;
  raw: string;
  text: string;
  tagName: string;
  id: string;
  classNames: string[];
};

const TOKEN = /<!--[\s\S]*?-->|<!\[CDATA\[[\s\S]*?\]\]>|<![^>]*>|<\?[^>]*>|<\/?[a-zA-Z][^>]*>/g;
const VOID = new Set([
  "area",
  "base",
  "br",
  "col",
  "embed",
  "hr",
  "img",
  "input",
  "link",
  "meta",
  "param",
  "source",
  "track",
  "wbr",
]);
const HIDDEN = new Set(["script", "style", "noscript", "template"]);

type Open = { tagName: string; id: string; classNames: string[] };

function attr(tag: string, name: string): string {
  const m = new RegExp(`\\s${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)'|([^\\s>]+))`, "i").exec(tag);
  return m ? (m[1] ?? m[2] ?? m[3] ?? "") : "";
}

let decoder: HTMLTextAreaElement | null = null;
function decodeEntities(raw: string): string {
  if (!raw.includes("&")) return raw;
  decoder ??= document.createElement("textarea");
  decoder.innerHTML = raw;
  return decoder.value;
}

/** The runs of visible text in a page's source, with the element each sits in. */
export function sourceTextRanges(source: string): SourceTextRange[] {
  const out: SourceTextRange[] = [];
  const stack: Open[] = [];
  let last = 0;
  const addText = (start: number, end: number) => {
    const raw = source.slice(start, end);
    if (!raw.trim() || stack.some((o) => HIDDEN.has(o.tagName))) return;
    const owner = stack[stack.length - 1] ?? { tagName: "", id: "", classNames: [] };
    out.push({ start, end, raw, text: decodeEntities(raw), ...owner });
  };
  for (const m of source.matchAll(TOKEN)) {
    addText(last, m.index);
    last = m.index + m[0].length;
    const tag = m[0];
    if (tag.startsWith("<!") || tag.startsWith("<?")) continue;
    const name = /^<\/?([a-zA-Z][^\s/>]*)/.exec(tag)![1].toLowerCase();
    if (tag.startsWith("</")) {
      const at = stack.map((o) => o.tagName).lastIndexOf(name);
      if (at >= 0) stack.length = at;
      continue;
    }
    if (VOID.has(name) || tag.endsWith("/>")) continue;
    stack.push({
      tagName: name,
      id: attr(tag, "id"),
      classNames: attr(tag, "class").split(/\s+/).filter(Boolean),
    });
  }
  addText(last, source.length);
  return out;
}

const normal = (t: string) => t.replace(/\s+/g, " ").trim().toLowerCase();

function score(range: SourceTextRange, target: InspectTarget): number {
  let s = 0;
  const want = normal(target.text);
  const have = normal(range.text);
  if (want && have.includes(want)) s += have === want ? 40 : 10;
  if (target.id && range.id === target.id) s += 50;
  if (target.tagName && range.tagName === target.tagName.toLowerCase()) s += 8;
  for (const c of target.classNames ?? []) if (range.classNames.includes(c)) s += 6;
  return s;
}

/** The part of the source to select for a target: its text inside the best run, else the whole run. */
export function findSourceRange(source: string, target: InspectTarget): { from: number; to: number } | null {
  let best: SourceTextRange | null = null;
  let bestScore = 0;
  for (const range of sourceTextRanges(source)) {
    const s = score(range, target);
    if (s > bestScore) {
      best = range;
      bestScore = s;
    }
  }
  if (!best) return null;
  const text = target.text.trim();
  if (text) {
    let at = best.raw.indexOf(text);
    if (at < 0) at = best.raw.toLowerCase().indexOf(text.toLowerCase());
    if (at >= 0) return { from: best.start + at, to: best.start + at + text.length };
  }
  return { from: best.start, to: best.end };
}
