// Reading the shape of a run of blocks: front matter, callouts, sortable tables, questions and
// answers, comparisons and step lists are drawn as what they are rather than node by node. Each
// detector answers with a confidence; a marker comment before the blocks forces a kind.

import type { Blockquote, Heading, List, Paragraph, PhrasingContent, RootContent, Table, Yaml } from "mdast";
import { plainTextOf } from "./parse";

export type SemanticKind = "frontmatter" | "callout" | "richTable" | "faq" | "comparison" | "stepper";
export type CalloutType = "NOTE" | "TIP" | "IMPORTANT" | "WARNING" | "CAUTION";
export type Align = "left" | "right" | "center" | null;

export type SemanticData = {
  frontmatter: { fields: { key: string; value: string }[]; raw: string };
  callout: { type: CalloutType; title: string | null; body: RootContent[] };
  richTable: {
    headers: string[];
    rows: string[][];
    numericColumns: boolean[];
    align: Align[];
    /** What each cell holds, to draw it with its formatting: the header row's, then each row's. */
    headerCells?: RootContent[][];
    rowCells?: RootContent[][][];
  };
  faq: { items: { question: string; answer: RootContent[] }[] };
  comparison: {
    left: { title: string; items: string[] };
    right: { title: string; items: string[] };
    tone: "neutral" | "pro-con";
  };
  stepper: { title: string | null; steps: string[] };
};

export type SemanticBlock = {
  [K in SemanticKind]: {
    kind: K;
    confidence: number;
    consumed: number;
    data: SemanticData[K];
    forced: boolean;
  };
}[SemanticKind];

export type SemanticGroup =
  { kind: "plain"; nodes: RootContent[] } | { kind: "semantic"; hit: SemanticBlock };

const KINDS: readonly SemanticKind[] = [
  "frontmatter",
  "callout",
  "richTable",
  "faq",
  "comparison",
  "stepper",
];
const MARKER = /^<!--\s*quillet:\s*(frontmatter|callout|stepper|comparison|faq|richtable)\s*-->$/i;

/** The kind a marker comment asks for, or null when the node is no marker. */
export function markerKind(node: RootContent): SemanticKind | null {
  if (node.type !== "html") return null;
  const m = MARKER.exec(node.value.trim());
  if (!m) return null;
  const word = m[1].toLowerCase();
  return KINDS.find((k) => k.toLowerCase() === word) ?? null;
}

type Detector = (nodes: RootContent[], at: number, forced: SemanticKind | null) => SemanticBlock | null;

// ---- frontmatter ----

const FIELD = /^([A-Za-z0-9_-]+)\s*:\s*(.*)$/;

