// Writing an edit back into a part of a Word package without touching what the edit did not reach.
//
// The editor writes a whole part from its own model, and that model keeps less than the file holds
// (bookmarks, text boxes, unknown elements, the file's own attributes) and more than the file says
// (formatting copied down from styles onto every run). So the editor's text is never saved as it
// stands. Three versions of a part are compared instead:
//   - the file's own text (`O`),
//   - the editor's text for the document as it was loaded (`B`), and
//   - the editor's text for the document now (`C`).
// Where B and C agree, the user changed nothing and O's bytes are kept. Where they differ, the
// change is carried onto O as narrowly as the two can be matched: a changed paragraph keeps its
// untouched runs, markers and properties from O, and only the runs the user changed come from C.
// Elements of O and B are paired by what they say (`signature`), which the editor keeps.

import { matchSequences } from "./sequenceDiff";
import { inlineSignatures, spanSignature } from "./signature";
import { attribute, childrenOf, findElement, textOf, type Span } from "./xmlSpans";

/** Elements paired by name as a set of properties rather than as content. */
const PROPERTIES = new Set([
  "w:pPr",
  "w:rPr",
  "w:sectPr",
  "w:tblPr",
  "w:tblPrEx",
  "w:trPr",
  "w:tcPr",
  "w:tblGrid",
  "w:sdtPr",
  "w:sdtEndPr",
  "w:pgSz",
  "w:pgMar",
  "w:cols",
  "w:spacing",
  "w:ind",
  "w:tblW",
  "w:tcW",
  "w:numPr",
  "w:rFonts",
  "w:tblBorders",
  "w:tcBorders",
  "w:pBdr",
  "w:tblCellMar",
  "w:tcMar",
]);

/** Elements whose children are merged one by one. */
const CONTAINERS = new Set([
  "w:body",
  "w:p",
  "w:r",
  "w:tbl",
  "w:tr",
  "w:tc",
  "w:sdt",
  "w:sdtContent",
  "w:hyperlink",
  "w:smartTag",
  "w:customXml",
  "w:fldSimple",
  "w:ins",
  "w:del",
  "w:hdr",
  "w:ftr",
  "w:footnotes",
  "w:endnotes",
  "w:footnote",
  "w:endnote",
  "w:comments",
  "w:comment",
]);

/** What a run may hold that the editor writes as a run of its own. */
const BREAKS = new Set(["w:br", "w:cr", "w:tab"]);

/** Markers the editor may write again from its own model; the file's are kept instead. */
const MARKERS = new Set(["w:bookmarkStart", "w:bookmarkEnd", "w:commentRangeStart", "w:commentRangeEnd"]);

export class MergeError extends Error {}

type Doc = { text: string };

type Unit = {
  /** The O children of this unit, in order (markers among them included). */
  o: Span[];
  /** The B children [b0, b1) it stands for; a marker of O has b0 === b1. */
  b0: number;
  b1: number;
  /** A marker of O: no B counterpart, kept where it stands. */
  marker: boolean;
};

/** Property maps: B's text of a run's or paragraph's properties to O's, learnt from paired runs. */
type Learnt = Map<string, string>;

export type MergeStats = { finePairs: number; wholeReplacements: number };

export class PartMerge {
  readonly learnt: Learnt = new Map();
  /** Paragraphs of O paired one to one with B's, whose runs are learnt from when first needed. */
  private readonly paragraphPairs: [Span, Span][] = [];
  private learntRuns = 0;
  readonly stats: MergeStats = { finePairs: 0, wholeReplacements: 0 };
  private readonly oMarkerIds: Set<string>;
  private readonly o: Doc;
  private readonly b: Doc;
  private readonly c: Doc;

