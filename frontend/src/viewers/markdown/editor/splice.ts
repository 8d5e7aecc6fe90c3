// Writing a changed block back by changing only what the user changed. The block's last written
// source is read again with a place in the source for every character, break and block edge of its
// rich text; the edited block is compared with that reading, and only the part between the common
// start and end is replaced in the source: a typed letter goes in where it was typed, deleted ones
// come out, and the markers, indentation, blank lines, emphasis delimiters and link forms around
// them stay as they were. The result is read once more and must give the edited block back; where
// it does not (or the change is of a kind a splice cannot express), the block cannot be written
// exactly and the caller decides what happens.

import type { ListItem, PhrasingContent, RootContent } from "mdast";
import { decodeNamedCharacterReference } from "decode-named-character-reference";
import type { Mark, Node as PMNode } from "prosemirror-model";
import { parseMarkdownSource } from "../parse";
import { schema } from "./schema";

/** An inline node the edited text sits in: its mark's name and where its source lies. */
type Container = { mark: string; start: number; end: number };

type SourceEdge = { kind: "open" | "close"; type: string; at: number };
type SourceLeaf = {
  kind: "char" | "soft" | "hard";
  ch: string;
  start: number;
  end: number;
  chain: Container[];
  /** The characters one escape or character reference gives share a group. */
  group: number;
};
type SourceUnit = SourceEdge | SourceLeaf;

type Edge = { kind: "open" | "close"; type: string; key: string };
type Leaf = { kind: "char" | "soft" | "hard"; ch: string; marks: readonly Mark[] };
type Unit = Edge | Leaf;

const isEdge = (u: { kind: string }): u is Edge | SourceEdge => u.kind === "open" || u.kind === "close";