function unquote(value: string): string {
  let v = value;
  if (/^["']/.test(v)) v = v.slice(1);
  if (/["']$/.test(v)) v = v.slice(0, -1);
  return v;
}

const frontmatter: Detector = (nodes, at, forced) => {
  const node = nodes[at];
  if (node.type !== "yaml") return null;
  const raw = (node as Yaml).value;
  const fields: { key: string; value: string }[] = [];
  for (const line of raw.split(/\r?\n/)) {
    const m = FIELD.exec(line);
    if (!m) continue;
    const value = unquote(m[2].trim());
    if (value) fields.push({ key: m[1], value });
  }
  if (!fields.length) return null;
  return {
    kind: "frontmatter",
    confidence: 1,
    consumed: 1,
    data: { fields, raw },
    forced: forced === "frontmatter",
  };
};

// ---- callout ----

const CALLOUT = /^\[!(NOTE|TIP|IMPORTANT|WARNING|CAUTION)\]([^\n]*)/i;
const LINE_END = /\r?\n|\r/;

/**
 * Inline content parted at its first line break: what stands on the first line, and the rest (the
 * break itself goes). A break inside a link or emphasis does not part it.
 */
function partAtFirstLine(children: readonly PhrasingContent[]): {
  first: PhrasingContent[];
  rest: PhrasingContent[];
} {
  for (let i = 0; i < children.length; i++) {
    const c = children[i];
    if (c.type === "break") return { first: children.slice(0, i), rest: children.slice(i + 1) };
    if (c.type !== "text") continue;
    const m = LINE_END.exec(c.value);
    if (!m) continue;
    const head = c.value.slice(0, m.index);
    const tail = c.value.slice(m.index + m[0].length);
    return {
      first: [...children.slice(0, i), ...(head ? [{ ...c, value: head }] : [])],
      rest: [...(tail ? [{ ...c, value: tail }] : []), ...children.slice(i + 1)],
    };
  }
  return { first: [...children], rest: [] };
}

const callout: Detector = (nodes, at, forced) => {
  const node = nodes[at];
  if (node.type !== "blockquote") return null;
  const first = (node as Blockquote).children[0];
  if (!first || first.type !== "paragraph") return null;
  const { first: line, rest } = partAtFirstLine((first as Paragraph).children);
  const m = CALLOUT.exec(plainTextOf({ type: "paragraph", children: line }).replace(/^\s+/, ""));
  if (!m) return null;
  const title = m[2].trim() || null;
  const body: RootContent[] = [];
  // The lines after the marker keep their links, code and emphasis.
  if (plainTextOf({ type: "paragraph", children: rest }).trim() || rest.some((c) => c.type !== "text"))
    body.push({ ...(first as Paragraph), children: rest });
  body.push(...(node as Blockquote).children.slice(1));
  return {
    kind: "callout",
    confidence: 1,
    consumed: 1,
    data: { type: m[1].toUpperCase() as CalloutType, title, body },
    forced: forced === "callout",
  };
};

/** Whether a block quote reads as a callout (its first line names a callout type). */
export function isCallout(node: RootContent): boolean {
  return callout([node], 0, null) !== null;
}

// ---- richTable ----

/** The value of a numeric cell once ",", "$", "%" and white space are removed; null when not a number. */
export function numericValue(cell: string): number | null {
  const t = cell.replace(/[,$%\s]/g, "");
  if (!t) return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

const richTable: Detector = (nodes, at, forced) => {
  const node = nodes[at];
  if (node.type !== "table") return null;
  const table = node as Table;
  const cells = table.children.map((row) => row.children.map((c) => plainTextOf(c).trim()));
  const headers = cells[0] ?? [];
  const rows = cells.slice(1);
  const columns = Math.max(headers.length, ...rows.map((r) => r.length));
  const numericColumns = Array.from(
    { length: columns },
    (_, c) => rows.length > 0 && rows.every((r) => numericValue(r[c] ?? "") !== null),
  );
  const align: Align[] = Array.from({ length: columns }, (_, c) => table.align?.[c] ?? null);
  const isForced = forced === "richTable";
  const confidence = isForced
    ? 1
    : numericColumns.some(Boolean) && rows.length >= 2
      ? 0.85
      : rows.length >= 2
        ? 0.65
        : 0.3;
  return {
    kind: "richTable",
    confidence,
    consumed: 1,
    data: {
      headers,
      rows,
      numericColumns,
      align,
      headerCells: (table.children[0]?.children ?? []).map((c) => c.children as RootContent[]),
      rowCells: table.children.slice(1).map((row) => row.children.map((c) => c.children as RootContent[])),
    },
    forced: isForced,
  };
};

// ---- faq ----

const QUESTION = /^q\s*[:.)]\s*/i;

const faq: Detector = (nodes, at, forced) => {
  const first = nodes[at];
  if (first.type !== "heading" || !QUESTION.test(plainTextOf(first))) return null;
  const depth = (first as Heading).depth;
  const items: { question: string; answer: RootContent[] }[] = [];
  let i = at;
  while (i < nodes.length) {
    const h = nodes[i];
    if (h.type !== "heading" || h.depth !== depth || !QUESTION.test(plainTextOf(h))) break;
    const question = plainTextOf(h).replace(QUESTION, "");
    const answer: RootContent[] = [];
    i++;
    while (i < nodes.length) {
      const n = nodes[i];
      if (n.type === "heading" && (n.depth < depth || (n.depth === depth && QUESTION.test(plainTextOf(n)))))
        break;
      answer.push(n);
      i++;
    }
    items.push({ question, answer });
  }
  if (items.length < 2) return null;
  const isForced = forced === "faq";
  return { kind: "faq", confidence: isForced ? 1 : 0.9, consumed: i - at, data: { items }, forced: isForced };
};

// ---- comparison ----

const PRO = /\b(pro|pros|advantages?|benefits?|upsides?|for)\b/i;
const CON = /\b(con|cons|disadvantages?|drawbacks?|downsides?|against|risks?)\b/i;

const comparison: Detector = (nodes, at, forced) => {
  const [h1, l1, h2, l2] = nodes.slice(at, at + 4);
  const bullets = (n: RootContent | undefined): n is List => n?.type === "list" && !n.ordered;
  if (h1?.type !== "heading" || !bullets(l1) || h2?.type !== "heading" || !bullets(l2)) return null;
  const side = (h: Heading, l: List) => ({
    title: plainTextOf(h),
    items: l.children.map((item) => plainTextOf(item)),
  });
  const left = side(h1, l1);
  const right = side(h2, l2);
  if (!left.items.length || !right.items.length) return null;
  const tone = PRO.test(left.title) && CON.test(right.title) ? "pro-con" : "neutral";
  const sameDepth = h1.depth === h2.depth;
  const isForced = forced === "comparison";
  const confidence = isForced ? 1 : tone === "pro-con" && sameDepth ? 0.85 : sameDepth ? 0.4 : 0.25;
  return { kind: "comparison", confidence, consumed: 4, data: { left, right, tone }, forced: isForced };
};

// ---- stepper ----

const STEP_TITLE =
  /\b(steps?|how to|guide|recipe|instructions?|setup|set up|process|walkthrough|tutorial|procedure|getting started)\b/i;
const VERBS =
  "add allow apply build call change check choose click clone close configure connect copy create define delete " +
  "deploy disable download edit enable enter export extract fill find fix fold get go import init insert install " +
  "launch load lock make mark merge move navigate open paste pick place press pull push read register reload remove " +
  "rename repeat replace restart run save select set ship start stop switch tap test toggle turn type update upload " +
  "use verify visit wait write";
const IMPERATIVE = new RegExp(`^(?:${VERBS.split(" ").join("|")})\\b`, "i");

const stepper: Detector = (nodes, at, forced) => {
  let title: string | null = null;
  let list = nodes[at];
  let consumed = 1;
  if (list.type === "heading" && nodes[at + 1]?.type === "list") {
    title = plainTextOf(list);
    list = nodes[at + 1];
    consumed = 2;
  }
  if (list.type !== "list" || !list.ordered) return null;
  const steps = list.children.map((item) => plainTextOf(item).trim()).filter((s) => s !== "");
  if (steps.length < 2) return null;
  const isForced = forced === "stepper";
  let confidence = 1;
  if (!isForced) {
    confidence = 0.2;
    if (title !== null) confidence += STEP_TITLE.test(title) ? 0.45 : 0.12;
    const share = steps.filter((s) => IMPERATIVE.test(s)).length / steps.length;
    if (share >= 0.6) confidence += 0.4;
    else if (share >= 0.3) confidence += 0.2;
    if (steps.length >= 3) confidence += 0.1;
    confidence = Math.min(0.95, confidence);
  }
  return { kind: "stepper", confidence, consumed, data: { title, steps }, forced: isForced };
};

const DETECTORS: readonly Detector[] = [frontmatter, callout, richTable, faq, comparison, stepper];

/** The blocks grouped into plain runs and semantic blocks, in order. */
export function detectSemanticBlocks(nodes: RootContent[]): SemanticGroup[] {
  const out: SemanticGroup[] = [];
  let plain: RootContent[] = [];
  const flush = () => {
    if (plain.length) out.push({ kind: "plain", nodes: plain });
    plain = [];
  };
  let forced: SemanticKind | null = null;
  let i = 0;
  while (i < nodes.length) {
    const marker = markerKind(nodes[i]);
    if (marker) {
      forced = marker;
      i++;
      continue;
    }
    let best: SemanticBlock | null = null;
    for (const detect of DETECTORS) {
      const hit = detect(nodes, i, forced);
      if (!hit) continue;
      if (hit.forced) {
        best = hit;
        break;
      }
      if (!best || hit.confidence > best.confidence) best = hit;
    }
    forced = null;
    if (best && (best.confidence >= 0.6 || best.forced)) {
      flush();
      out.push({ kind: "semantic", hit: best });
      i += best.consumed;
    } else if (best) {
      plain.push(...nodes.slice(i, i + best.consumed));
      i += best.consumed;
    } else {
      plain.push(nodes[i]);
      i++;
    }
  }
  flush();
  return out;
}