  constructor(O: string, B: string, C: string) {
    this.o = { text: O };
    this.b = { text: B };
    this.c = { text: C };
    this.oMarkerIds = new Set();
    for (const m of O.matchAll(
      /<w:(bookmarkStart|bookmarkEnd|commentRangeStart|commentRangeEnd)\b[^>]*?\sw:id="([^"]*)"/g,
    ))
      this.oMarkerIds.add(`${m[1]}:${m[2]}`);
  }

  /** The text of an element of O with the white space that stood before it. */
  private keepO(span: Span): string {
    return this.leadOf(span) + textOf(this.o.text, span);
  }

  /** The white space between an element of O and the element or start tag before it. */
  private leadOf(span: Span): string {
    const O = this.o.text;
    let i = span.start;
    while (i > 0 && (O[i - 1] === " " || O[i - 1] === "\n" || O[i - 1] === "\t" || O[i - 1] === "\r")) i--;
    return O[i - 1] === ">" ? O.slice(i, span.start) : "";
  }

  /** The merged text of the element of O at `o`, paired with `b` in B and `c` in C. */
  element(o: Span, b: Span, c: Span): string {
    const O = this.o.text;
    const bt = textOf(this.b.text, b);
    const ct = textOf(this.c.text, c);
    if (bt === ct) return textOf(O, o);
    if (o.name !== b.name || b.name !== c.name) return this.restore(c);
    if (PROPERTIES.has(o.name)) return this.properties(o, b, c);
    if (!CONTAINERS.has(o.name)) return ct;
    return this.startTag(o, b, c) + this.children(o, b, c) + `</${o.name}>`;
  }

  /** O's start tag where the editor's is unchanged, else the editor's new one; never self-closing. */
  startTag(o: Span, b: Span, c: Span): string {
    const bTag = this.b.text.slice(b.start, b.open);
    const cTag = this.c.text.slice(c.start, c.open);
    const tag = bTag === cTag ? this.o.text.slice(o.start, o.open) : cTag;
    return tag.endsWith("/>") ? `${tag.slice(0, -2).trimEnd()}>` : tag;
  }

  /** The merged children of paired elements. */
  children(o: Span, b: Span, c: Span): string {
    const O = this.o.text;
    const oKids = childrenOf(O, o);
    const bKids = childrenOf(this.b.text, b);
    const cKids = childrenOf(this.c.text, c);
    const isProp = (s: Span) => PROPERTIES.has(s.name) && s.name !== "w:sectPr";
    const isSect = (s: Span) => s.name === "w:sectPr";

    // Properties first (paragraph, run, table, row, cell properties), the section's last.
    const lead = this.propertyChildren(oKids.filter(isProp), bKids.filter(isProp), cKids.filter(isProp));
    const trail = this.propertyChildren(oKids.filter(isSect), bKids.filter(isSect), cKids.filter(isSect));

    const oItems = oKids.filter((s) => !isProp(s) && !isSect(s));
    const bItems = bKids.filter((s) => !isProp(s) && !isSect(s));
    const cItems = cKids.filter((s) => !isProp(s) && !isSect(s));
    const body = this.content(o, oItems, bItems, cItems);

    // The white space before the end tag stays; the white space before each child of O goes with it.
    const lastEnd = oKids.length ? oKids[oKids.length - 1].end : o.open;
    const closing = O.slice(lastEnd, o.close);
    const after = /^\s*$/.test(closing) ? closing : "";
    return lead + body + (trail ? trail + after : after);
  }

  /** Property children paired by name (and by their kind where one name repeats). */
  private propertyChildren(o: Span[], b: Span[], c: Span[]): string {
    let out = "";
    const byKey = (list: Span[], text: string) => keyed(list, text);
    const oMap = byKey(o, this.o.text);
    const bMap = byKey(b, this.b.text);
    const cMap = byKey(c, this.c.text);
    const done = new Set<string>();
    for (const [key, os] of oMap) {
      done.add(key);
      const bs = bMap.get(key);
      const cs = cMap.get(key);
      if (!bs) out += this.leadOf(os) + (cs ? textOf(this.c.text, cs) : textOf(this.o.text, os));
      else if (!cs) continue;
      else out += this.leadOf(os) + this.element(os, bs, cs);
    }
    for (const [key, cs] of cMap) {
      if (done.has(key)) continue;
      const bs = bMap.get(key);
      // What the editor writes only because it copies formatting down is left out.
      if (bs && textOf(this.b.text, bs) === textOf(this.c.text, cs)) continue;
      out += this.restore(cs);
    }
    return out;
  }

  /** A properties element merged child by child, in O's order, new children where C puts them. */
  private properties(o: Span, b: Span, c: Span): string {
    const learntKey = textOf(this.c.text, c);
    const learnt = this.learnt.get(learntKey);
    if (learnt !== undefined && textOf(this.b.text, b) === learntKey) return learnt;
    const oKids = keyed(childrenOf(this.o.text, o), this.o.text);
    const bKids = keyed(childrenOf(this.b.text, b), this.b.text);
    const cKids = keyed(childrenOf(this.c.text, c), this.c.text);
    const out: { key: string; text: string }[] = [];
    for (const [key, os] of oKids) {
      const bs = bKids.get(key);
      const cs = cKids.get(key);
      if (!bs)
        out.push({ key, text: this.leadOf(os) + (cs ? textOf(this.c.text, cs) : textOf(this.o.text, os)) });
      else if (cs) out.push({ key, text: this.leadOf(os) + this.element(os, bs, cs) });
    }
    const cOrder = [...cKids.keys()];
    for (const [key, cs] of cKids) {
      if (oKids.has(key)) continue;
      const bs = bKids.get(key);
      if (bs && textOf(this.b.text, bs) === textOf(this.c.text, cs)) continue;
      // After the nearest child before it in C's order that the result has.
      let at = 0;
      for (let i = cOrder.indexOf(key) - 1; i >= 0; i--) {
        const found = out.findIndex((e) => e.key === cOrder[i]);
        if (found >= 0) {
          at = found + 1;
          break;
        }
      }
      out.splice(at, 0, { key, text: textOf(this.c.text, cs) });
    }
    const tag = this.startTag(o, b, c);
    if (!out.length) return `${tag.slice(0, -1)}/>`;
    return tag + out.map((e) => e.text).join("") + `</${o.name}>`;
  }

  /** Whether the content children of an element of O pair with those of its element in B. */
  pairs(o: Span, b: Span): boolean {
    const content = (text: string, span: Span) =>
      childrenOf(text, span).filter((s) => !PROPERTIES.has(s.name));
    return this.units(content(this.o.text, o), content(this.b.text, b)) !== null;
  }

  /**
   * Pairs O's content children with B's by what they say. Null when they cannot be paired. Where
   * they do not pair one by one, paragraphs of O that only hold floating objects may stand alone.
   */
  private units(oItems: Span[], bItems: Span[]): Unit[] | null {
    return this.pairUnits(oItems, bItems, false) ?? this.pairUnits(oItems, bItems, true);
  }

  private pairUnits(oItems: Span[], bItems: Span[], holders: boolean): Unit[] | null {
    const O = this.o.text;
    const B = this.b.text;
    const so = itemSignatures(O, oItems);
    const sb = itemSignatures(B, bItems);
    const units: Unit[] = [];
    let i = 0;
    let j = 0;
    while (i < oItems.length || j < bItems.length) {
      if (i < oItems.length && so[i] === "") {
        units.push({ o: [oItems[i]], b0: j, b1: j, marker: true });
        i++;
        continue;
      }
      // The editor gives a body without paragraphs an empty one of its own.
      if (j < bItems.length && (sb[j] === "" || (i >= oItems.length && sb[j] === "\u00b6"))) {
        units.push({ o: [], b0: j, b1: j + 1, marker: false });
        j++;
        continue;
      }
      if (i >= oItems.length || j >= bItems.length) return null;
      // A paragraph of the file that holds only floating objects the editor hangs on the paragraph
      // after it, which the editor therefore does not have: it stays as the file has it.
      if (
        holders &&
        so[i] === "\u00b6" &&
        i + 1 < oItems.length &&
        so[i + 1] === sb[j] &&
        holdsOnlyFloats(O, oItems[i]) &&
        !floats(O, oItems[i + 1]) &&
        floats(B, bItems[j])
      ) {
        units.push({ o: [oItems[i]], b0: j, b1: j, marker: true });
        i++;
        continue;
      }
      const unit: Unit = { o: [oItems[i]], b0: j, b1: j + 1, marker: false };
      let a = so[i++];
      let z = sb[j++];
      while (a !== z) {
        if (a.length < z.length && z.startsWith(a) && i < oItems.length) {
          unit.o.push(oItems[i]);
          a += so[i++];
        } else if (z.length < a.length && a.startsWith(z) && j < bItems.length) {
          z += sb[j++];
          unit.b1 = j;
        } else return null;
      }
      units.push(unit);
    }
    return units;
  }

  /** The merged content children of `parent`. */
  private content(parent: Span, oItems: Span[], bItems: Span[], cItems: Span[]): string {
    const units = this.units(oItems, bItems);
    if (!units) {
      // Nothing pairs the two: the element is written as the editor has it, with O's markers kept.
      if (parent.name === "w:body" || parent.name === "w:hdr" || parent.name === "w:ftr")
        throw new MergeError(`the content of <${parent.name}> could not be matched`);
      this.stats.wholeReplacements++;
      return (
        oItems
          .filter((s) => MARKERS.has(s.name))
          .map((s) => this.keepO(s))
          .join("") + cItems.map((s) => this.restore(s)).join("")
      );
    }
    this.learn(units, bItems);
    for (const unit of units)
      if (!unit.marker && unit.o.length === 1 && unit.b1 - unit.b0 === 1 && unit.o[0].name === "w:p")
        this.paragraphPairs.push([unit.o[0], bItems[unit.b0]]);
    const match = matchSequences(
      bItems.map((s) => textOf(this.b.text, s)),
      cItems.map((s) => textOf(this.c.text, s)),
    );
    const hunks = changedHunks(match, cItems.length, units);
    let out = "";
    let u = 0;
    const keep = (unit: Unit) => unit.o.map((s) => this.keepO(s)).join("");
    for (const hunk of hunks) {
      while (u < units.length && (units[u].b0 < hunk.b0 || (units[u].b0 === hunk.b0 && units[u].marker)))
        out += keep(units[u++]);
      const covered: Unit[] = [];
      while (u < units.length && units[u].b0 < hunk.b1) covered.push(units[u++]);
      out += this.replaceHunk(covered, hunk, bItems, cItems);
    }
    while (u < units.length) out += keep(units[u++]);
    return out;
  }

  /** What takes the place of the units a hunk covers. */
  private replaceHunk(covered: Unit[], hunk: Hunk, bItems: Span[], cItems: Span[]): string {
    const split = this.splitRun(covered, hunk, bItems, cItems);
    if (split !== null) return split;
    let out = "";
    let ci = hunk.c0;
    for (let k = 0; k < covered.length; k++) {
      const unit = covered[k];
      const joined = ci < hunk.c1 ? this.joinedRuns(covered, k, bItems, cItems[ci]) : 0;
      if (joined) {
        // The editor wrote untouched runs of one formatting as one run: the file's runs stay.
        for (let x = k; x < k + joined; x++) out += covered[x].o.map((s) => this.keepO(s)).join("");
        k += joined - 1;
        ci++;
        continue;
      }
      if (unit.marker) {
        out += this.keepO(unit.o[0]);
        continue;
      }
      if (!unit.o.length) continue;
      // A unit of one element of O and one of B pairs with the next element of C of the same kind.
      const paired =
        unit.o.length === 1 &&
        unit.b1 - unit.b0 === 1 &&
        ci < hunk.c1 &&
        cItems[ci].name === unit.o[0].name &&
        bItems[unit.b0].name === unit.o[0].name;
      // The file wraps what the editor writes bare (a link inside a link, which the editor reads as
      // one): the wrapper stays and what it holds is merged.
      const wrapped =
        !paired &&
        unit.o.length === 1 &&
        unit.b1 - unit.b0 === 1 &&
        ci < hunk.c1 &&
        CONTAINERS.has(unit.o[0].name) &&
        unit.o[0].close !== unit.o[0].end &&
        bItems[unit.b0].name !== unit.o[0].name &&
        cItems[ci].name === bItems[unit.b0].name;
      if (paired) {
        this.stats.finePairs++;
        out += this.leadOf(unit.o[0]) + this.element(unit.o[0], bItems[unit.b0], cItems[ci++]);
      } else if (wrapped) {
        const o = unit.o[0];
        const kids = childrenOf(this.o.text, o);
        const props = kids.filter((k) => PROPERTIES.has(k.name));
        const inner = this.content(
          o,
          kids.filter((k) => !PROPERTIES.has(k.name)),
          [bItems[unit.b0]],
          [cItems[ci++]],
        );
        const last = kids.length ? kids[kids.length - 1].end : o.open;
        out +=
          this.leadOf(o) +
          this.o.text.slice(o.start, o.open) +
          props.map((k) => this.keepO(k)).join("") +
          inner +
          this.o.text.slice(last, o.end);
      } else {
        // Its O markers stay; its content goes, replaced by what follows from C.
        out += unit.o
          .filter((s) => MARKERS.has(s.name))
          .map((s) => this.keepO(s))
          .join("");
      }
    }
    for (; ci < hunk.c1; ci++) out += this.restore(cItems[ci]);
    return out;
  }

  /**
   * The merge of one run of O that the editor wrote as several (it splits a run at its line breaks
   * and tabs) and the user edited, when nothing else changed around it and no formatting changed:
   * the children of the editor's runs, taken together, are merged into O's run, which keeps its own
   * properties and breaks. Null where that is not the case.
   */
  private splitRun(covered: Unit[], hunk: Hunk, bItems: Span[], cItems: Span[]): string | null {
    const real = covered.filter((u) => !u.marker);
    if (real.length !== 1) return null;
    const unit = real[0];
    const o = unit.o[0];
    if (unit.o.length !== 1 || o.name !== "w:r" || unit.b1 - unit.b0 < 2 || hunk.c1 <= hunk.c0) return null;
    const bs = bItems.slice(unit.b0, unit.b1);
    const cs = cItems.slice(hunk.c0, hunk.c1);
    if (![...bs, ...cs].every((r) => r.name === "w:r")) return null;
    const props = (text: string, run: Span) => {
      const p = firstChild(text, run, "w:rPr");
      return p ? textOf(text, p) : "";
    };
    // The editor writes a break or tab of its own as a bare run: those runs' properties say nothing.
    const breakOnly = (text: string, run: Span) =>
      childrenOf(text, run).every((k) => PROPERTIES.has(k.name) || BREAKS.has(k.name));
    const formats = (text: string, runs: Span[], breaks: boolean) =>
      new Set(runs.filter((r) => breakOnly(text, r) === breaks).map((r) => props(text, r)));
    const bText = formats(this.b.text, bs, false);
    const cText = formats(this.c.text, cs, false);
    const bBreaks = formats(this.b.text, bs, true);
    if (
      bText.size !== 1 ||
      cText.size !== 1 ||
      [...bText][0] !== [...cText][0] ||
      ![...formats(this.c.text, cs, true)].every((f) => bBreaks.has(f))
    )
      return null;
    const content = (text: string, run: Span) => childrenOf(text, run).filter((k) => !PROPERTIES.has(k.name));
    const oKids = childrenOf(this.o.text, o);
    const inner = this.content(
      o,
      oKids.filter((k) => !PROPERTIES.has(k.name)),
      bs.flatMap((r) => content(this.b.text, r)),
      cs.flatMap((r) => content(this.c.text, r)),
    );
    const last = oKids.length ? oKids[oKids.length - 1].end : o.open;
    const run =
      this.leadOf(o) +
      this.startTag(o, bs[0], cs[0]) +
      oKids
        .filter((k) => PROPERTIES.has(k.name))
        .map((k) => this.keepO(k))
        .join("") +
      inner +
      (o.close === o.end ? "" : this.o.text.slice(last, o.close)) +
      "</w:r>";
    // The markers of O the hunk covers stay in their places around the run.
    return covered.map((u) => (u === unit ? run : u.o.map((s) => this.keepO(s)).join(""))).join("");
  }

  /**
   * How many units from `covered[k]` on the editor joined into the run `c`: two or more runs of B, one
   * to one with runs of O, each formatted as `c` is, whose texts together are `c`'s. 0 when none.
   */
  private joinedRuns(covered: Unit[], k: number, bItems: Span[], c: Span): number {
    if (c.name !== "w:r") return 0;
    const C = this.c.text;
    const B = this.b.text;
    const want = spanSignature(C, c);
    const props = (text: string, span: Span) => {
      const p = firstChild(text, span, "w:rPr");
      return p ? textOf(text, p) : "";
    };
    const cProps = props(C, c);
    let got = "";
    for (let x = k; x < covered.length; x++) {
      const u = covered[x];
      if (u.marker || u.o.length !== 1 || u.b1 - u.b0 !== 1 || u.o[0].name !== "w:r") return 0;
      const b = bItems[u.b0];
      if (b.name !== "w:r" || props(B, b) !== cProps) return 0;
      got += spanSignature(B, b);
      if (got === want) return x - k >= 1 ? x - k + 1 : 0;
      if (!want.startsWith(got)) return 0;
    }
    return 0;
  }

  /** Properties of runs and paragraphs that pair one to one teach how B writes O's properties. */
  private learn(units: Unit[], bItems: Span[]) {
    for (const unit of units) {
      if (unit.marker || unit.o.length !== 1 || unit.b1 - unit.b0 !== 1) continue;
      const os = unit.o[0];
      const bs = bItems[unit.b0];
      if (os.name !== bs.name || (os.name !== "w:r" && os.name !== "w:p")) continue;
      const prop = os.name === "w:r" ? "w:rPr" : "w:pPr";
      const op = firstChild(this.o.text, os, prop);
      const bp = firstChild(this.b.text, bs, prop);
      const bKey = bp ? textOf(this.b.text, bp) : "";
      if (!bKey || this.learnt.has(bKey)) continue;
      this.learnt.set(bKey, op ? textOf(this.o.text, op) : "");
    }
  }

  /** Learns from the runs of more paired paragraphs until `key` is known; its O text, or undefined. */
  private learnMore(key: string): string | undefined {
    const content = (text: string, span: Span) =>
      childrenOf(text, span).filter((k) => !PROPERTIES.has(k.name) && k.name !== "w:sectPr");
    while (!this.learnt.has(key) && this.learntRuns < this.paragraphPairs.length) {
      const [o, b] = this.paragraphPairs[this.learntRuns++];
      const bItems = content(this.b.text, b);
      const units = this.units(content(this.o.text, o), bItems);
      if (units) this.learn(units, bItems);
    }
    return this.learnt.get(key);
  }

  /**
   * C's text of an element the user made or changed throughout, with the properties the editor
   * copied down from styles put back as the file had them where a paired element shows how, and
   * without markers of the file's that are kept elsewhere.
   */
  restore(c: Span): string {
    const C = this.c.text;
    let text = textOf(C, c);
    text = text.replace(
      /<w:(rPr|pPr)>(?:(?!<\/w:\1>)[\s\S])*<\/w:\1>/g,
      (m) => this.learnt.get(m) ?? this.learnMore(m) ?? m,
    );
    text = text.replace(
      /<w:(bookmarkStart|bookmarkEnd|commentRangeStart|commentRangeEnd)\b[^>]*?\sw:id="([^"]*)"[^>]*\/>/g,
      (m, kind: string, id: string) => (this.oMarkerIds.has(`${kind}:${id}`) ? "" : m),
    );
    return text;
  }
}

