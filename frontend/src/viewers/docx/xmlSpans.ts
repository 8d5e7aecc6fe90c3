// A small scanner over the XML text of a Word package part. It finds elements by their place in the
// text, so a save can keep every byte it did not mean to change: nothing is parsed into a tree and
// written out again.

export type Span = {
  /** The element's qualified name, e.g. "w:p". */
  name: string;
  /** Where its start tag begins. */
  start: number;
  /** Just past its end tag (or past the start tag of an empty element). */
  end: number;
  /** Just past its start tag. */
  open: number;
  /** Where its end tag begins (equal to `end` for an empty element). */
  close: number;
};

const NAME_END = /[\s/>]/;

/** Where the tag that starts at `lt` ends (just past its ">"), minding quoted attribute values. */
function tagEnd(xml: string, lt: number): number {
  let quote = "";
  for (let i = lt + 1; i < xml.length; i++) {
    const ch = xml[i];
    if (quote) {
      if (ch === quote) quote = "";
    } else if (ch === '"' || ch === "'") quote = ch;
    else if (ch === ">") return i + 1;
  }
  return -1;
}

/** Skips a comment, CDATA section, processing instruction or declaration at `lt`; -1 when it is none. */
function skipSpecial(xml: string, lt: number): number {
  const next = xml[lt + 1];
  if (next === "!") {
    if (xml.startsWith("<!--", lt)) {
      const e = xml.indexOf("-->", lt + 4);
      return e < 0 ? xml.length : e + 3;
    }
    if (xml.startsWith("<![CDATA[", lt)) {
      const e = xml.indexOf("]]>", lt + 9);
      return e < 0 ? xml.length : e + 3;
    }
    const e = xml.indexOf(">", lt);
    return e < 0 ? xml.length : e + 1;
  }
  if (next === "?") {
    const e = xml.indexOf("?>", lt + 2);
    return e < 0 ? xml.length : e + 2;
  }
  return -1;
}

function nameAt(xml: string, from: number): string {
  let i = from;
  while (i < xml.length && !NAME_END.test(xml[i])) i++;
  return xml.slice(from, i);
}

export class XmlShapeError extends Error {}

/**
 * The elements directly inside [from, to) of `xml`, in order. Throws `XmlShapeError` when the text is
 * not well nested.
 */
export function childElements(xml: string, from: number, to: number): Span[] {
  const out: Span[] = [];
  const stack: { name: string; start: number; open: number }[] = [];
  let i = from;
  while (i < to) {
    const lt = xml.indexOf("<", i);
    if (lt < 0 || lt >= to) break;
    const special = skipSpecial(xml, lt);
    if (special >= 0) {
      i = special;
      continue;
    }
    const end = tagEnd(xml, lt);
    if (end < 0 || end > to) throw new XmlShapeError("unterminated tag");
    if (xml[lt + 1] === "/") {
      const name = nameAt(xml, lt + 2);
      const top = stack.pop();
      if (!top || top.name !== name) throw new XmlShapeError(`unexpected </${name}>`);
      if (!stack.length) out.push({ name, start: top.start, open: top.open, close: lt, end });
    } else {
      const name = nameAt(xml, lt + 1);
      if (xml[end - 2] === "/") {
        if (!stack.length) out.push({ name, start: lt, open: end, close: end, end });
      } else stack.push({ name, start: lt, open: end });
    }
    i = end;
  }
  if (stack.length) throw new XmlShapeError(`unclosed <${stack[stack.length - 1].name}>`);
  return out;
}

/** The first element named `name` at any depth in [from, to), or null. */
export function findElement(xml: string, name: string, from = 0, to = xml.length): Span | null {
  let at = from;
  for (;;) {
    const lt = xml.indexOf(`<${name}`, at);
    if (lt < 0 || lt >= to) return null;
    const after = xml[lt + name.length + 1];
    if (after !== undefined && NAME_END.test(after)) {
      const [span] = childElements(xml, lt, elementEnd(xml, lt, to));
      return span ?? null;
    }
    at = lt + 1;
  }
}

/** Just past the end of the element whose start tag begins at `lt`. */
function elementEnd(xml: string, lt: number, to: number): number {
  let depth = 0;
  let i = lt;
  while (i < to) {
    const at = xml.indexOf("<", i);
    if (at < 0 || at >= to) break;
    const special = skipSpecial(xml, at);
    if (special >= 0) {
      i = special;
      continue;
    }
    const end = tagEnd(xml, at);
    if (end < 0) break;
    if (xml[at + 1] === "/") depth--;
    else if (xml[end - 2] !== "/") depth++;
    if (depth === 0) return end;
    i = end;
  }
  throw new XmlShapeError("unclosed element");
}

/** The children of an element's span. */
export const childrenOf = (xml: string, span: Span) => childElements(xml, span.open, span.close);

export const textOf = (xml: string, span: Span) => xml.slice(span.start, span.end);

const ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };

export function decodeEntities(text: string): string {
  if (!text.includes("&")) return text;
  return text.replace(/&(#x[0-9a-fA-F]+|#\d+|\w+);/g, (m, body: string) => {
    if (body[0] === "#")
      return String.fromCodePoint(
        body[1] === "x" ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10),
      );
    return ENTITIES[body] ?? m;
  });
}

/** The value of attribute `name` in the start tag of `span`, or null. */
export function attribute(xml: string, span: Span, name: string): string | null {
  const tag = xml.slice(span.start, span.open);
  const m = new RegExp(`\\s${name.replace(/[.:]/g, "\\$&")}\\s*=\\s*("([^"]*)"|'([^']*)')`).exec(tag);
  return m ? decodeEntities(m[2] ?? m[3]) : null;
}
