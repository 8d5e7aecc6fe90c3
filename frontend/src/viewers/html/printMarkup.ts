// A running page as it goes to paper. The print pipeline puts the page's markup into a shadow root,
// where there is no html or body element, so rules the page set on them (its font, its colour, the
// custom properties on :root) would match nothing and the page would print in the app's font. Here
// the page's html and body become two wrapper elements that keep their attributes, and every style
// rule naming html, :root or body names the wrappers instead.

export const PRINT_ROOT_ATTR = "data-ql-print-root";
export const PRINT_BODY_ATTR = "data-ql-print-body";

const GROUPING_RULE = /^@(media|supports|layer|container|document|scope)\b/i;
// html, body or :root as a whole compound's type (not a class, id, attribute or part of a longer name).
const PAGE_SELECTOR = /(^|[\s>+~,(])(html|body|:root)(?![\w-])/gi;

const COMMENT_OR_STRING = /(\/\*[\s\S]*?(?:\*\/|$)|"(?:[^"\\]|\\.)*"?|'(?:[^'\\]|\\.)*'?)/;

function rewriteSelector(selector: string): string {
  return selector
    .split(COMMENT_OR_STRING)
    .map((part, i) =>
      i % 2
        ? part
        : part.replace(PAGE_SELECTOR, (_m, before: string, name: string) =>
            name.toLowerCase() === "body" ? `${before}[${PRINT_BODY_ATTR}]` : `${before}[${PRINT_ROOT_ATTR}]`,
          ),
    )
    .join("");
}

/** The index just past the block that opens at `open` (a "{"), strings and comments skipped. */
function blockEnd(css: string, open: number): number {
  let depth = 0;
  for (let i = open; i < css.length; i++) {
    const c = css[i];
    if (c === "/" && css[i + 1] === "*") {
      const end = css.indexOf("*/", i + 2);
      i = end < 0 ? css.length : end + 1;
    } else if (c === '"' || c === "'") {
      for (i++; i < css.length && css[i] !== c; i++) if (css[i] === "\\") i++;
    } else if (c === "{") depth++;
    else if (c === "}" && --depth === 0) return i + 1;
  }
  return css.length;
}

/** The style sheet with its rules on html, :root and body moved to the print wrappers. */
export function scopePageSelectors(css: string): string {
  let out = "";
  let i = 0;
  while (i < css.length) {
    // A prelude runs to the next "{" or ";" outside strings and comments.
    let j = i;
    let prelude = "";
    for (; j < css.length && css[j] !== "{" && css[j] !== ";" && css[j] !== "}"; j++) {
      const c = css[j];
      if (c === "/" && css[j + 1] === "*") {
        const end = css.indexOf("*/", j + 2);
        const stop = end < 0 ? css.length : end + 2;
        prelude += css.slice(j, stop);
        j = stop - 1;
      } else if (c === '"' || c === "'") {
        let k = j + 1;
        for (; k < css.length && css[k] !== c; k++) if (css[k] === "\\") k++;
        prelude += css.slice(j, k + 1);
        j = k;
      } else prelude += c;
    }
    if (j >= css.length || css[j] !== "{") {
      out += prelude + (css[j] ?? "");
      i = j + 1;
      continue;
    }
    const end = blockEnd(css, j);
    const head = prelude.trim();
    if (head.startsWith("@")) {
      out += GROUPING_RULE.test(head)
        ? `${prelude}{${scopePageSelectors(css.slice(j + 1, end - 1))}}`
        : css.slice(i, end);
    } else out += rewriteSelector(prelude) + css.slice(j, end);
    i = end;
  }
  return out;
}

const KEPT_ATTRS = ["id", "class", "style", "lang", "dir"];

function wrapperAttrs(el: Element | null): string {
  if (!el) return "";
  const doc = el.ownerDocument;
  const probe = doc.createElement("div");
  for (const name of KEPT_ATTRS) {
    const v = el.getAttribute(name);
    if (v !== null) probe.setAttribute(name, v);
  }
  return probe.outerHTML.slice(4, -"></div>".length);
}

/** The page's markup (its root element's) as the shadow root of a print takes it. */
export function printableMarkup(html: string): string {
  const doc = new DOMParser().parseFromString(html, "text/html");
  for (const style of doc.querySelectorAll("style"))
    style.textContent = scopePageSelectors(style.textContent ?? "");
  const headStyles = [...(doc.head?.querySelectorAll("style") ?? [])].map((s) => s.outerHTML).join("");
  const body = doc.body?.innerHTML ?? "";
  return (
    `${headStyles}<div ${PRINT_ROOT_ATTR}=""${wrapperAttrs(doc.documentElement)}>` +
    `<div ${PRINT_BODY_ATTR}=""${wrapperAttrs(doc.body)}>${body}</div></div>`
  );
}