type Hunk = { b0: number; b1: number; c0: number; c1: number };

/**
 * The changed stretches of B, each with the stretch of C that replaces it, from the match of B's
 * items to C's. A stretch never splits a unit: a unit any of whose items changed, or into which C
 * inserts, changes whole.
 */
function changedHunks(match: number[], cLength: number, units: Unit[]): Hunk[] {
  const n = match.length;
  const dirty = match.map((j) => j < 0);
  // C's items inserted between two matched items of B.
  const insertedAt = (g: number) => match[g - 1] >= 0 && match[g] >= 0 && match[g] - match[g - 1] > 1;
  for (const unit of units) {
    if (unit.marker || unit.b1 - unit.b0 < 2) continue;
    let touched = false;
    for (let j = unit.b0; j < unit.b1 && !touched; j++) touched = dirty[j] || (j > unit.b0 && insertedAt(j));
    if (touched) for (let j = unit.b0; j < unit.b1; j++) dirty[j] = true;
  }
  const cAfter = (j: number) => (j > 0 ? match[j - 1] + 1 : 0);
  const cBefore = (j: number) => (j < n ? match[j] : cLength);
  const hunks: Hunk[] = [];
  for (let j = 0; j <= n;) {
    if (j < n && dirty[j]) {
      let k = j;
      while (k < n && dirty[k]) k++;
      hunks.push({ b0: j, b1: k, c0: cAfter(j), c1: cBefore(k) });
      j = k;
      continue;
    }
    if ((j === 0 || !dirty[j - 1]) && cBefore(j) > cAfter(j))
      hunks.push({ b0: j, b1: j, c0: cAfter(j), c1: cBefore(j) });
    j++;
  }
  return hunks;
}