const ASCII_PUNCT = /[!-/:-@[-`{-~]/;
const LINE_END = /\r\n|\r|\n/y;

// ---- The rich text of a block as units ----------------------------------------------------------

function blockKey(node: PMNode): string {
  return node.type === schema.nodes.heading ? String(node.attrs.level) : "";
}

/** A block's rich text as a flat run of units: characters, breaks, and where blocks open and close. */
export function unitsOf(node: PMNode): Unit[] {
  const out: Unit[] = [];
  const walk = (n: PMNode) => {
    out.push({ kind: "open", type: n.type.name, key: blockKey(n) });
    if (n.isTextblock)
      n.forEach((c) => {
        // By UTF-16 unit, as the source's places are counted.
        if (c.isText)
          for (let k = 0; k < c.text!.length; k++) out.push({ kind: "char", ch: c.text![k], marks: c.marks });
        else if (c.type === schema.nodes.soft_break) out.push({ kind: "soft", ch: "", marks: c.marks });
        else if (c.type === schema.nodes.hard_break) out.push({ kind: "hard", ch: "", marks: c.marks });
      });
    else n.forEach(walk);
    out.push({ kind: "close", type: n.type.name, key: blockKey(n) });
  };
  walk(node);
  return out;
}

function sameMarks(a: readonly Mark[], b: readonly Mark[]): boolean {
  return a.length === b.length && a.every((m, i) => m.eq(b[i]));
}

function sameUnit(a: Unit, b: Unit): boolean {
  if (a.kind !== b.kind) return false;
  if (isEdge(a) || isEdge(b))
    return (a as Edge).type === (b as Edge).type && (a as Edge).key === (b as Edge).key;
  return a.ch === b.ch && sameMarks(a.marks, b.marks);
}

// ---- The source of a block as units -------------------------------------------------------------

const PM_TYPE: Record<string, string> = {
  paragraph: "paragraph",
  heading: "heading",
  blockquote: "blockquote",
  listItem: "list_item",
};

let groups = 0;

/** The characters a character reference at `at` stands for, and its length; null when there is none. */
function characterReference(src: string, at: number): { value: string; length: number } | null {
  const m = /^&(?:#(\d{1,7})|#[xX]([0-9a-fA-F]{1,6})|([A-Za-z][A-Za-z0-9]{0,31}));/.exec(
    src.slice(at, at + 40),
  );
  if (!m) return null;
  let value: string | false;
  if (m[3]) value = decodeNamedCharacterReference(m[3]);
  else {
    const code = m[1] ? Number(m[1]) : parseInt(m[2], 16);
    value =
      code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)
        ? "\uFFFD"
        : String.fromCodePoint(code);
  }
  return value ? { value, length: m[0].length } : null;
}

/** Whether the source at `j` can give the character `ch` in text. */
function gives(src: string, j: number, ch: string, code: boolean): boolean {
  if (src[j] === ch) return true;
  if (code) return false;
  if (src[j] === "\\" && src[j + 1] === ch && ASCII_PUNCT.test(ch)) return true;
  return src[j] === "&" && !!characterReference(src, j)?.value.startsWith(ch);
}

/** Skips what a line of a container starts with (quote markers, indentation) before `ch`. */
function skipLinePrefix(src: string, j: number, end: number, ch: string | undefined, code: boolean): number {
  let k = j;
  while (k < end && (src[k] === " " || src[k] === "\t")) k++;
  if (ch === undefined || gives(src, k, ch, code)) return k;
  let q = k;
  while (q < end && src[q] === ">") {
    q++;
    while (q < end && (src[q] === " " || src[q] === "\t")) q++;
    if (gives(src, q, ch, code)) return q;
  }
  return k;
}

/**
 * Places in the source for each character of a text value read from `src` between `start` and
 * `end`: one character, an escape, a character reference, or a line break with the blanks and
 * container markers around it. False when the value cannot be matched with its source.
 */
function alignValue(
  value: string,
  src: string,
  start: number,
  end: number,
  chain: Container[],
  code: boolean,
  out: SourceUnit[],
): boolean {
  let i = 0;
  let j = start;
  while (i < value.length) {
    const c = value[i];
    if (c === "\n" || c === "\r") {
      const len = c === "\r" && value[i + 1] === "\n" ? 2 : 1;
      let k = j;
      while (k < end && (src[k] === " " || src[k] === "\t")) k++;
      LINE_END.lastIndex = k;
      const m = LINE_END.exec(src);
      if (!m) return false;
      k += m[0].length;
      i += len;
      k = skipLinePrefix(src, k, end, value[i], code);
      out.push({ kind: "soft", ch: "", start: j, end: k, chain, group: 0 });
      j = k;
      continue;
    }
    const group = ++groups;
    const ref = !code && src[j] === "&" ? characterReference(src, j) : null;
    if (ref && value.startsWith(ref.value, i)) {
      for (const ch of ref.value.split(""))
        out.push({ kind: "char", ch, start: j, end: j + ref.length, chain, group });
      i += ref.value.length;
      j += ref.length;
      continue;
    }
    if (!code && src[j] === "\\" && src[j + 1] === c && ASCII_PUNCT.test(c)) {
      out.push({ kind: "char", ch: c, start: j, end: j + 2, chain, group });
      i++;
      j += 2;
      continue;
    }
    if (src[j] === c) {
      out.push({ kind: "char", ch: c, start: j, end: j + 1, chain, group });
      i++;
      j++;
      continue;
    }
    return false;
  }
  return j <= end;
}

function inlineUnits(
  children: readonly PhrasingContent[],
  src: string,
  chain: Container[],
  out: SourceUnit[],
): boolean {
  for (const c of children) {
    const s = c.position?.start.offset;
    const e = c.position?.end.offset;
    if (s === undefined || e === undefined) return false;
    switch (c.type) {
      case "text":
        if (!alignValue(c.value, src, s, e, chain, false, out)) return false;
        break;
      case "inlineCode": {
        let fence = 0;
        while (src[s + fence] === "`") fence++;
        const inner = [s + fence, e - fence];
        const within = [...chain, { mark: "code", start: s, end: e }];
        const tried: SourceUnit[] = [];
        let ok = alignValue(c.value, src, inner[0], inner[1], within, true, tried);
        if (!ok && inner[1] - inner[0] >= 2) {
          tried.length = 0;
          ok = alignValue(c.value, src, inner[0] + 1, inner[1] - 1, within, true, tried);
        }
        if (!ok) return false;
        out.push(...tried);
        break;
      }
      case "break":
        out.push({ kind: "hard", ch: "", start: s, end: e, chain, group: 0 });
        break;
      case "strong":
      case "emphasis":
      case "delete":
      case "link": {
        const mark = c.type === "strong" ? "strong" : c.type === "emphasis" ? "em" : c.type;
        if (!inlineUnits(c.children, src, [...chain, { mark, start: s, end: e }], out)) return false;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

function blockUnits(node: RootContent, src: string, out: SourceUnit[]): boolean {
  const s = node.position?.start.offset;
  const e = node.position?.end.offset;
  if (s === undefined || e === undefined) return false;
  if (node.type === "paragraph" || node.type === "heading") {
    const first = node.children[0]?.position?.start.offset;
    const last = node.children.at(-1)?.position?.end.offset;
    const at = first ?? (node.type === "heading" ? e : s);
    out.push({ kind: "open", type: PM_TYPE[node.type], at });
    if (!inlineUnits(node.children, src, [], out)) return false;
    out.push({ kind: "close", type: PM_TYPE[node.type], at: last ?? at });
    return true;
  }
  if (node.type === "list") {
    const type = node.ordered ? "ordered_list" : "bullet_list";
    out.push({ kind: "open", type, at: s });
    for (const item of node.children) if (!blockUnits(item, src, out)) return false;
    out.push({ kind: "close", type, at: e });
    return true;
  }
  if (node.type === "blockquote" || node.type === "listItem") {
    out.push({ kind: "open", type: PM_TYPE[node.type], at: s });
    const children = (node as ListItem).children;
    // An empty item reads as an item holding an empty paragraph.
    if (!children.length) {
      out.push({ kind: "open", type: "paragraph", at: e }, { kind: "close", type: "paragraph", at: e });
    }
    for (const child of children) if (!blockUnits(child, src, out)) return false;
    out.push({ kind: "close", type: PM_TYPE[node.type], at: e });
    return true;
  }
  return false;
}

/** The source units of a block, with each break reaching over the line prefix that follows it. */
function sourceUnitsOf(node: RootContent, src: string): SourceUnit[] | null {
  const out: SourceUnit[] = [];
  if (!blockUnits(node, src, out)) return null;
  for (let i = 0; i < out.length; i++) {
    const u = out[i];
    if (u.kind !== "soft" && u.kind !== "hard") continue;
    const next = out[i + 1];
    if (next && !isEdge(next)) {
      const gap = src.slice(u.end, next.start);
      if (/^[ \t>]*$/.test(gap)) u.end = next.start;
    }
  }
  return out;
}

// ---- Writing inserted text ----------------------------------------------------------------------

/** How the block writes emphasis and strong text: "*" or "_" for each. */
export type Markers = { em: string; strong: string };

const MARK_ORDER = ["link", "strong", "em", "delete", "code"];

// Characters escaped at the first try after a plain one failed, and at the last.
const SPECIAL = /[\\`*_[\]<>#|~$&!]/g;
const ANY_PUNCT = /[!-/:-@[-`{-~]/g;

function escapeText(text: string, level: number): string {
  if (level === 0) return text;
  return text.replace(level === 1 ? SPECIAL : ANY_PUNCT, (c) => `\\${c}`);
}

function codeSpan(text: string): string {
  const longest = Math.max(0, ...(text.match(/`+/g) ?? []).map((r) => r.length));
  const fence = "`".repeat(longest + 1);
  const pad = text.startsWith("`") || text.endsWith("`") || /^ .* $/.test(text) ? " " : "";
  return `${fence}${pad}${text}${pad}${fence}`;
}

function linkDestination(href: string): string {
  return /[\s<>()]/.test(href) || href === "" ? `<${href.replace(/[<>]/g, (c) => `\\${c}`)}>` : href;
}

/** Text with marks the context does not have, written with their markers around it. */
function withMarks(text: string, extra: readonly Mark[], markers: Markers): string {
  let out = text;
  const sorted = [...extra].sort((a, b) => MARK_ORDER.indexOf(b.type.name) - MARK_ORDER.indexOf(a.type.name));
  for (const m of sorted) {
    switch (m.type.name) {
      case "strong":
        out = `${markers.strong.repeat(2)}${out}${markers.strong.repeat(2)}`;
        break;
      case "em":
        out = `${markers.em}${out}${markers.em}`;
        break;
      case "delete":
        out = `~~${out}~~`;
        break;
      case "link": {
        const title = m.attrs.title ? ` "${String(m.attrs.title).replace(/"/g, '\\"')}"` : "";
        out = `[${out}](${linkDestination(m.attrs.href ?? "")}${title})`;
        break;
      }
    }
  }
  return out;
}

/** The prefix a new line at `at` needs to stay in the containers the line is in. */
function continuationPrefix(src: string, at: number, units: readonly SourceUnit[]): string {
  const lineStart = src.lastIndexOf("\n", at - 1) + 1;
  let contentStart = at;
  for (const u of units)
    if ((u.kind === "char" || u.kind === "soft" || u.kind === "hard") && u.start >= lineStart) {
      contentStart = Math.min(at, u.start);
      break;
    }
  return src
    .slice(lineStart, contentStart)
    .replace(/(?:[-+*]|\d{1,9}[.)])(?=[ \t]|$)/g, (m) => " ".repeat(m.length));
}

/** The marker line of a new item after the item whose content starts at `at`. */
function nextItemPrefix(src: string, at: number): string {
  const lineStart = src.lastIndexOf("\n", at - 1) + 1;
  const prefix = src.slice(lineStart, at);
  const markers = [...prefix.matchAll(/(?:[-+*]|(\d{1,9})[.)])(?=[ \t]|$)/g)];
  const last = markers.at(-1);
  if (!last || last.index === undefined) return prefix;
  const before = prefix
    .slice(0, last.index)
    .replace(/(?:[-+*]|\d{1,9}[.)])(?=[ \t]|$)/g, (m) => " ".repeat(m.length));
  const marker = last[1] ? `${Number(last[1]) + 1}${last[0].slice(-1)}` : last[0];
  return before + marker + (prefix.slice(last.index + last[0].length) || " ");
}

// ---- The splice ---------------------------------------------------------------------------------

type Edit = { from: number; to: number; insert: string };

/** Where text with `marks` goes in after the unit at `i` (or before it, `after` false), and the marks there. */
function anchor(
  units: readonly SourceUnit[],
  i: number,
  after: boolean,
  marks: readonly Mark[],
): { at: number; context: string[] } | null {
  const u = units[i];
  if (!u) return null;
  if (isEdge(u)) {
    // Only the inside of a textblock takes text: after its opening, before its closing.
    if (after !== (u.kind === "open")) return null;
    if (u.type !== "paragraph" && u.type !== "heading") return null;
    return { at: u.at, context: [] };
  }
  const names = marks.map((m) => m.type.name);
  let at = after ? u.end : u.start;
  const chain = [...u.chain];
  while (chain.length && !names.includes(chain[chain.length - 1].mark)) {
    const c = chain.pop()!;
    at = after ? c.end : c.start;
  }
  return { at, context: chain.map((c) => c.mark) };
}

type Piece = { text: string; marks: readonly Mark[]; kind: "char" | "soft" | "hard" };

/** The inserted units as runs of text with the same marks. */
function runsOf(units: readonly Unit[]): Piece[] {
  const runs: Piece[] = [];
  for (const u of units) {
    if (isEdge(u)) continue;
    const last = runs.at(-1);
    if (u.kind === "char" && last && last.kind === "char" && sameMarks(last.marks, u.marks))
      last.text += u.ch;
    else runs.push({ text: u.kind === "char" ? u.ch : "", marks: u.marks, kind: u.kind });
  }
  return runs;
}

function structure(units: readonly Unit[]): string {
  return units
    .filter((u) => u.kind === "open" || u.kind === "close")
    .map((u) => `${u.kind}:${(u as { type: string }).type}`)
    .join(" ");
}

const PARAGRAPH_SPLIT = "close:paragraph open:paragraph";
const ITEM_SPLIT = "close:paragraph close:list_item open:list_item open:paragraph";

/**
 * The source of `node` made from `base` (the source of a block that read as something close to it)
 * by replacing only what differs; null when that cannot be done exactly. `indent` is what stands
 * before the block on its first line.
 */
export function spliceBlock(
  base: string,
  indent: string,
  node: PMNode,
  markers: Markers,
  eol: string,
  reread: (source: string) => PMNode | null,
  same: (a: PMNode, b: PMNode) => boolean,
): string | null {
  const text = indent + base;
  let mdast: RootContent;
  try {
    const tree = parseMarkdownSource(text);
    if (tree.children.length !== 1) return null;
    mdast = tree.children[0];
  } catch {
    return null;
  }
  const read = reread(base);
  if (!read) return null;
  const src = sourceUnitsOf(mdast, text);
  const old = unitsOf(read);
  if (!src || src.length !== old.length) return null;
  for (let i = 0; i < old.length; i++) {
    const a = old[i];
    const b = src[i];
    if (a.kind !== b.kind || (a.kind === "char" && a.ch !== (b as { ch: string }).ch)) return null;
  }
  const now = unitsOf(node);
  let p = 0;
  while (p < old.length && p < now.length && sameUnit(old[p], now[p])) p++;
  let s = 0;
  while (
    s < old.length - p &&
    s < now.length - p &&
    sameUnit(old[old.length - 1 - s], now[now.length - 1 - s])
  )
    s++;
  const P = old.length - s;
  const Q = now.length - s;
  if (p === P && p === Q) return base;
  const removed = old.slice(p, P);
  const added = now.slice(p, Q);
  const removedShape = structure(removed);
  const addedShape = structure(added);

  const edits: Edit[] = [];
  // What goes between the runs of inserted text where the edit parts or joins blocks.
  let separator: { at: "split"; text: string } | null = null;
  if (removedShape === "" && addedShape === "") {
    // Characters and breaks only.
  } else if (removedShape === "" && (addedShape === PARAGRAPH_SPLIT || addedShape === ITEM_SPLIT)) {
    const at = (src[p - 1] as { end?: number; at?: number }) ?? null;
    const where = at ? (at.end ?? at.at ?? 0) : 0;
    const prefix = continuationPrefix(text, where, src);
    separator = {
      at: "split",
      text:
        addedShape === PARAGRAPH_SPLIT
          ? `${eol}${prefix.trimEnd()}${eol}${prefix}`
          : `${eol}${nextItemPrefix(text, itemContentStart(src, p))}`,
    };
  } else if (addedShape === "" && (removedShape === PARAGRAPH_SPLIT || removedShape === ITEM_SPLIT)) {
    // Two blocks joined: the source between the end of the first's text and the start of the next's goes.
    const close = removed.findIndex((u) => u.kind === "close");
    const open = removed.length - 1 - [...removed].reverse().findIndex((u) => u.kind === "open");
    const from = (src[p + close] as { at: number }).at;
    const to = (src[p + open] as { at: number }).at;
    edits.push({ from, to, insert: "" });
  } else return null;

  // Deleted characters and breaks, and the inline nodes left with nothing in them.
  const gone = new Set<number>();
  for (let i = p; i < P; i++) if (src[i].kind !== "open" && src[i].kind !== "close") gone.add(i);
  // A character reference or escape gives its characters together: all of them go, or none.
  const groupTotal = new Map<number, number>();
  const groupGone = new Map<number, number>();
  const inside = new Map<Container, { total: number; gone: number }>();
  src.forEach((u, k) => {
    if (isEdge(u)) return;
    const isGone = gone.has(k);
    if (u.kind === "char") {
      groupTotal.set(u.group, (groupTotal.get(u.group) ?? 0) + 1);
      if (isGone) groupGone.set(u.group, (groupGone.get(u.group) ?? 0) + 1);
    }
    for (const c of u.chain) {
      const n = inside.get(c) ?? { total: 0, gone: 0 };
      n.total++;
      if (isGone) n.gone++;
      inside.set(c, n);
    }
  });
  for (const [group, n] of groupGone) if (groupTotal.get(group) !== n) return null;
  const emptied = [...inside].filter(([, n]) => n.gone > 0 && n.gone === n.total).map(([c]) => c);
  const outer = emptied.filter((c) => !emptied.some((d) => d !== c && d.start <= c.start && d.end >= c.end));
  for (const c of outer) edits.push({ from: c.start, to: c.end, insert: "" });
  for (const i of gone) {
    const u = src[i] as { start: number; end: number };
    if (!outer.some((c) => c.start <= u.start && c.end >= u.end))
      edits.push({ from: u.start, to: u.end, insert: "" });
  }

  // The inserted runs, each placed where the marks around it are its own (or fewer).
  const runs = runsOf(added);
  const splitAt = separator ? added.findIndex((u) => u.kind === "open" || u.kind === "close") : -1;
  const before = splitAt < 0 ? runs : runsOf(added.slice(0, splitAt));
  const afterRuns = splitAt < 0 ? [] : runsOf(added.slice(splitAt));
  const anyMarks = (before[0] ?? afterRuns[0])?.marks ?? [];
  const place = (marks: readonly Mark[]) => {
    const names = marks.map((m) => m.type.name);
    const fits = (a: { at: number; context: string[] } | null) =>
      a && a.context.every((n) => names.includes(n));
    const left = anchor(src, p - 1, true, marks);
    const right = anchor(src, P, false, marks);
    const candidates = [left, right].filter(fits) as { at: number; context: string[] }[];
    candidates.sort((a, b) => b.context.length - a.context.length);
    return candidates[0] ?? null;
  };
  const spot = place(anyMarks);
  if (!spot && (runs.length || separator)) return null;

  const attempt = (level: number): string | null => {
    const write = (list: Piece[], context: string[], prefix: string): string | null => {
      let out = "";
      for (const r of list) {
        const names = r.marks.map((m) => m.type.name);
        if (!context.every((n) => names.includes(n))) return null;
        const extra = r.marks.filter((m) => !context.includes(m.type.name));
        if (r.kind === "soft") out += `${eol}${prefix}`;
        else if (r.kind === "hard") out += `\\${eol}${prefix}`;
        else if (extra.some((m) => m.type === schema.marks.code) || context.includes("code")) {
          const inCode = context.includes("code");
          const body = inCode ? r.text : codeSpan(r.text);
          out += withMarks(
            body,
            extra.filter((m) => m.type !== schema.marks.code),
            markers,
          );
        } else out += withMarks(escapeText(r.text, level), extra, markers);
      }
      return out;
    };
    const all = [...edits];
    if (spot) {
      const prefix = continuationPrefix(text, spot.at, src);
      const head = write(before, spot.context, prefix);
      const tail = write(afterRuns, spot.context, prefix);
      if (head === null || tail === null) return null;
      // Blanks the source has at the end of the line there were dropped when it was read (a blank
      // typed before, then written): text typed after them takes their place, or they would stay
      // behind it. Two or more before a line break that make it a hard break are kept.
      const blanks = /^[ \t]+(?=\r\n|\r|\n|$)/.exec(text.slice(spot.at))?.[0] ?? "";
      const hardBreak = src.some((u) => u.kind === "hard" && u.start === spot.at);
      const free = !edits.some((e) => e.from < spot.at + blanks.length && e.to > spot.at);
      const dropped =
        !blanks || !free
          ? 0
          : !hardBreak
            ? blanks.length
            : /^ +$/.test(blanks)
              ? Math.max(0, blanks.length - 2)
              : 0;
      all.push({ from: spot.at, to: spot.at + dropped, insert: head + (separator?.text ?? "") + tail });
    }
    all.sort((a, b) => b.from - a.from || b.to - a.to);
    let out = text;
    let last = Infinity;
    for (const e of all) {
      if (e.to > last) return null;
      out = out.slice(0, e.from) + e.insert + out.slice(e.to);
      last = e.from;
    }
    if (!out.startsWith(indent)) return null;
    const candidate = out.slice(indent.length);
    const again = reread(candidate);
    return again && same(again, node) ? candidate : null;
  };
  for (let level = 0; level <= 2; level++) {
    const written = attempt(level);
    if (written !== null) return written;
    if (!runs.some((r) => r.kind === "char" && /[!-/:-@[-`{-~]/.test(r.text))) break;
  }
  return null;
}

/** Where the content of the item that holds unit `p - 1` starts. */
function itemContentStart(src: readonly SourceUnit[], p: number): number {
  for (let i = p - 1; i >= 0; i--) {
    const u = src[i];
    if (u.kind === "open" && u.type === "list_item") {
      const next = src[i + 1];
      const first = src[i + 2];
      if (
        next?.kind === "open" &&
        first &&
        (first.kind === "char" || first.kind === "soft" || first.kind === "hard")
      )
        return first.start;
      return next?.kind === "open" ? next.at : u.at;
    }
  }
  return 0;
}