/** The children of `list` by a key: the name, with the kind or the index where a name repeats. */
function keyed(list: Span[], text: string): Map<string, Span> {
  const out = new Map<string, Span>();
  const seen = new Map<string, number>();
  for (const s of list) {
    const kind = attribute(text, s, "w:type");
    const base = kind !== null ? `${s.name}[${kind}]` : s.name;
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    out.set(n ? `${base}#${n}` : base, s);
  }
  return out;
}

/** Block elements: their fields' results (a table of contents) are text that is edited. */
const BLOCKS = new Set(["w:p", "w:tbl", "w:sdt", "w:customXml", "w:altChunk"]);

/** The signatures of sibling elements; the runs of a paragraph share their fields. */
function itemSignatures(text: string, items: Span[]): string[] {
  return items.some((s) => BLOCKS.has(s.name))
    ? items.map((s) => spanSignature(text, s))
    : inlineSignatures(text, items);
}

/** Whether an element holds a floating (anchored) drawing or a VML shape. */
function floats(text: string, span: Span): boolean {
  return /<(?:wp:anchor|w:pict|v:shape|v:rect)[\s>]/.test(textOf(text, span));
}

/** Whether a paragraph holds floating objects and nothing else: no text, field or control. */
function holdsOnlyFloats(text: string, span: Span): boolean {
  if (!floats(text, span)) return false;
  const own = textOf(text, span).replace(/<w:txbxContent[\s>][\s\S]*<\/w:txbxContent>/g, "");
  return !/<w:(?:t|fldChar|fldSimple|instrText|sdt|sym|footnoteReference|endnoteReference)[\s>/]/.test(own);
}

function firstChild(text: string, span: Span, name: string): Span | null {
  const kids = childrenOf(text, span);
  return kids.find((k) => k.name === name) ?? null;
}

/** The merged text of a whole part, or a `MergeError` when its elements cannot be paired. */
export function mergePart(
  O: string,
  B: string,
  C: string,
  root: string,
): { text: string; stats: MergeStats } {
  if (B === C) return { text: O, stats: { finePairs: 0, wholeReplacements: 0 } };
  const oRoot = findElement(O, root);
  const bRoot = findElement(B, root);
  const cRoot = findElement(C, root);
  if (!oRoot || !bRoot || !cRoot) throw new MergeError(`no <${root}> to merge`);
  const merge = new PartMerge(O, B, C);
  const merged =
    merge.startTag(oRoot, bRoot, cRoot) + merge.children(oRoot, bRoot, cRoot) + O.slice(oRoot.close);
  return { text: O.slice(0, oRoot.start) + merged, stats: merge.stats };
}
